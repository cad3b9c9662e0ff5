// The bytecode assembler of the test support.
#include "tests/support/Assembler.h"
#include "Files/Script/Code.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/VarNames.h"

#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>

namespace {

// Carries an assembly error from any depth of the parser up to Assembler_Assemble, which catches
// just this type and turns it into ok = false plus a message. Other exceptions pass through to the
// caller.
struct AsmError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Throws instead of returning, so callers need no code after it. The message is cut to 511
// characters by vsnprintf, and the line number in front is the 1-based line of the source text.
void Fail(int line, const char* format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    throw AsmError("line " + std::to_string(line) + ": " + buf);
}

struct NameRow { const char* name; uint32_t hb; };
// The second column is the top byte of the instruction word. Its low five bits are the opcode that
// Instruction compares with the OPC_ constants; the bits above tell whether the instruction
// branches, takes one type or carries an operand. Names may contain a dot, which is why
// Instruction tries names of one and of two parts.
const NameRow kNames[] = {
    {"pushv", 0x80}, {"push", 0xC0}, {"push.l", 0xC1}, {"push.g", 0xC2}, {"push.b", 0xC3}, {"push.i", 0x84},
    {"popv", 0x05}, {"pop", 0x45}, {"dup", 0x86}, {"conv", 0x07}, {"mul", 0x08}, {"div", 0x09}, {"rem", 0x0A},
    {"mod", 0x0B}, {"add", 0x0C}, {"sub", 0x0D}, {"and", 0x0E}, {"or", 0x0F}, {"xor", 0x10}, {"neg", 0x11},
    {"not", 0x12}, {"shl", 0x13}, {"shr", 0x14}, {"set", 0x15}, {"b", 0xB6}, {"bt", 0xB7}, {"bf", 0xB8},
    {"call", 0xD9}, {"pushenv", 0xBA}, {"popenv", 0xBB}, {"ret", 0x9C}, {"exit", 0x9D}, {"popz", 0x9E},
};

struct ExtRow { const char* name; int imm; };
// These share the top byte 0xFF and differ only in the 16-bit immediate given here. Plain break
// can have its number replaced by the operand text.
const ExtRow kExt[] = {
    {"break", 0}, {"chkindex", -1}, {"pushaf", -2}, {"popaf", -3}, {"pushac", -4}, {"setowner", -5},
    {"isstaticok", -6}, {"setstatic", -7}, {"savearef", -8}, {"restorearef", -9}, {"isnullish", -10}, {"pushref", -11},
};

// The position in the table is the type code that goes into a 4-bit field of the instruction word,
// so the order and the count of 16 are fixed. For example "v" gives 5 and "e" gives 15; an
// unlisted suffix gives -1.
int TypeFromSuffix(const std::string& s)
{
    static const char* const names[16] = {"d", "f", "i", "l", "b", "v", "s", "ds", "~", "u",
                                           "t10", "t11", "t12", "t13", "t14", "e"};
    for (int i = 0; i < 16; ++i)
        if (s == names[i]) return i;
    return -1;
}

// Success is reported through ok because negative results are valid scopes, so no return value
// could mean failure.
int ScopeFromName(const std::string& s, bool* ok)
{
    static const std::pair<const char*, int> scopes[] = {
        {"self", -1}, {"other", -2}, {"all", -3}, {"noone", -4}, {"global", -5}, {"builtin", -6},
        {"local", -7}, {"localself", -8}, {"stacktop", -9}, {"stackindex", -10}, {"outer", -13},
        {"arg", -15}, {"static", -16}};
    *ok = true;
    for (auto& p : scopes)
        if (s == p.first) return p.second;
    // What is not a scope name must be a whole decimal number: "12" gives 12, while "12x" and the
    // empty string clear ok.
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || *end) { *ok = false; return 0; }
    return (int)v;
}

std::string Trim(const std::string& s)
{
    // The second loop stops at a, so a string of blanks gives an empty result and the length never
    // goes below zero.
    size_t a = 0, b = s.size();
    while (a < b && isspace((unsigned char)s[a])) ++a;
    while (b > a && isspace((unsigned char)s[b - 1])) --b;
    return s.substr(a, b - a);
}

// Removes a comment (';' or '//') outside double quotes.
std::string StripComment(const std::string& s)
{
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quoted) {
            // Skips the character after a backslash, so an escaped quote does not end the string.
            // Without this, a ';' later in the same string would be taken for a comment.
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == ';' || (c == '/' && i + 1 < s.size() && s[i + 1] == '/')) return s.substr(0, i);
    }
    return s;
}

// The listing prefix "[xxxxxxxx] xxxxxxxx : hexbytes".
std::string StripPrefix(const std::string& s)
{
    // The fixed columns are '[' at 0, ']' at 9 and " : " at 19 to 21, so the hex bytes start at
    // 22. They are skipped, not read: the instruction is assembled again from its text, which lets
    // a listing be fed back in. The line must be trimmed before, or the columns do not match.
    if (s.size() > 22 && s[0] == '[' && s[9] == ']' && s.compare(19, 3, " : ") == 0) {
        size_t i = 22;
        while (i < s.size() && isxdigit((unsigned char)s[i])) ++i;
        return s.substr(i);
    }
    return s;
}

// Accepts a whole decimal or 0x number and leaves out untouched on failure. Decimal is forced to
// base 10, so "010" is 10, and a signed hex number such as "-0x5" is refused.
bool ParseInt64(const std::string& s, int64_t* out)
{
    if (s.empty()) return false;
    const char* b = s.c_str();
    char* end = nullptr;
    // strtoll and strtoull set errno on overflow but do not clear it, so an old value would make a
    // good number fail below.
    errno = 0;
    long long v;
    // Hex is read as unsigned so that full 64-bit patterns fit: 0xFFFFFFFFFFFFFFFF becomes -1
    // instead of an overflow.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) v = (long long)strtoull(b, &end, 16);
    else v = strtoll(b, &end, 10);
    if (*end || errno) return false;
    *out = v;
    return true;
}

// The special values are matched by name first; other text goes through from_chars, which ignores
// the locale and takes neither leading blanks nor a plus sign. The number must use up the whole
// text.
bool ParseDouble(const std::string& s, double* out)
{
    if (s == "nan" || s == "NaN") { *out = std::numeric_limits<double>::quiet_NaN(); return true; }
    if (s == "inf" || s == "Infinity") { *out = std::numeric_limits<double>::infinity(); return true; }
    if (s == "-inf" || s == "-Infinity") { *out = -std::numeric_limits<double>::infinity(); return true; }
    auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseFloat(const std::string& s, float* out)
{
    double d;
    if (s == "nan" || s == "inf" || s == "-inf") { if (!ParseDouble(s, &d)) return false; *out = (float)d; return true; }
    // Reads straight into a float, so the decimal text is rounded once; going through a double
    // could round twice and give a different last bit.
    auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Reads a quoted string starting at s[pos] == '"'; stores the end position.
std::string ParseQuoted(int line, const std::string& s, size_t pos, size_t* endPos)
{
    std::string out;
    size_t i = pos + 1;
    for (; i < s.size(); ++i) {
        char c = s[i];
        // The end position is one past the closing quote, which lets the caller check what follows
        // the string.
        if (c == '"') { *endPos = i + 1; return out; }
        // A backslash as the very last character has nothing to escape; it is kept as text and the
        // loop then ends in the unterminated string error.
        if (c == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            switch (n) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            default: Fail(line, "unknown escape \\%c", n);
            }
            continue;
        }
        out += c;
    }
    Fail(line, "unterminated string");
}

// A place in the bytes that waits for a label's offset. It serves both branch words, where the
// offset itself is patched, and label operands, where the four bytes after the word are patched.
struct PendingBranch {
    int         code;
    int         offset;   // byte offset of the branch word
    std::string label;
    int         line;
};

// State of one assembly run. Bytes are emitted in a single pass with gaps for what is not yet
// known: FinishCode fills in the labels when a code entry ends, and ResolveCalls fills in calls
// between entries once the whole text is read.
struct Assembler {
    const AssemblerOptions* options;
    AssembledModule module;
    std::map<std::string, int> stringIndex;
    std::map<std::string, int> labels;   // per code entry
    std::vector<PendingBranch> branches;
    std::vector<PendingBranch> labelValues;
    // Runs parallel to module.codes, so a position here is also the index of the code entry.
    // Whoever adds to one must add to the other.
    std::vector<std::string> codeNames;

    AssembledCode& Current(int line)
    {
        // Text that starts without a .code line gets an entry named "main". A later ".code main"
        // is then refused as a duplicate.
        if (module.codes.empty()) {
            module.codes.emplace_back();
            module.codes.back().name = "main";
            codeNames.push_back("main");
        }
        (void)line;
        return module.codes.back();
    }

    // Equal strings share one index, numbered from 0 by first use. The index counts within this
    // module; Assembler_Load adds the base of the global string table.
    int InternString(const std::string& s)
    {
        auto it = stringIndex.find(s);
        if (it != stringIndex.end()) return it->second;
        int idx = (int)module.strings.size();
        module.strings.push_back(s);
        stringIndex.emplace(s, idx);
        return idx;
    }

    // Sources are tried in a fixed order: an explicit "#number", the caller's lookup, the argument
    // names, and last the global variable table, which adds a slot for a new name. The caller's
    // lookup passes a name on by returning a negative value.
    int ResolveVariable(int line, const std::string& name)
    {
        if (!name.empty() && name[0] == '#') {
            int64_t v;
            if (!ParseInt64(name.substr(1), &v)) Fail(line, "bad slot number '%s'", name.c_str());
            return (int)v;
        }
        if (options && options->variable) {
            int v = options->variable(name);
            if (v >= 0) return v;
        }
        if (name == "argument") return VM_SLOT_ARGUMENT;
        if (name.compare(0, 8, "argument") == 0 && name.size() > 8) {
            int64_t n;
            // "argument3" becomes VM_SLOT_ARGUMENT0 + 3. Names such as "argument16" or "arguments"
            // fail this test and become ordinary variables below.
            if (ParseInt64(name.substr(8), &n) && n >= 0 && n < 16) return VM_SLOT_ARGUMENT0 + (int)n;
        }
        int slot = Variable_GetOrAddSlot(name.c_str());
        if (slot < 0) Fail(line, "cannot give variable '%s' a slot", name.c_str());
        return slot;
    }

    // Reads scope.$name$flags and returns the reference word, with the scope handed back through
    // imm for the instruction word. For "arg.$argument0$" imm becomes -15 and the word holds the
    // slot plus VREF_NO_INDEX and VREF_IMMEDIATE.
    uint32_t ParseVariable(int line, const std::string& text, int* imm, AssembledCode& code, int offset)
    {
        size_t dot = text.find(".$");
        if (dot == std::string::npos) Fail(line, "variable operand '%s' needs scope.$name$", text.c_str());
        bool ok;
        int scope = ScopeFromName(text.substr(0, dot), &ok);
        if (!ok) Fail(line, "unknown scope '%s'", text.substr(0, dot).c_str());
        size_t close = text.find('$', dot + 2);
        if (close == std::string::npos) Fail(line, "variable name needs a closing '$'");
        std::string name = text.substr(dot + 2, close - dot - 2);
        std::string flags = text.substr(close + 1);
        int slot = ResolveVariable(line, name);
        uint32_t ref = (uint32_t)slot & VREF_SLOT_MASK;
        bool indexed = false, reference = false, compact = false, popped = false, bit27 = false;
        for (size_t i = 0; i < flags.size(); ++i) {
            // The only flag of two characters, hence the extra step. A lone '[' does not match and
            // ends in the error below.
            if (flags.compare(i, 2, "[]") == 0) { indexed = true; ++i; }
            else if (flags[i] == '&') reference = true;
            else if (flags[i] == '+') compact = true;
            else if (flags[i] == '*') popped = true;
            else if (flags[i] == '!') bit27 = true;
            else Fail(line, "unknown variable flag '%c'", flags[i]);
        }
        // Two of the bits work in reverse: VREF_NO_INDEX and VREF_IMMEDIATE are set unless "[]" or
        // "*" is written, so a variable without flags has both.
        if (!indexed) ref |= VREF_NO_INDEX;
        if (reference) ref |= VREF_REFERENCE;
        if (compact) ref |= VREF_ADD_100000;
        if (!popped) ref |= VREF_IMMEDIATE;
        if (bit27) ref |= 1u << 27;
        *imm = scope;
        // Kept so that Assembler_Names can later show the slot under the name used in the source.
        code.variableRefs.push_back({offset, name, slot});
        return ref;
    }

    // Writes the low byte first: 0x01020304 becomes 04 03 02 01. FinishCode and Words read the
    // same bytes with memcpy, so the host has to be little-endian as well.
    void Emit32(AssembledCode& code, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) code.bytes.push_back((uint8_t)(v >> (8 * i)));
    }
    void Emit64(AssembledCode& code, uint64_t v)
    {
        for (int i = 0; i < 8; ++i) code.bytes.push_back((uint8_t)(v >> (8 * i)));
    }

    // Handles ".code name key=value ..." and starts a new code entry. The text comes in trimmed
    // and begins with a dot, so there is at least one token.
    void Directive(int line, const std::string& text)
    {
        std::vector<std::string> toks;
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && isspace((unsigned char)text[i])) ++i;
            size_t j = i;
            while (j < text.size() && !isspace((unsigned char)text[j])) ++j;
            if (j > i) toks.push_back(text.substr(i, j - i));
            i = j;
        }
        if (toks[0] != ".code") Fail(line, "unknown directive '%s'", toks[0].c_str());
        if (toks.size() < 2) Fail(line, ".code needs a name");
        // Must run before the new entry is added, since it patches the last entry in the module
        // with the labels gathered so far.
        FinishCode();
        AssembledCode c;
        c.name = toks[1];
        for (size_t k = 2; k < toks.size(); ++k) {
            const std::string& t = toks[k];
            auto eq = t.find('=');
            int64_t v = 0;
            // The only attribute without a value, so it is taken before the check for '='.
            if (t == "constructor") { c.constructor = true; continue; }
            if (eq == std::string::npos || !ParseInt64(t.substr(eq + 1), &v)) Fail(line, "bad .code attribute '%s'", t.c_str());
            std::string key = t.substr(0, eq);
            if (key == "args") c.argCount = (int)v;
            else if (key == "locals") c.localsCount = (int)v;
            else if (key == "flags") c.flagBits = (int)v;
            else Fail(line, "unknown .code attribute '%s'", key.c_str());
        }
        for (auto& n : codeNames)
            if (n == c.name) Fail(line, "code '%s' defined twice", c.name.c_str());
        module.codes.push_back(std::move(c));
        // The name is read back from the stored entry because c has been moved from.
        codeNames.push_back(module.codes.back().name);
    }

    // Patches the entry just completed and then forgets its labels, so the next entry can use the
    // same label names. It runs at each .code line and once more at the end of the text; with no
    // entry yet it does nothing.
    void FinishCode()
    {
        if (module.codes.empty()) return;
        AssembledCode& code = module.codes.back();
        int ci = (int)module.codes.size() - 1;
        for (auto& b : branches) {
            if (b.code != ci) continue;
            auto it = labels.find(b.label);
            if (it == labels.end()) Fail(b.line, "unknown label '%s'", b.label.c_str());
            // The distance counts 4-byte words from the branch word itself. A branch at byte 8 to
            // a label at 20 stores 3; one back to label 0 stores -2, which the 23-bit mask turns
            // into 0x7FFFFE.
            int words = (it->second - b.offset) / 4;
            uint32_t w;
            memcpy(&w, &code.bytes[(size_t)b.offset], 4);
            // Keeps the top nine bits, which hold the opcode and the struct bit, and replaces only
            // the 23-bit distance.
            w = (w & 0xFF800000u) | ((uint32_t)words & 0x7FFFFF);
            memcpy(&code.bytes[(size_t)b.offset], &w, 4);
        }
        branches.clear();
        for (auto& lv : labelValues) {
            if (lv.code != ci) continue;
            auto it = labels.find(lv.label);
            if (it == labels.end()) Fail(lv.line, "unknown label '%s'", lv.label.c_str());
            // Unlike a branch, a label operand stores the absolute byte offset within the code
            // entry, and it goes into the operand four bytes after the word.
            uint32_t v = (uint32_t)it->second;
            memcpy(&code.bytes[(size_t)lv.offset + 4], &v, 4);
        }
        labelValues.clear();
        labels.clear();
    }

    // Assembles one line in steps: trailing attributes are taken off, the mnemonic is split into a
    // name and types, the operand is read by kind, and the word is written with its operand behind
    // it. Each step removes from rest what it used, so text left over at the end is an error.
    void Instruction(int line, int charPos, const std::string& text)
    {
        AssembledCode& code = Current(line);
        int offset = (int)code.bytes.size();
        // The line table is a flat list of pairs, the byte offset of the instruction and then the
        // character position of its source line. Assembler_Load copies it in this form.
        code.lines.push_back(offset);
        code.lines.push_back(charPos);

        // Mnemonic and operand text.
        size_t sp = 0;
        while (sp < text.size() && !isspace((unsigned char)text[sp])) ++sp;
        std::string mnemonic = text.substr(0, sp);
        std::string rest = Trim(text.substr(sp));

        // Attributes at the end: "#imm" and "t2=x".
        bool haveImm = false;
        int forcedImm = 0;
        int forcedT2 = -1;
        for (;;) {
            // A closing quote ends the search, so that blanks and '#' inside a string such as "a
            // #5" are not mistaken for attributes. Attributes after the string have been taken off
            // by then.
            if (!rest.empty() && rest.back() == '"') break;
            size_t blank = rest.find_last_of(" \t");
            std::string last = blank == std::string::npos ? rest : rest.substr(blank + 1);
            std::string before = blank == std::string::npos ? std::string() : Trim(rest.substr(0, blank));
            if (last.size() > 1 && last[0] == '#' && (isdigit((unsigned char)last[1]) || last[1] == '-')) {
                int64_t v;
                if (!ParseInt64(last.substr(1), &v)) Fail(line, "bad immediate '%s'", last.c_str());
                haveImm = true;
                forcedImm = (int)v;
                rest = before;
                continue;
            }
            // Gives the second type to instructions whose mnemonic has room for one suffix only.
            if (last.compare(0, 3, "t2=") == 0) {
                forcedT2 = TypeFromSuffix(last.substr(3));
                if (forcedT2 < 0) Fail(line, "bad type '%s'", last.c_str());
                rest = before;
                continue;
            }
            break;
        }

        // Writes a raw word as it stands. The word itself decides through Bytecode_OperandSize
        // whether a raw operand must follow, and of how many bytes.
        if (mnemonic == "unknown") {
            std::vector<std::string> parts;
            size_t i = 0;
            while (i < rest.size()) {
                while (i < rest.size() && isspace((unsigned char)rest[i])) ++i;
                size_t j = i;
                while (j < rest.size() && !isspace((unsigned char)rest[j])) ++j;
                if (j > i) parts.push_back(rest.substr(i, j - i));
                i = j;
            }
            int64_t w;
            if (parts.empty() || !ParseInt64(parts[0], &w)) Fail(line, "unknown needs a raw word");
            Emit32(code, (uint32_t)w);
            int size = Bytecode_OperandSize((uint32_t)w);
            if (size) {
                int64_t op;
                if (parts.size() < 2 || !ParseInt64(parts[1], &op)) Fail(line, "unknown needs its raw operand");
                if (size == 4) Emit32(code, (uint32_t)op); else Emit64(code, (uint64_t)op);
            }
            return;
        }

        // Split the mnemonic into a name and type suffixes.
        std::vector<std::string> toks;
        {
            size_t i = 0;
            // The bound includes the end of the text, so a trailing dot gives an empty last token;
            // "add.v." then fails on its suffix and is not read as something shorter.
            while (i <= mnemonic.size()) {
                size_t j = mnemonic.find('.', i);
                if (j == std::string::npos) j = mnemonic.size();
                toks.push_back(mnemonic.substr(i, j - i));
                i = j + 1;
            }
        }
        uint32_t hb = 0;
        int extImm = 0;
        bool extended = false;
        size_t nameToks = 0;
        int needSuffixes = 0;
        // A name counts only if exactly as many suffixes follow as it needs, and the shorter name
        // is tried first. So "push.i" is push with type i, and the row named "push.i" is reached
        // only with one more suffix, as in "push.i.e".
        for (size_t k = 1; k <= toks.size() && k <= 2 && !nameToks; ++k) {
            std::string cand;
            for (size_t q = 0; q < k; ++q) cand += (q ? "." : "") + toks[q];
            int need = -1;
            uint32_t candHb = 0;
            for (auto& r : kNames)
                if (cand == r.name) {
                    candHb = r.hb;
                    // Branches take no type suffix, single-type instructions one and the rest two.
                    need = ((candHb << 24) & BC_BRANCH) ? 0 : ((candHb << 24) & BC_SINGLE) ? 1 : 2;
                }
            for (auto& e : kExt)
                if (cand == e.name) { candHb = 0xFF; need = 1; extImm = e.imm; }
            if (need >= 0 && (int)(toks.size() - k) == need) {
                nameToks = k;
                hb = candHb;
                needSuffixes = need;
                extended = candHb == 0xFF;
            }
        }
        if (!nameToks) Fail(line, "unknown instruction '%s'", mnemonic.c_str());
        int t1 = 0, t2 = 0;
        if (needSuffixes >= 1) {
            t1 = TypeFromSuffix(toks[nameToks]);
            if (t1 < 0) Fail(line, "unknown type suffix '.%s'", toks[nameToks].c_str());
        }
        if (needSuffixes == 2) {
            t2 = TypeFromSuffix(toks[nameToks + 1]);
            if (t2 < 0) Fail(line, "unknown type suffix '.%s'", toks[nameToks + 1].c_str());
        }
        // Comes after the suffixes are read, so an explicit t2= wins over the second suffix.
        if (forcedT2 >= 0) t2 = forcedT2;
        std::string name;
        for (size_t q = 0; q < nameToks; ++q) name += (q ? "." : "") + toks[q];

        uint32_t opc = hb & 31;
        int imm = 0;
        bool branch = !extended && ((hb << 24) & BC_BRANCH);

        // Branches use the low 23 bits for a distance where other instructions have types and an
        // immediate, so they are built and written here and return early.
        if (branch) {
            uint32_t word = hb << 24;
            // This form has a fixed bit pattern in place of a distance, so it must not reach the
            // label code, where "drop" would be looked up as a label.
            if (rest == "drop" && name == "popenv") {
                word |= 0xF00000;
                Emit32(code, word);
                return;
            }
            bool structForm = false;
            if (rest.size() > 7 && rest.compare(rest.size() - 7, 7, " struct") == 0) {
                structForm = true;
                rest = Trim(rest.substr(0, rest.size() - 7));
            } else if (rest == "struct") {
                structForm = true;
                rest.clear();
            }
            // Bit 23 lies just above the distance field, so it survives when FinishCode fills in
            // the distance.
            if (structForm) word |= 1u << 23;
            if (rest.empty()) {
                Emit32(code, word);
                return;
            }
            int64_t target;
            if (rest.compare(0, 2, "0x") == 0 && ParseInt64(rest, &target)) {
                // A hex target is an absolute byte offset in this code entry, as opposed to the
                // stored distance: 0x10 written at offset 4 gives (16 - 4) / 4 = 3 words.
                int32_t t = (int32_t)(uint32_t)target;
                int words = (t - offset) / 4;
                word |= (uint32_t)words & 0x7FFFFF;
                Emit32(code, word);
            } else {
                // The distance stays zero until FinishCode knows the label, which may come later
                // in the text.
                branches.push_back({(int)module.codes.size() - 1, offset, rest, line});
                Emit32(code, word);
            }
            return;
        }

        bool hasOperand = false;
        uint32_t op32 = 0;
        uint64_t op64 = 0;
        int opSize = 0;

        if (extended) {
            imm = extImm;
            // The number after break replaces the immediate and is not an operand; the other names
            // in kExt keep the immediate from their row.
            if (name == "break" && !rest.empty()) {
                int64_t v;
                if (!ParseInt64(rest, &v)) Fail(line, "bad break number '%s'", rest.c_str());
                imm = (int)v;
                rest.clear();
            }
            hb = 0xFF;
            // Asks for the operand size by building a word with only the operand bit and the type.
            // The same trick is used for ordinary instructions further down.
            opSize = Bytecode_OperandSize(0x40000000u | ((uint32_t)t1 << 16));
            if (opSize > 0) {
                hasOperand = true;
                int64_t v = 0;
                // A missing operand is written as 0. Both widths are filled because opSize decides
                // only at the end which one is emitted.
                if (rest.empty()) v = 0;
                else if (!ParseInt64(rest, &v)) Fail(line, "bad operand '%s'", rest.c_str());
                op32 = (uint32_t)v;
                op64 = (uint64_t)v;
                rest.clear();
            }
        } else if (opc == OPC_PUSHI) {
            int64_t v;
            // Covers both the signed and the unsigned reading of 16 bits. Only the low 16 bits are
            // stored, so -1 and 65535 give the same word.
            if (!ParseInt64(rest, &v) || v < -32768 || v > 65535) Fail(line, "push.i needs a 16-bit number, got '%s'", rest.c_str());
            imm = (int)v;
            rest.clear();
        } else {
            bool operandForm = ((hb << 24) & BC_OPERAND) != 0;
            // The table's byte for call includes the operand bit, but the text decides: with a
            // function written it takes an operand, and without one it changes to 0x99 below.
            if (name == "call") operandForm = !rest.empty() && rest[0] != '#';
            if (operandForm && Bytecode_OperandSize(0x40000000u | ((uint32_t)t1 << 16)) == 0) {
                // Type 15 and the other operand-less types print their immediate.
                if (t1 == VT_ERROR && !rest.empty()) {
                    int64_t v;
                    if (!ParseInt64(rest, &v)) Fail(line, "bad immediate '%s'", rest.c_str());
                    imm = (int)v;
                    rest.clear();
                }
                if (name == "call") hb = 0xD9;
            } else if (operandForm) {
                hasOperand = true;
                opSize = Bytecode_OperandSize(0x40000000u | ((uint32_t)t1 << 16));
                // pop's operand is always a variable reference.
                switch (opc == OPC_POP && opSize == 4 ? (int)VT_VAR : t1) {
                case VT_DOUBLE: {
                    double d;
                    if (!ParseDouble(rest, &d)) Fail(line, "bad double '%s'", rest.c_str());
                    // The bits are copied unchanged, so a quiet NaN or a negative zero is kept.
                    memcpy(&op64, &d, 8);
                    break;
                }
                case VT_FLOAT: {
                    float f;
                    if (!ParseFloat(rest, &f)) Fail(line, "bad float '%s'", rest.c_str());
                    memcpy(&op32, &f, 4);
                    break;
                }
                case VT_INT:
                    if (name == "call" || (!rest.empty() && rest[0] == '&')) {
                        // A call's function(argc), or &function: a function value's index.
                        const bool call = name == "call";
                        size_t paren = rest.find('(');
                        if (call && (paren == std::string::npos || rest.back() != ')')) Fail(line, "call needs name(argc), got '%s'", rest.c_str());
                        // For "foo(2)" the name is "foo" and the count 2 goes into the immediate;
                        // for "&foo" only the index of the function is stored.
                        std::string fn = call ? rest.substr(0, paren) : rest.substr(1);
                        int64_t argc = 0;
                        if (call && !ParseInt64(rest.substr(paren + 1, rest.size() - paren - 2), &argc)) Fail(line, "bad argument count in '%s'", rest.c_str());
                        if (call) imm = (int)argc;
                        int64_t v;
                        if (ParseInt64(fn, &v)) {
                            op32 = (uint32_t)v;
                        } else {
                            // A code entry already started in this module, the current one
                            // included, wins over a function of the same name from elsewhere; that
                            // is how a recursive call finds itself. For other names the caller's
                            // lookup is asked first, then the function table.
                            bool local = false;
                            for (size_t q = 0; q < codeNames.size(); ++q)
                                if (codeNames[q] == fn) local = true;
                            int fi = -1;
                            if (options && options->function) fi = options->function(fn);
                            if (fi < 0 && !local && !Function_FindIndex(fn.c_str(), &fi)) fi = -1;
                            if (fi >= 0 && !local) {
                                op32 = (uint32_t)fi;
                                code.functionRefs.push_back({offset, fn, fi});
                            } else {
                                // Resolved when the module is complete (forward references).
                                code.localCalls.push_back({offset, fn, -1});
                                // The operand is written as 0 for now. ResolveCalls reports the
                                // name as unknown if no entry has it by the end of the text.
                                pendingCalls.push_back({(int)module.codes.size() - 1, offset, fn, line});
                            }
                        }
                    } else if (!rest.empty() && rest[0] == '@') {
                        // The byte offset of a label (try/catch handler offsets).
                        labelValues.push_back({(int)module.codes.size() - 1, offset, rest.substr(1), line});
                    } else {
                        int64_t v;
                        if (!ParseInt64(rest, &v)) Fail(line, "bad integer '%s'", rest.c_str());
                        op32 = (uint32_t)v;
                    }
                    break;
                case VT_LONG: {
                    int64_t v;
                    if (!ParseInt64(rest, &v)) Fail(line, "bad integer '%s'", rest.c_str());
                    op64 = (uint64_t)v;
                    break;
                }
                case VT_BOOL:
                    if (rest == "true") op32 = 1;
                    else if (rest == "false") op32 = 0;
                    else {
                        int64_t v;
                        if (!ParseInt64(rest, &v)) Fail(line, "bad bool '%s'", rest.c_str());
                        op32 = (uint32_t)v;
                    }
                    break;
                case VT_VAR: {
                    int64_t raw;
                    if (ParseInt64(rest, &raw)) op32 = (uint32_t)raw;   // a raw reference word
                    else op32 = ParseVariable(line, rest, &imm, code, offset);
                    break;
                }
                case VT_STRING: case VT_DSTRING:
                    if (!rest.empty() && rest[0] == '"') {
                        size_t end;
                        std::string s = ParseQuoted(line, rest, 0, &end);
                        // Only blanks may follow the closing quote, since rest is cleared below
                        // and other text would be lost without notice.
                        if (Trim(rest.substr(end)).size()) Fail(line, "text after the string");
                        int idx = InternString(s);
                        op32 = (uint32_t)idx;
                        code.stringRefs.push_back({offset, s, idx});
                    } else if (!rest.empty() && rest[0] == '#') {
                        int64_t v;
                        if (!ParseInt64(rest.substr(1), &v)) Fail(line, "bad string index '%s'", rest.c_str());
                        op32 = (uint32_t)v;
                    } else {
                        Fail(line, "string operand needs quotes, got '%s'", rest.c_str());
                    }
                    break;
                default:
                    break;
                }
                rest.clear();
            } else {
                if (name == "call") hb = 0x99;
                if (!rest.empty()) {
                    if (opc == OPC_SET) {
                        // The position is the comparison code, stored in bits 8 and up of the
                        // immediate: LT gives 0x100 and EQ 0x300. The empty first entry keeps code
                        // 0 unused.
                        static const char* const cmps[7] = {"", "LT", "LE", "EQ", "NE", "GE", "GT"};
                        bool found = false;
                        for (int c = 1; c <= 6; ++c)
                            if (rest == cmps[c]) { imm = c << 8; found = true; }
                        if (!found) Fail(line, "unknown comparison '%s'", rest.c_str());
                    } else if (opc == OPC_PUSH || opc == OPC_POP) {
                        bool ok;
                        // Without an operand there is no variable reference, so the text names
                        // just a scope for the immediate.
                        imm = ScopeFromName(rest, &ok);
                        if (!ok) Fail(line, "unknown scope '%s'", rest.c_str());
                    } else {
                        int64_t v;
                        if (!ParseInt64(rest, &v)) Fail(line, "bad operand '%s'", rest.c_str());
                        imm = (int)v;
                    }
                    rest.clear();
                }
            }
        }
        // Each branch above clears rest once it has used it, so whatever is still here was not
        // understood.
        if (!rest.empty()) Fail(line, "unexpected operand '%s'", rest.c_str());
        // Applied last, so that "#imm" overrides an immediate taken from a scope, a comparison or
        // an argument count.
        if (haveImm) imm = forcedImm;
        // From the top: one byte of opcode and form, four bits of t2, four bits of t1 and 16 bits
        // of immediate. "set.i.v LT" has 0x15, t2 = 5, t1 = 2 and 0x100, which gives 0x15520100.
        uint32_t word = (hb << 24) | ((uint32_t)t2 << 20) | ((uint32_t)t1 << 16) | ((uint32_t)imm & 0xFFFF);
        if (hasOperand || extended) word |= BC_OPERAND;
        Emit32(code, word);
        if (hasOperand) {
            if (opSize == 8) Emit64(code, op64);
            else if (opSize == 4) Emit32(code, op32);
        }
    }

    struct PendingCall { int code; int offset; std::string name; int line; };
    std::vector<PendingCall> pendingCalls;

    // Calls of this module's own code entries get the function index they
    // will have when the module is loaded now (Assembler_Load patches them).
    void ResolveCalls()
    {
        // Runs after the whole text is read, so an entry may call one that is defined further
        // down.
        for (auto& pc : pendingCalls) {
            int k = -1;
            for (size_t q = 0; q < codeNames.size(); ++q)
                if (codeNames[q] == pc.name) k = (int)q;
            if (k < 0) Fail(pc.line, "unknown function '%s'", pc.name.c_str());
            // Script functions are numbered from 100000 in the order of the script table. The
            // value holds only while Script_Count() stays the same, so Assembler_Load computes it
            // again.
            uint32_t fi = (uint32_t)(100000 + Script_Count() + k);
            AssembledCode& code = module.codes[(size_t)pc.code];
            memcpy(&code.bytes[(size_t)pc.offset + 4], &fi, 4);
            // The reference must carry the same index as the bytes, because Assembler_Names looks
            // names up by that value.
            for (auto& r : code.localCalls)
                if (r.offset == pc.offset) r.value = (int)fi;
        }
    }
};

} // namespace

// Copies the bytes into 32-bit words in host order; a tail shorter than four bytes would be
// dropped by the division.
std::vector<uint32_t> AssembledCode::Words() const
{
    std::vector<uint32_t> w(bytes.size() / 4);
    memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
}

// The result points into codes, so it is valid only until that vector changes or the module goes
// away. An unknown name gives null.
const AssembledCode* AssembledModule::Find(const std::string& name) const
{
    for (auto& c : codes)
        if (c.name == name) return &c;
    return nullptr;
}

// Goes through the text line by line, sending lines with a leading dot to Directive and the rest,
// once their labels are removed, to Instruction. Errors in the source do not throw: the module
// comes back with ok false, the message of the first error and whatever was assembled before it.
AssembledModule Assembler_Assemble(const std::string& text, const AssemblerOptions* options)
{
    Assembler a;
    a.options = options;
    a.module.source = text;
    try {
        size_t pos = 0;
        int line = 0;
        int charPos = 0;   // UTF-8 characters before the line
        while (pos <= text.size()) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size();
            std::string raw = text.substr(pos, nl - pos);
            ++line;
            // The order matters: the prefix is recognised by fixed columns and needs the line
            // trimmed first, and the last Trim removes the blanks left in front of a comment.
            std::string s = Trim(StripComment(StripPrefix(Trim(raw))));
            if (!s.empty()) {
                if (s[0] == '.') {
                    a.Directive(line, s);
                } else {
                    // Labels ("name:") before an instruction.
                    for (;;) {
                        size_t colon = s.find(':');
                        size_t firstBlank = s.find_first_of(" \t\"");
                        // A colon counts as a label only if no blank or quote comes before it, so
                        // the one in push.s "a:b" stays part of the string. Several labels may
                        // stand in front of one instruction and then share its offset.
                        if (colon == std::string::npos || (firstBlank != std::string::npos && firstBlank < colon)) break;
                        std::string label = s.substr(0, colon);
                        // Makes sure there is an entry, as a label may be the first thing in the
                        // text and the offset below is read from the last entry.
                        a.Current(line);
                        if (a.labels.count(label)) Fail(line, "label '%s' defined twice", label.c_str());
                        a.labels[label] = (int)a.module.codes.back().bytes.size();
                        s = Trim(s.substr(colon + 1));
                        if (s.empty()) break;
                    }
                    if (!s.empty()) a.Instruction(line, charPos, s);
                }
            }
            // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte
            // letter moves the position by one. The raw line is used so that prefixes, comments
            // and blanks count too.
            for (char c : raw)
                if (((unsigned char)c & 0xC0) != 0x80) ++charPos;
            ++charPos;   // the "\n"
            if (nl == text.size()) break;
            pos = nl + 1;
        }
        // The last entry has no .code line after it to finish it. ResolveCalls comes afterwards
        // because it needs the names of all entries.
        a.FinishCode();
        a.ResolveCalls();
    } catch (const AsmError& e) {
        a.module.ok = false;
        a.module.error = e.what();
    }
    // A member of a local object is not moved by a plain return, so the move is written out to
    // avoid copying the module.
    return std::move(a.module);
}

// ---------------------------------------------------------------------------

namespace {

// Names from the module come first, and if several share a slot the first one recorded wins. The
// returned pointer belongs to the AssemblerNames object, so it must not be kept longer than that.
const char* NamesVariable(int slot, void* user)
{
    auto* n = (AssemblerNames*)user;
    for (auto& p : n->variables)
        if (p.first == slot) return p.second.c_str();
    return VM_VariableName(slot);
}
const char* NamesFunction(int index, void* user)
{
    auto* n = (AssemblerNames*)user;
    for (auto& p : n->functions)
        if (p.first == index) return p.second.c_str();
    // Indexes below 100000 belong to built-in functions, those from there on to scripts. A script
    // index that the module did not record has no name here.
    if (index >= 0 && index < 100000) { const BuiltinFunction* f = Function_Get(index); return f ? f->name : nullptr; }
    return nullptr;
}
const char* NamesString(int index, void* user)
{
    auto* n = (AssemblerNames*)user;
    // Expects the index within the module. After Assembler_Load the code holds indexes of the
    // global string table, which do not fit this lookup.
    if (index >= 0 && index < (int)n->module->strings.size()) return n->module->strings[(size_t)index].c_str();
    return nullptr;
}

} // namespace

// Gathers the references recorded during assembly into lookup tables for Bytecode_List. The result
// keeps a pointer to the module, which must therefore live at least as long.
std::unique_ptr<AssemblerNames> Assembler_Names(const AssembledModule& module)
{
    auto n = std::make_unique<AssemblerNames>();
    n->module = &module;
    for (auto& c : module.codes) {
        for (auto& r : c.functionRefs) n->functions.emplace_back(r.value, r.name);
        for (auto& r : c.localCalls) n->functions.emplace_back(r.value, r.name);
        for (auto& r : c.variableRefs) n->variables.emplace_back(r.value, r.name);
    }
    n->names.variable = NamesVariable;
    n->names.function = NamesFunction;
    n->names.string = NamesString;
    // The callbacks get the object's own address back as user. That works because the object stays
    // in one place on the heap while the unique_ptr is passed around.
    n->names.user = n.get();
    return n;
}

std::string Assembler_List(const AssembledModule& module, const AssembledCode& code, bool prefix)
{
    auto names = Assembler_Names(module);
    return Bytecode_List(code.bytes.data(), (int)code.bytes.size(), &names->names, prefix);
}

// ---------------------------------------------------------------------------

LoadedProgram::~LoadedProgram()
{
    // The script table must have forgotten these entries (Script_Clear).
    for (CCodeEntry* c : codes) {
        // Assembler_Load allocated the line table as an int32_t array behind a byte pointer, so it
        // is cast back before delete[]. The pointers are cleared before the entry is deleted, so
        // it no longer refers to freed memory.
        if (c->lines) {
            delete[] (const int32_t*)c->lines->data;
            c->lines->data = nullptr;
            delete c->lines;
            c->lines = nullptr;
        }
        delete c;
    }
}

// The entry still belongs to the program and is deleted with it.
CCodeEntry* LoadedProgram::Find(const std::string& name) const
{
    for (CCodeEntry* c : codes)
        if (c->name && name == c->name) return c;
    return nullptr;
}

// Uses the same sum as the call operands patched in Assembler_Load: the second entry of a program
// with firstScript 7 has index 100008. An unknown name gives -1.
int LoadedProgram::FunctionIndex(const std::string& name) const
{
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i]->name && name == codes[i]->name) return 100000 + firstScript + (int)i;
    return -1;
}

// Turns a module into live code entries and registers them as scripts. The module itself is not
// changed, so it can be loaded again; each load patches its own copy of the bytes with the string
// and function indexes valid at that time.
std::unique_ptr<LoadedProgram> Assembler_Load(const AssembledModule& module)
{
    if (!module.ok) throw std::runtime_error(module.error);
    auto p = std::make_unique<LoadedProgram>();
    p->source = module.source;
    // Both this count and firstScript are read before anything is added, as they are the bases for
    // the module's own indexes. With 40 strings already present, string 2 of the module becomes
    // 42.
    int stringBase = Code_StringCount();
    for (auto& s : module.strings) Code_AddString(s.c_str(), (uint32_t)s.size());
    p->firstScript = Script_Count();
    // Keeps counting across loads, so two programs loaded in one run do not get the same entry
    // index.
    static int nextIndex = 1000000;
    for (size_t i = 0; i < module.codes.size(); ++i) {
        const AssembledCode& c = module.codes[i];
        std::vector<uint8_t> bytes = c.bytes;
        // The operand starts four bytes after the instruction word, and the recorded offsets are
        // those of the word.
        auto patch = [&](int offset, uint32_t value) { memcpy(&bytes[(size_t)offset + 4], &value, 4); };
        for (auto& r : c.stringRefs) patch(r.offset, (uint32_t)(r.value + stringBase));
        for (auto& r : c.localCalls) {
            for (size_t k = 0; k < module.codes.size(); ++k)
                if (module.codes[k].name == r.name) patch(r.offset, (uint32_t)(100000 + p->firstScript + (int)k));
        }
        // The argument count takes the low 13 bits and the flags the three above: args=1 flags=1
        // gives 0x2001.
        int argWord = (c.argCount & 0x1FFF) | ((c.flagBits & 7) << 13);
        int index = nextIndex++;
        // A constructor is marked by the top bit of the index, which the running counter leaves
        // free.
        if (c.constructor) index |= (int)0x80000000;
        auto* e = new CCodeEntry(index, c.name.c_str(), bytes.data(), (int)bytes.size(), c.localsCount, argWord, 0, true);
        auto* lines = new CodeBody;
        // One element more than needed, so there is an allocation even when the entry has no
        // instructions. The length below counts only the real data, in bytes.
        auto* lineData = new int32_t[c.lines.size() + 1];
        memcpy(lineData, c.lines.data(), c.lines.size() * 4);
        lines->data = (const uint8_t*)lineData;
        lines->length = (int32_t)(c.lines.size() * 4);
        e->lines = lines;
        // Points into the program's own copy of the text, so the entries may use it only while the
        // LoadedProgram exists and its source is unchanged.
        e->source = e->sourceText = p->source.c_str();
        p->codes.push_back(e);
        // Entries must be registered in module order, because the call operands above assume that
        // entry k gets script number firstScript + k.
        Script_Add(e->name, e);
    }
    return p;
}

// Builds a recursive Fibonacci function: an argument below 2 is returned as it is, otherwise the
// results for n - 1 and n - 2 are added, so 5 gives 5 and 6 gives 8. The caller chooses the
// instruction that pushes the constants 1 and 2, so one program can be run with different push
// forms. The name is used for the entry and for both calls, which makes the recursion work under
// whatever name is given.
std::string Assembler_FibSource(const std::string& name, const std::string& pushSmall)
{
    return ".code " + name + " args=1\n"
           "    push.v     arg.$argument0$\n"
           "    " + pushSmall + "   2\n"
           "    set.i.v    LT\n"
           "    bf         recurse\n"
           "    push.v     arg.$argument0$\n"
           "    ret.v\n"
           "recurse:\n"
           "    push.v     arg.$argument0$\n"
           "    " + pushSmall + "   1\n"
           "    sub.i.v\n"
           "    call.i     " + name + "(1)\n"
           "    push.v     arg.$argument0$\n"
           "    " + pushSmall + "   2\n"
           "    sub.i.v\n"
           "    call.i     " + name + "(1)\n"
           "    add.v.v\n"
           "    ret.v\n";
}
