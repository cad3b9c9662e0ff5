// Instruction names, the listing, and source-line lookup.
#include "Files/Script/Bytecode.h"
#include "Files/Script/Code.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Object.h"
#include "Files/Script/Interpreter.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Turns bytecode into readable text and maps code offsets back to source lines. For a listing,
// Bytecode_List walks the bytes and Bytecode_ListInstruction decodes one word at a time, taking
// variable, function and string names from the caller's BytecodeNames or, without one, from the
// running VM. For source lines, Code_FindPositionRecord picks the record for an offset, and the
// two Code_GetSourceLine functions look its character position up in a line table. Those tables
// are built on first use, shared under a lock and kept until Code_ClearLineTables runs.
const char* const kTypeSuffix[16] = {
    ".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds", ".~", ".u",
    ".t10", ".t11", ".t12", ".t13", ".t14", ".e"};

// Matches the whole top byte, not just the opcode, because the bits above the opcode can change
// the name: 0x80 is pushv but 0xC0 is push, and 0x05 is popv but 0x45 is pop.
// Bytecode_ListInstruction compares the result with "unknown", so that text must stay in step with
// it.
const char* HighByteName(uint32_t hb)
{
    switch (hb) {
    case 0x80: return "pushv";
    case 0xC0: return "push";
    case 0xC1: return "push.l";
    case 0xC2: return "push.g";
    case 0xC3: return "push.b";
    case 0x84: return "push.i";
    case 0x05: return "popv";
    case 0x45: return "pop";
    case 0x86: return "dup";
    case 0x07: return "conv";
    case 0x08: return "mul";
    case 0x09: return "div";
    case 0x0A: return "rem";
    case 0x0B: return "mod";
    case 0x0C: return "add";
    case 0x0D: return "sub";
    case 0x0E: return "and";
    case 0x0F: return "or";
    case 0x10: return "xor";
    case 0x11: return "neg";
    case 0x12: return "not";
    case 0x13: return "shl";
    case 0x14: return "shr";
    case 0x15: return "set";
    case 0xB6: return "b";
    case 0xB7: return "bt";
    case 0xB8: return "bf";
    case 0x99: case 0xD9: return "call";
    case 0xBA: return "pushenv";
    case 0xBB: return "popenv";
    case 0x9C: return "ret";
    case 0x9D: return "exit";
    case 0x9E: return "popz";
    case 0xFF: return "break";
    default: return "unknown";
    }
}

// Falls back to "break" for an unrecognised immediate; Bytecode_ListInstruction tests for that
// exact text to decide whether the number must be printed as well.
const char* ExtendedName(int imm)
{
    switch (imm) {
    case EXT_CHKINDEX: return "chkindex";
    case EXT_PUSHAF: return "pushaf";
    case EXT_POPAF: return "popaf";
    case EXT_PUSHAC: return "pushac";
    case EXT_SETOWNER: return "setowner";
    case EXT_ISSTATICOK: return "isstaticok";
    case EXT_SETSTATIC: return "setstatic";
    case EXT_SAVEAREF: return "savearef";
    case EXT_RESTOREAREF: return "restorearef";
    case EXT_ISNULLISH: return "isnullish";
    case EXT_PUSHREF: return "pushref";
    default: return "break";
    }
}

// Indexed by the comparison number 1 to 6 of a set instruction. Entry 0 is null, so callers must
// check the range first.
const char* const kCompareNames[7] = {nullptr, "LT", "LE", "EQ", "NE", "GE", "GT"};

void AppendF(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into 128 bytes, so one call adds at most 127 characters and cuts longer text. vsnprintf
// returns the length it wanted, hence the clamp; a negative result adds nothing. Text of unknown
// length, such as names and strings, is appended directly instead.
void AppendF(std::string& out, const char* format, ...)
{
    char buf[128];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0) out.append(buf, (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
}

// to_chars writes the shortest digits that read back as the same value, whatever the locale, and
// no terminator, so the end pointer bounds the append.
void AppendDouble(std::string& out, double d)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, r.ptr);
}

void AppendFloat(std::string& out, float f)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    out.append(buf, r.ptr);
}

// Escapes line breaks so that an instruction stays on one line of the listing, and quotes and
// backslashes so that the end of the string is unambiguous. The text must not be null.
void AppendQuoted(std::string& out, const char* text)
{
    out += '"';
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += *p; break;
        }
    }
    out += '"';
}

// Once names is given, the VM's own tables are not consulted: a missing callback yields null and
// the caller prints the number. This keeps names of the running program out of a listing of other
// bytecode.
const char* VariableName(const BytecodeNames* names, int id)
{
    if (names && names->variable) return names->variable(id, names->user);
    if (names) return nullptr;
    return VM_VariableName(id);
}

// Without names, the index range selects the table: below 100000 a built-in, from 100000 to 499999
// a script, so 100003 is script 3. Anything else has no name.
const char* FunctionName(const BytecodeNames* names, int index)
{
    if (names && names->function) return names->function(index, names->user);
    if (names) return nullptr;
    if (index >= 0 && index < 100000) { const BuiltinFunction* f = Function_Get(index); return f ? f->name : nullptr; }
    if (index >= 100000 && index < 500000) return Script_GetName(index - 100000);
    return nullptr;
}

const char* StringText(const BytecodeNames* names, int index, bool debug)
{
    if (debug) {
        if (names && names->debugString) return names->debugString(index, names->user);
        return names ? nullptr : Code_GetDebugString(index);
    }
    if (names && names->string) return names->string(index, names->user);
    if (names) return nullptr;
    return Code_GetString(index, nullptr);
}

// Writes scope, slot and flag marks, for example global.$score$ or, without a name, global.$#5$.
// The marks [] and * stand for a clear bit (VREF_NO_INDEX, VREF_IMMEDIATE), while &, + and ! stand
// for a set one.
void AppendVariable(std::string& out, const BytecodeNames* names, int imm, uint32_t ref)
{
    const char* scope = Bytecode_ScopeName(imm);
    if (scope) out += scope; else AppendF(out, "%d", imm);
    out += '.';
    int slot = (int)(ref & VREF_SLOT_MASK);
    const char* name = VariableName(names, slot);
    // The dollar signs delimit the name, so a name that contains one is replaced by its slot
    // number.
    if (name && *name && !strchr(name, '$')) { out += '$'; out += name; out += '$'; }
    else AppendF(out, "$#%d$", slot);
    if (!(ref & VREF_NO_INDEX)) out += "[]";
    if (ref & VREF_REFERENCE) out += '&';
    if (ref & VREF_ADD_100000) out += '+';
    if (!(ref & VREF_IMMEDIATE)) out += '*';
    if (ref & (1u << 27)) out += '!';
}

} // namespace

// The mask keeps the index inside the 16 entries for any input.
const char* Bytecode_TypeSuffix(uint32_t type)
{
    return kTypeSuffix[type & 15];
}

// Returns null for a code without a name, such as a plain number; the listing then prints the
// number itself.
const char* Bytecode_ScopeName(int code)
{
    switch (code) {
    case INST_SELF: return "self";
    case INST_OTHER: return "other";
    case INST_ALL: return "all";
    case INST_NOONE: return "noone";
    case INST_GLOBAL: return "global";
    case INST_BUILTIN: return "builtin";
    case INST_LOCAL: return "local";
    case INST_LOCAL_SELF: return "localself";
    case INST_STACKTOP: return "stacktop";
    case INST_STACKTOP_INDEX: return "stackindex";
    case INST_OUTER_ARG: return "outer";
    case INST_ARGUMENT: return "arg";
    case INST_STATIC: return "static";
    default: return nullptr;
    }
}

const char* Bytecode_Name(uint32_t word)
{
    uint32_t hb = word >> 24;
    if (hb == 0xFF) return ExtendedName(Bytecode_Imm(word));
    return HighByteName(hb);
}

// Builds the text in two parts, the name with its type suffixes in out and the rest in operand,
// and joins them in columns at the end. nextOffset may be null; on truncated input it is set to
// length, which ends a caller's walk.
std::string Bytecode_ListInstruction(const uint8_t* bytes, int length, int offset, int* nextOffset,
                                     const BytecodeNames* names, bool prefix)
{
    std::string out;
    if (offset < 0 || offset + 4 > length) {
        if (nextOffset) *nextOffset = length;
        return "truncated";
    }
    uint32_t word;
    // Copied rather than read through a cast pointer, so bytes needs no particular alignment; the
    // operands below are read the same way.
    memcpy(&word, bytes + offset, 4);
    int size = Bytecode_InstructionSize(word);
    bool truncated = offset + size > length;
    if (nextOffset) *nextOffset = truncated ? length : offset + size;

    if (prefix) {
        // The first number is only the low 32 bits of the address in memory; the second is the
        // offset within the code, which branch targets refer to.
        AppendF(out, "[%08x] %08x : ", (uint32_t)(uintptr_t)(bytes + offset), (uint32_t)offset);
        size_t start = out.size();
        int shown = truncated ? length - offset : size;
        for (int i = 0; i < shown; ++i) AppendF(out, "%02x", bytes[offset + i]);
        while (out.size() < start + 25) out += ' ';
        // Holds only if the hex digits already filled the 25 columns, that is from 13 bytes up. A
        // 12-byte instruction has 24 digits and got its blank from the padding.
        if (out.size() == start + shown * 2) out += ' ';
    }
    // Tested after the prefix so the bytes that do exist are still shown, and before any operand
    // is read, since the operand would run past length.
    if (truncated) {
        out += "truncated";
        return out;
    }

    uint32_t hb = word >> 24;
    uint32_t t1 = Bytecode_Type1(word), t2 = Bytecode_Type2(word);
    int imm = Bytecode_Imm(word);
    const char* name = Bytecode_Name(word);
    size_t nameStart = out.size();
    std::string operand;
    // Records whether the immediate is already expressed by the name or operand; if not, a nonzero
    // one is appended near the end as #n.
    bool immShown = false;

    if (!strcmp(name, "unknown")) {
        out += name;
        while (out.size() < nameStart + 10) out += ' ';
        AppendF(out, "0x%08x", word);
        int opsize = Bytecode_OperandSize(word);
        if (opsize == 4) { uint32_t v; memcpy(&v, bytes + offset + 4, 4); AppendF(out, " 0x%08x", v); }
        else if (opsize == 8) { uint64_t v; memcpy(&v, bytes + offset + 4, 8); AppendF(out, " 0x%016llx", (unsigned long long)v); }
        return out;
    }

    out += name;
    const uint8_t* opnd = bytes + offset + 4;
    // A top byte of 0xFF has every bit set, so its flag and opcode bits must not be read as those
    // of an ordinary instruction; hence the repeated checks of extended below.
    bool extended = hb == 0xFF;
    bool branch = !extended && (word & BC_BRANCH);
    std::string attributes;
    if (extended) {
        out += kTypeSuffix[t1];
        // The second type is unusual here, so it appears as an attribute only when nonzero; the +
        // 1 skips the dot of the suffix.
        if (t2) attributes += std::string(" t2=") + (kTypeSuffix[t2] + 1);
        // A recognised extended name already stands for its immediate. Only an unrecognised one,
        // listed as break, needs the number beside it.
        immShown = strcmp(name, "break") != 0 || imm == 0;
        if (!strcmp(name, "break") && imm != 0) { AppendF(operand, "%d", imm); immShown = true; }
    } else if (branch) {
        // no suffixes
    } else if (word & BC_SINGLE) {
        out += kTypeSuffix[t1];
        if (t2) attributes += std::string(" t2=") + (kTypeSuffix[t2] + 1);
    } else {
        out += kTypeSuffix[t1];
        out += kTypeSuffix[t2];
    }

    uint32_t opc = Bytecode_Opcode(word);
    if (branch) {
        // This one bit pattern of popenv is listed as a word, not as a jump target.
        if (opc == OPC_POPENV && (word & 0xFFFFFF) == 0xF00000) {
            operand = "drop";
        } else {
            // Branch distances count 4-byte words from the start of the branch itself: at offset
            // 0x20, a distance of -3 gives 0x20 - 12 = 0x14.
            int64_t target = (int64_t)offset + 4 * (int64_t)Bytecode_BranchWords(word);
            AppendF(operand, "0x%08x", (uint32_t)target);
            if (word & (1u << 23)) operand += " struct";
        }
        immShown = true;
    } else if (opc == OPC_PUSHI && !extended) {
        AppendF(operand, "%d", imm);
        immShown = true;
    } else if ((word & BC_OPERAND) && Bytecode_OperandSize(word) > 0) {
        // pop's operand is always a variable reference (its size follows type 1).
        switch (opc == OPC_POP && Bytecode_OperandSize(word) == 4 ? (uint32_t)VT_VAR : t1) {
        case VT_DOUBLE: { double d; memcpy(&d, opnd, 8); AppendDouble(operand, d); break; }
        case VT_FLOAT: { float f; memcpy(&f, opnd, 4); AppendFloat(operand, f); break; }
        case VT_INT: {
            int32_t v; memcpy(&v, opnd, 4);
            if (opc == OPC_CALL && !extended) {
                const char* fn = FunctionName(names, v);
                // A name holding a blank, parenthesis, # or quote would blur with the listing's
                // own punctuation, so the index is printed instead. The immediate follows in
                // parentheses, as in name(2).
                if (fn && *fn && !strpbrk(fn, " ()#\"")) operand += fn; else AppendF(operand, "%d", v);
                AppendF(operand, "(%d)", imm);
                immShown = true;
            } else {
                AppendF(operand, "%d", v);
            }
            break;
        }
        case VT_LONG: { int64_t v; memcpy(&v, opnd, 8); AppendF(operand, "%lld", (long long)v); break; }
        case VT_BOOL: {
            int32_t v; memcpy(&v, opnd, 4);
            // The operand is a full 32-bit value; one other than 0 or 1 is shown as a number so
            // that it is not mistaken for true.
            if (v == 1) operand += "true"; else if (v == 0) operand += "false"; else AppendF(operand, "%d", v);
            break;
        }
        case VT_VAR: {
            // A variable needs both parts of the instruction: the immediate gives the scope, the
            // operand the slot and flags.
            uint32_t ref; memcpy(&ref, opnd, 4);
            AppendVariable(operand, names, imm, ref);
            immShown = true;
            break;
        }
        case VT_STRING: case VT_DSTRING: {
            int32_t idx; memcpy(&idx, opnd, 4);
            // The two string types index separate tables. An index without text is listed as
            // #index, unquoted, so it can't be confused with a real string.
            const char* text = StringText(names, idx, t1 == VT_DSTRING);
            if (text) AppendQuoted(operand, text); else AppendF(operand, "#%d", idx);
            break;
        }
        default: break;
        }
    } else if (t1 == VT_ERROR && !extended) {
        AppendF(operand, "%d", imm);
        immShown = true;
    } else if ((opc == OPC_PUSH || opc == OPC_POP) && !extended) {
        // pushv / popv: slot -1 of the immediate's scope
        const char* scope = Bytecode_ScopeName(imm);
        if (scope) operand += scope; else AppendF(operand, "%d", imm);
        immShown = true;
    } else if (opc == OPC_SET && !extended) {
        // The comparison sits in bits 8 to 11. 0x0300 gives 3, listed as EQ; with a stray bit, as
        // in 0x0301, no name is used and the code below prints #769.
        int cmp = (imm >> 8) & 15;
        if ((imm & ~0x0F00) == 0 && cmp >= 1 && cmp <= 6) { operand += kCompareNames[cmp]; immShown = true; }
    } else if (opc == OPC_DUP && !extended) {
        AppendF(operand, "%d", imm);
        immShown = true;
    }
    if (!immShown && imm != 0) {
        if (!operand.empty()) operand += ' ';
        AppendF(operand, "#%d", imm);
    }
    operand += attributes;
    // A leading attribute needs no separating blank of its own.
    if (!operand.empty() && operand[0] == ' ') operand.erase(0, 1);

    if (!operand.empty()) {
        // Operands start in column 10 counted from the name, not from the line start, so they
        // align with or without the prefix. A name of 10 or more characters gets a single blank.
        size_t used = out.size() - nameStart;
        if (used < 10) out.append(10 - used, ' '); else out += ' ';
        out += operand;
    }
    return out;
}

std::string Bytecode_List(const uint8_t* bytes, int length, const BytecodeNames* names, bool prefix)
{
    std::string out;
    int offset = 0;
    while (offset < length) {
        int next = length;
        out += Bytecode_ListInstruction(bytes, length, offset, &next, names, prefix);
        out += '\n';
        // Guards against an endless loop should an instruction not advance the offset.
        if (next <= offset) break;
        offset = next;
    }
    return out;
}

namespace {
// Only a switch to be queried: Code_ListInstruction prints whether it is on or not, so its callers
// must check Code_ListingOn themselves.
bool g_Listing = false;
}

void Code_SetListing(bool on) { g_Listing = on; }
bool Code_ListingOn() { return g_Listing; }

// Returns the offset of the next instruction. Without code bytes it prints nothing and returns
// offset + 4, so a caller stepping through still moves on.
int Code_ListInstruction(CCodeEntry* code, int offset)
{
    if (!code || !code->body || !code->body->data) return offset + 4;
    int next = code->body->length;
    std::string line = Bytecode_ListInstruction(code->body->data, code->body->length, offset, &next, nullptr, true);
    DebugConsole.Output("%s\n", line.c_str());
    return next;
}

// ---------------------------------------------------------------------------
// Source lines

namespace {

// Keeps both counts because position records count characters while reading the text needs bytes;
// they drift apart after the first multi-byte character.
struct LineEntry {
    int32_t     charStart;   // first character of the line (UTF-8 characters)
    int32_t     byteStart;   // its byte offset in the text
    int32_t     line;
    const char* file;        // "#line" name, or null (points into names below)
};

struct LineTable {
    std::vector<LineEntry> entries;   // plus a closing entry
    // Held by pointer so that the characters LineEntry::file points to stay put when the vector
    // grows; short strings stored by value would move with it.
    std::vector<std::string*> names;
    ~LineTable() { for (auto* n : names) delete n; }
};

// Covers the map only. Tables are read after it is released, which works because they don't change
// once built, but Code_ClearLineTables must not run while a lookup is using one.
std::mutex g_LineTablesLock;
// Keyed by the address of the source text, not its contents. The text must stay unchanged at that
// address, and the tables must be cleared before the address is reused for another text.
std::unordered_map<const char*, LineTable*> g_LineTables;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

LineTable* BuildLineTable(const char* text)
{
    auto* table = new LineTable;
    int32_t chars = 0, line = 1;
    const char* file = nullptr;
    const char* p = text;
    const char* lineStart = text;
    bool afterNewline = false;
    for (;;) {
        // Start of a line at lineStart.
        if (afterNewline && lineStart[0] && lineStart[0] != '\n' && strncmp(lineStart + 1, "#line ", 6) == 0) {
            // A directive has exactly one character before "#line ", hence the 7, then a name and
            // a number. It is not recognised on the first line of the text.
            const char* q = lineStart + 7;
            while (IsBlank(*q)) ++q;
            const char* nameStart = q;
            while (*q && !IsBlank(*q) && *q != '\n') ++q;
            auto* name = new std::string(nameStart, (size_t)(q - nameStart));
            table->names.push_back(name);
            while (IsBlank(*q)) ++q;
            long n = 0;
            bool digits = false;
            // Stopping past 100000000 keeps n at 1000000009 or less, which fits the int32_t it is
            // stored in.
            while (*q >= '0' && *q <= '9') { n = n * 10 + (*q - '0'); ++q; digits = true; if (n > 100000000) break; }
            file = name->c_str();
            // The number applies to the directive's own line, so the line after it is n + 1.
            // Without digits the count runs on and only the name changes.
            if (digits) line = (int32_t)n;
        }
        table->entries.push_back({chars, (int32_t)(lineStart - text), line, file});
        // Walk to the end of this line.
        p = lineStart;
        while (*p && *p != '\n') {
            // Skips UTF-8 continuation bytes (10xxxxxx), so a two-byte character counts once.
            if (((unsigned char)*p & 0xC0) != 0x80) ++chars;
            ++p;
        }
        if (!*p) break;
        ++chars;   // the "\n" itself
        lineStart = p + 1;
        ++line;
        afterNewline = true;
    }
    // Closing entry.
    table->entries.push_back({chars + 1, (int32_t)(p - text), line + 1, file});
    return table;
}

LineTable* GetLineTable(const char* text)
{
    std::lock_guard<std::mutex> lock(g_LineTablesLock);
    auto it = g_LineTables.find(text);
    if (it != g_LineTables.end()) return it->second;
    // Built while the lock is held, so two threads asking for the same text can't both build and
    // insert a table.
    LineTable* table = BuildLineTable(text);
    g_LineTables.emplace(text, table);
    return table;
}

// Positions outside the text are clamped to the first or last real line; the closing entry is
// never returned.
const LineEntry* FindLine(const LineTable* table, int32_t position)
{
    const auto& e = table->entries;
    if (e.size() < 2) return nullptr;
    // The entry whose range [charStart, next.charStart) holds position.
    size_t lo = 0, hi = e.size() - 1;   // hi is the closing entry
    if (position < e[0].charStart) return &e[0];
    if (position >= e[hi].charStart) return &e[hi - 1];
    // Keeps e[lo].charStart <= position < e[hi].charStart, so when the two are neighbours lo is
    // the line.
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (e[mid].charStart <= position) lo = mid; else hi = mid;
    }
    return &e[lo];
}

} // namespace

// Each record is two int32_t, a code offset and a source character position. With offsets 0, 8 and
// 20, a search for 12 returns the record of 8; an offset before the first record gives null. The
// result points into lines->data and lives only as long as that does.
const int32_t* Code_FindPositionRecord(const CodeBody* lines, int offset)
{
    if (!lines || !lines->data || lines->length < 8) return nullptr;
    const int32_t* pairs = reinterpret_cast<const int32_t*>(lines->data);
    int count = lines->length / 8;
    // Last pair whose offset is not greater than offset (pairs are sorted).
    int lo = 0, hi = count;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (pairs[2 * mid] <= offset) lo = mid + 1; else hi = mid;
    }
    return lo == 0 ? nullptr : pairs + 2 * (lo - 1);
}

// Returns -1 if the line can't be found. *outName is written only when a "#line" name is in force,
// so the caller must initialise it; it gets a duplicate because the original goes away with the
// line table.
int Code_GetSourceLine(const int32_t* record, const char* source, char** outName)
{
    if (!record) return -1;
    if (!source) return -1;
    const LineTable* table = GetLineTable(source);
    const LineEntry* entry = FindLine(table, record[1]);
    if (!entry) return -1;
    if (entry->file && outName) *outName = MemoryManager_StrDup(entry->file);
    return entry->line;
}

const char* Code_GetSourceLineText(const int32_t* record, const char* source)
{
    // Shared by all calls, so the returned text holds only until the next one; copy it to keep it.
    // Lines are cut at 255 bytes.
    static char buffer[256];
    if (!record || !source) return "<unknown source line>";
    const LineTable* table = GetLineTable(source);
    const LineEntry* entry = FindLine(table, record[1]);
    if (!entry) return "<unknown source line>";
    const char* p = source + entry->byteStart;
    size_t n = 0;
    while (p[n] && p[n] != '\n' && n < 255) ++n;
    memcpy(buffer, p, n);
    buffer[n] = 0;
    return buffer;
}

void Code_ClearLineTables()
{
    std::lock_guard<std::mutex> lock(g_LineTablesLock);
    for (auto& kv : g_LineTables) delete kv.second;
    g_LineTables.clear();
}
