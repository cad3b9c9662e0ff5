// INI files and the ini_* built-ins over the one current INI of the scripts.
//
// Every read of the text checks the position against its length first: the
// parser never looks at the byte at the length.
#include "Files/Host/Host.h"
#include "Files/IO/BufferBuiltins.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// Turns INI text into sections and keys held by name, lets scripts query and edit them, and writes
// them back as text. Both constructors parse at once: a cursor moves through m_text, treating
// comments as blank space, and the text is then dropped. Order numbers handed out as entries
// arrive let Serialise restore their sequence. Edits set m_dirty, without which Serialise leaves
// the file alone. The script handlers share the single object in s_current, which is serialised
// before it is deleted.
bool IsBlankByte(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == ';'; }
} // namespace

// With preload the bytes are read here, and programFolderOnly picks the lookup used. Without it
// m_hasText is not set here, and Parse finds the file through m_name.
CIniFile::CIniFile(const char* name, bool preload, bool programFolderOnly)
{
    if (name) {
        m_name = name;
        m_named = true;
    }
    if (preload && name) {
        char path[kFilePathCapacity];
        bool found;
        if (programFolderOnly) found = FileSystem_FullPath(path, name, sizeof path) == 0 && path[0];
        else found = File_LookupRead(name, path, sizeof path);
        uint32_t length = 0;
        char* bytes = found ? FileSystem_ReadAll(path, &length) : nullptr;
        if (bytes) {
            m_text.assign(bytes, length);
            // Kept apart from the text itself, so that a file read as zero bytes still counts as
            // read and Parse does not look for it again.
            m_hasText = true;
            MemMgr_Free(bytes);
        }
    }
    Parse();
}

// A null text is taken as empty whatever length says. No name is set here, so the text has no file
// of its own.
CIniFile::CIniFile(const char* text, size_t length)
{
    m_text.assign(text ? text : "", text ? length : 0);
    m_hasText = true;
    Parse();
}

// Returns false, with no section added, when there is neither text nor a name, or when the named
// file cannot be read.
bool CIniFile::Parse()
{
    if (!m_hasText) {
        if (!m_named) return false;
        char path[kFilePathCapacity];
        uint32_t length = 0;
        char* bytes = File_LookupRead(m_name.c_str(), path, sizeof path) ? FileSystem_ReadAll(path, &length) : nullptr;
        if (!bytes) return false;
        m_text.assign(bytes, length);
        MemMgr_Free(bytes);
    }
    ParseText();
    // Names and values were copied out by substr, so nothing refers to the text any more and its
    // memory can go. Clearing m_hasText below makes a further call read the file again.
    m_text.clear();
    m_text.shrink_to_fit();
    m_hasText = false;
    return true;
}

bool CIniFile::IsBlank() const
{
    return m_position < (int64_t)m_text.size() && IsBlankByte(m_text[(size_t)m_position]);
}

// Steps over white space and whole comments, counting lines in m_line so that ParseKey can tell
// whether it left the key's line.
void CIniFile::SkipBlanks()
{
    const int64_t length = (int64_t)m_text.size();
    if (!IsBlank()) return;
    while (m_position < length) {
        const char c = m_text[(size_t)m_position];
        if (c == '#' || c == ';') {
            while (m_position < length && m_text[(size_t)m_position] != '\r' && m_text[(size_t)m_position] != '\n') ++m_position;
            // The line end is counted here and consumed below, so the '\n' branch cannot count it
            // twice. For "# a\r\nb=1" m_line goes from 0 to 1 and the cursor stops at 5, on the
            // 'b'.
            ++m_line;
            if (m_position < length && m_text[(size_t)m_position] == '\r') {
                ++m_position;
                if (m_position < length && m_text[(size_t)m_position] == '\n') ++m_position;
            } else if (m_position < length) {
                ++m_position;
            }
        } else {
            // Only '\n' counts, which makes "\r\n" one line.
            if (c == '\n') ++m_line;
            ++m_position;
        }
        if (!IsBlank()) break;
    }
}

// Reads the next header, passing over whatever stands before its '['. Both failures put the cursor
// at the end of the text, which stops the loop in ParseText. The name is taken as written, spaces
// included; the order number is left to the caller.
bool CIniFile::ParseSection(IniSection* out)
{
    const int64_t length = (int64_t)m_text.size();
    SkipBlanks();
    if (m_position >= length || m_text[(size_t)m_position] != '[') {
        const size_t open = m_text.find('[', (size_t)std::min(m_position, length));
        if (open == std::string::npos) {
            m_position = length;
            return false;
        }
        m_position = (int64_t)open;
    }
    const size_t close = m_text.find(']', (size_t)m_position + 1);
    if (close == std::string::npos) {
        m_position = length;   // nothing more can be read
        return false;
    }
    out->name = m_text.substr((size_t)m_position + 1, close - (size_t)m_position - 1);
    out->keys.clear();
    out->keyCounter = 0;
    m_position = (int64_t)close + 1;
    return true;
}

// Reads one key and its value. False has three meanings: the cursor is at the end or on a '[',
// which is left for ParseSection; no '=' follows, and the cursor goes to the end; or the key has
// no value on its line.
bool CIniFile::ParseKey(IniKey* out)
{
    const int64_t length = (int64_t)m_text.size();
    SkipBlanks();
    if (m_position >= length || m_text[(size_t)m_position] == '[') return false;
    const size_t eq = m_text.find('=', (size_t)m_position);
    if (eq == std::string::npos) {
        m_position = length;
        return false;
    }
    // The name is trimmed backwards from the '=' with the same blank test, so "a # = 1" gives the
    // name "a".
    size_t nameEnd = eq;
    while (nameEnd > (size_t)m_position && IsBlankByte(m_text[nameEnd - 1])) --nameEnd;
    out->name = m_text.substr((size_t)m_position, nameEnd - (size_t)m_position);
    m_position = (int64_t)eq + 1;
    // SkipBlanks may run into the next line. For "k=\nj=2" it raises m_line, so k is dropped and
    // the cursor is already on 'j' for the next call. A "k=" that ends the text crosses no line
    // and is kept with an empty value.
    const int32_t line = m_line;
    SkipBlanks();
    if (m_line != line) return false;   // nothing on the key's own line
    size_t at = (size_t)m_position;
    // Inside quotes '#', ';' and outer spaces belong to the value. There are no escapes: the first
    // matching quote or the line end closes it.
    if (m_position < length && (m_text[at] == '"' || m_text[at] == '\'')) {
        const char quote = m_text[at++];
        size_t end = at;
        while (end < (size_t)length && m_text[end] != quote && m_text[end] != '\r' && m_text[end] != '\n') ++end;
        out->value = m_text.substr(at, end - at);
        m_position = (int64_t)end;
        // What follows the closing quote on the line is passed over; otherwise it would be read as
        // the start of the next key.
        if (end < (size_t)length && m_text[end] == quote) {
            while (m_position < length && m_text[(size_t)m_position] != '\r' && m_text[(size_t)m_position] != '\n') ++m_position;
        }
        return true;
    }
    // An unquoted value ends at a comment or the line end and loses its trailing spaces and tabs:
    // "v = a b ; x" gives "a b". The cursor stays on the ';' for SkipBlanks.
    size_t end = at;
    while (end < (size_t)length && m_text[end] != '#' && m_text[end] != ';' && m_text[end] != '\r' && m_text[end] != '\n') ++end;
    size_t valueEnd = end;
    while (valueEnd > at && (m_text[valueEnd - 1] == ' ' || m_text[valueEnd - 1] == '\t')) --valueEnd;
    out->value = m_text.substr(at, valueEnd - at);
    m_position = (int64_t)end;
    return true;
}

void CIniFile::ParseText()
{
    const int64_t length = (int64_t)m_text.size();
    m_position = 0;
    m_line = 0;
    // Steps over a UTF-8 byte order mark; the length test comes first so that all three bytes
    // exist.
    if (length > 2 && (uint8_t)m_text[0] == 0xEF && (uint8_t)m_text[1] == 0xBB && (uint8_t)m_text[2] == 0xBF) m_position = 3;
    IniSection parsed;
    IniSection* current = nullptr;
    IniSection discarded;   // a repeated header: its keys go nowhere
    // Makes a parsed section the one that receives keys. The first section of a name wins. A
    // repeated one uses up an order number too, which is harmless because only the relative order
    // matters.
    auto enter = [&](IniSection& s) {
        s.order = m_sectionCounter++;
        auto found = m_sections.find(s.name);
        if (found != m_sections.end()) {
            discarded = std::move(s);
            current = &discarded;
        } else {
            const std::string name = s.name;
            current = &(m_sections[name] = std::move(s));
        }
    };
    // Keys ahead of the first header are passed over with it. With no header at all the cursor is
    // at the end and the loop does not run.
    if (ParseSection(&parsed)) enter(parsed);
    while (m_position < length) {
        IniKey key;
        if (ParseKey(&key)) {
            if (current) {
                key.order = current->keyCounter++;
                // emplace leaves an existing key alone, so of "a=1" and a later "a=2" in one
                // section the value stays 1.
                current->keys.emplace(key.name, key);
            }
        } else if (m_position < length && m_text[(size_t)m_position] == '[') {
            IniSection next;
            if (ParseSection(&next)) enter(next);
        }
    }
}

// The pointer leads into the map and is good only until that section is deleted or the object
// goes. A null name looks up the empty name.
const IniSection* CIniFile::FindSection(const char* name) const
{
    auto found = m_sections.find(name ? name : "");
    return found == m_sections.end() ? nullptr : &found->second;
}

const IniKey* CIniFile::FindKey(const char* section, const char* key) const
{
    const IniSection* s = FindSection(section);
    if (!s) return nullptr;
    auto found = s->keys.find(key ? key : "");
    return found == s->keys.end() ? nullptr : &found->second;
}

// Sets a value, creating section and key as needed; null arguments count as empty texts. New
// entries take the next order number and come out last, while an overwritten key keeps its place.
bool CIniFile::WriteString(const char* section, const char* key, const char* value)
{
    m_dirty = true;
    const std::string s = section ? section : "", k = key ? key : "", v = value ? value : "";
    // This section name is a command channel and is never stored. The flush relies on m_dirty
    // having been set above, so it writes even when nothing else changed.
    if (s == "SYSTEM_COMMAND") {
        if (k == "INI_FILE_FLUSH" && v == "NOW") Serialise();
        return true;
    }
    auto found = m_sections.find(s);
    if (found == m_sections.end()) {
        IniSection fresh;
        fresh.name = s;
        fresh.order = m_sectionCounter++;
        found = m_sections.emplace(s, std::move(fresh)).first;
    }
    IniSection& sec = found->second;
    auto kf = sec.keys.find(k);
    if (kf != sec.keys.end()) {
        kf->second.value = v;
    } else {
        IniKey fresh;
        fresh.name = k;
        fresh.value = v;
        fresh.order = sec.keyCounter++;
        sec.keys.emplace(k, std::move(fresh));
    }
    return true;
}

// False, with m_dirty untouched, when the section or key is absent. A section that loses its last
// key stays and is still written as a header.
bool CIniFile::DeleteKey(const char* section, const char* key)
{
    auto found = m_sections.find(section ? section : "");
    if (found == m_sections.end() || !found->second.keys.erase(key ? key : "")) return false;
    m_dirty = true;
    return true;
}

// Order numbers are not reused, so a section written again after this comes out last.
bool CIniFile::DeleteSection(const char* section)
{
    if (!m_sections.erase(section ? section : "")) return false;
    m_dirty = true;
    return true;
}

std::vector<const IniSection*> CIniFile::SectionsInOrder() const
{
    std::vector<const IniSection*> sections;
    sections.reserve(m_sections.size());
    for (const auto& kv : m_sections) sections.push_back(&kv.second);
    std::sort(sections.begin(), sections.end(), [](const IniSection* a, const IniSection* b) { return a->order < b->order; });
    return sections;
}

// Builds the text from the maps, so comments and blank lines of the file read are not kept. A key
// a with value 1 in section s gives "[s]", then a="1", each ended by "\r\n". The quotes keep outer
// spaces, '#' and ';' in a value when it is parsed again.
std::string CIniFile::Serialise()
{
    std::string out;
    for (const IniSection* s : SectionsInOrder()) {
        out += '[';
        out += s->name;
        out += "]\r\n";
        std::vector<const IniKey*> keys;
        for (const auto& kv : s->keys) keys.push_back(&kv.second);
        std::sort(keys.begin(), keys.end(), [](const IniKey* a, const IniKey* b) { return a->order < b->order; });
        for (const IniKey* k : keys) {
            out += k->name;
            out += "=\"";
            out += k->value;
            out += "\"\r\n";
        }
    }
    if (m_dirty && m_named) {
        FileSystem_WriteAll(m_name.c_str(), out.data(), out.size());
        m_dirty = false;
    }
    return out;
}

// ---------------------------------------------------------------------------
namespace {
CIniFile* s_current = nullptr;

void CloseCurrent()
{
    if (!s_current) return;
    s_current->Serialise();
    delete s_current;
    s_current = nullptr;
}

// Gives the open INI, or raises the caller's message and returns null, which each handler tests
// before going on.
CIniFile* Current(const char* error)
{
    if (!s_current) Error_Raise("%s", error);
    return s_current;
}
} // namespace

IO_HANDLER(F_IniOpen)
{
    const char* name = Arg_GetString(args, 0);
    if (!name || !*name) return;
    // Must come before the new object is built: reopening the same file then reads the edits just
    // written. An empty name returned earlier and leaves the open INI as it is.
    CloseCurrent();
    s_current = new CIniFile(name, false, false);
}

IO_HANDLER(F_IniOpenFromString)
{
    const char* text = Arg_GetString(args, 0);
    CloseCurrent();
    s_current = new CIniFile(text ? text : "", text ? std::strlen(text) : 0);
}

// The result is the final text, held in a local string that outlives the object. With nothing open
// it is an empty text and no error.
IO_HANDLER(F_IniClose)
{
    if (!s_current) { IO_SetString(result, ""); return; }
    const std::string text = s_current->Serialise();
    delete s_current;
    s_current = nullptr;
    IO_SetString(result, text.c_str());
}

IO_HANDLER(F_IniReadString)
{
    CIniFile* ini = Current("Trying to read from undefined INI file");
    if (!ini) { IO_SetString(result, ""); return; }
    const char* section = Arg_GetString(args, 0);
    const char* key = Arg_GetString(args, 1);
    if (const IniKey* k = ini->FindKey(section, key)) { IO_SetString(result, k->value.c_str()); return; }
    // The key is missing, so the third argument is the answer: a string as it stands, another kind
    // as text in a buffer that is freed here.
    if ((args[2].kind & VALUE_KIND_MASK) == VALUE_STRING) {
        IO_SetString(result, RValue_StringText(&args[2]));
        return;
    }
    char* cursor = nullptr;
    char* base = nullptr;
    int capacity = 0;
    RValue_ToText(&cursor, &base, &capacity, &args[2]);
    IO_SetString(result, base ? base : "");
    MemMgr_Free(base);
}

IO_HANDLER(F_IniReadReal)
{
    result = RValue_Number(0);
    CIniFile* ini = Current("Trying to read from undefined INI file");
    if (!ini) return;
    const char* section = Arg_GetString(args, 0);
    const char* key = Arg_GetString(args, 1);
    // atof reads a leading number, so "12px" gives 12. A key whose value has no number gives 0,
    // not the default, which serves only for a missing key.
    if (const IniKey* k = ini->FindKey(section, key)) result = RValue_Number(std::atof(k->value.c_str()));
    else result = RValue_Number(Arg_GetReal(args, 2));
}

IO_HANDLER(F_IniWriteString)
{
    CIniFile* ini = Current("Trying to write to undefined INI file");
    if (!ini) return;
    const char* section = Arg_GetString(args, 0);
    const char* key = Arg_GetString(args, 1);
    ini->WriteString(section, key, Arg_GetString(args, 2));
}

IO_HANDLER(F_IniWriteReal)
{
    CIniFile* ini = Current("Trying to write to undefined INI file");
    if (!ini) return;
    const char* section = Arg_GetString(args, 0);
    const char* key = Arg_GetString(args, 1);
    char text[512];
    // Six decimals are kept: 0.5 is stored as "0.500000". The longest finite double needs 317
    // characters with its sign, which fits the buffer.
    std::snprintf(text, sizeof text, "%f", Arg_GetReal(args, 2));
    ini->WriteString(section, key, text);
}

IO_HANDLER(F_IniKeyExists)
{
    result = RValue_Number(0);
    CIniFile* ini = Current("Trying to read from undefined INI file");
    if (!ini) return;
    const char* section = Arg_GetString(args, 0);
    result = RValue_Number(ini->FindKey(section, Arg_GetString(args, 1)) ? 1 : 0);
}

IO_HANDLER(F_IniSectionExists)
{
    result = RValue_Number(0);
    CIniFile* ini = Current("Trying to read from undefined INI file");
    if (!ini) return;
    result = RValue_Number(ini->FindSection(Arg_GetString(args, 0)) ? 1 : 0);
}

IO_HANDLER(F_IniKeyDelete)
{
    CIniFile* ini = Current("Trying to change undefined INI file");
    if (!ini) return;
    const char* section = Arg_GetString(args, 0);
    ini->DeleteKey(section, Arg_GetString(args, 1));
}

IO_HANDLER(F_IniSectionDelete)
{
    CIniFile* ini = Current("Trying to change undefined INI file");
    if (ini) ini->DeleteSection(Arg_GetString(args, 0));
}
