// Shader-model 4/5 assembly → DXBC container. See DxbcAssembler.h.
#include "tests/support/DxbcAssembler.h"

// The container checksum is MD5's compression function over a padding of its
// own, so the digest state is read straight from the context.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace {

// Opcodes of the token stream.
const std::map<std::string, uint32_t> kOpcodes = {
    {"add", 0},   {"and", 1},   {"discard", 13}, {"div", 14},  {"dp2", 15},  {"dp3", 16},    {"dp4", 17},
    {"eq", 24},   {"frc", 26},  {"ftoi", 27},    {"ge", 29},   {"itof", 43}, {"lt", 49},     {"mad", 50},
    {"min", 51},  {"max", 52},  {"mov", 54},     {"movc", 55}, {"mul", 56},  {"ne", 57},     {"ret", 62},
    {"rsq", 68},  {"sample", 69}, {"sqrt", 75},
};
// Declarations are parsed case by case in Statement, so their opcodes stay out of kOpcodes, which
// serves the plain instructions.
constexpr uint32_t OP_DCL_RESOURCE = 88, OP_DCL_CONSTANT_BUFFER = 89, OP_DCL_SAMPLER = 90, OP_DCL_INPUT = 95;
constexpr uint32_t OP_DCL_INPUT_PS = 98, OP_DCL_OUTPUT = 101, OP_DCL_OUTPUT_SIV = 103, OP_DCL_TEMPS = 104;
constexpr uint32_t OP_DCL_GLOBAL_FLAGS = 106;

// Operand types.
constexpr uint32_t T_TEMP = 0, T_INPUT = 1, T_OUTPUT = 2, T_IMM32 = 4, T_SAMPLER = 6, T_RESOURCE = 7, T_CB = 8;

// One row of a signature chunk. The default type 3 is float; mask and used hold one bit per
// component, x in bit 0 up to w in bit 3.
struct SigElement {
    std::string name;
    uint32_t index = 0, sv = 0, type = 3, reg = 0, mask = 0, used = 0;
};

// State of one assembly run. Statements append to isgn, osgn and tokens; tokens leaves out the
// two-word program header, which Dxbc_Assemble puts in front once the length is known.
struct Asm {
    uint32_t programType = 0, major = 4, minor = 0;
    std::vector<SigElement> isgn, osgn;
    std::vector<uint32_t> tokens;
    std::string error;
    int line = 0;

    // Keeps the first message only, so an outer caller can add a general failure without hiding
    // the precise one from Operand. Returns false so that callers can fail in one return
    // statement.
    bool Fail(const std::string& what)
    {
        if (error.empty()) error = "line " + std::to_string(line) + ": " + what;
        return false;
    }
};

std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Splits at commas outside parentheses.
std::vector<std::string> SplitOperands(const std::string& s)
{
    std::vector<std::string> out;
    // The depth keeps l(1.0, 1.0, 1.0, 0.0) together as one operand.
    int depth = 0;
    std::string cur;
    for (char ch : s) {
        if (ch == '(') ++depth;
        if (ch == ')') --depth;
        if (ch == ',' && depth == 0) {
            out.push_back(Trim(cur));
            cur.clear();
        } else {
            cur += ch;
        }
    }
    // An empty last piece is dropped, so an empty string gives no operands. An empty piece between
    // two commas is kept and later fails in Operand as a bad register.
    if (!Trim(cur).empty()) out.push_back(Trim(cur));
    return out;
}

// Letters may come in any order: "zx" gives 4 | 1 = 5. An empty string succeeds with mask 0, which
// is what a bare "used=" relies on.
bool MaskOf(const std::string& letters, uint32_t* mask)
{
    *mask = 0;
    for (char ch : letters) {
        const char* p = std::strchr("xyzw", ch);
        // strchr also finds the terminating zero of "xyzw", so a zero character needs its own
        // test.
        if (!p || !ch) return false;
        *mask |= 1u << (p - "xyzw");
    }
    return true;
}

bool ParseUint(const std::string& s, uint32_t* v)
{
    if (s.empty()) return false;
    char* end = nullptr;
    // Base 0 takes decimal, 0x hexadecimal and octal after a leading 0, so "010" reads as 8. Text
    // left over after the number is an error.
    unsigned long x = std::strtoul(s.c_str(), &end, 0);
    if (*end) return false;
    *v = uint32_t(x);
    return true;
}

// The spelling decides the type: "1.0" becomes the float bits 0x3F800000, while "1" becomes the
// integer 1.
uint32_t ImmediateWord(const std::string& s, bool* ok)
{
    *ok = true;
    // Hexadecimal digits may include e, so the 0x prefix is checked too: 0x3e is the integer 62
    // and not a float with an exponent.
    if (s.find_first_of(".eE") != std::string::npos && s.rfind("0x", 0) != 0) {
        float f = std::strtof(s.c_str(), nullptr);
        uint32_t w;
        std::memcpy(&w, &f, 4);
        return w;
    }
    char* end = nullptr;
    // The wider type holds both -1 and 0xFFFFFFFF; the cast turns either into the same word.
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (*end) *ok = false;
    return uint32_t(v);
}

// Encodes one operand; `dst` picks a write mask over a swizzle.
bool Operand(Asm& a, std::string text, bool dst, std::vector<uint32_t>& out)
{
    uint32_t modifier = 0;
    // The minus is taken off before the bars, so -|r0.x| collects both bits (3), while |-r0.x|
    // fails as a bad register.
    if (!text.empty() && text[0] == '-') {
        modifier |= 1;
        text = Trim(text.substr(1));
    }
    if (text.size() >= 2 && text.front() == '|' && text.back() == '|') {
        modifier |= 2;
        text = Trim(text.substr(1, text.size() - 2));
    }

    if (text.rfind("l(", 0) == 0 && text.back() == ')') {
        std::vector<std::string> parts = SplitOperands(text.substr(2, text.size() - 3));
        if (parts.size() != 1 && parts.size() != 4) return a.Fail("immediate needs 1 or 4 values");
        // The low bits give the component count, 1 for a single value and 2 for four. l(1.0)
        // becomes 0x00004001 followed by 0x3F800000.
        out.push_back((parts.size() == 1 ? 1u : 2u) | T_IMM32 << 12);
        for (const std::string& p : parts) {
            bool ok;
            out.push_back(ImmediateWord(p, &ok));
            if (!ok) return a.Fail("bad immediate " + p);
        }
        return true;
    }

    // Register and its index (or indices).
    size_t i = 0;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    const std::string kind = text.substr(0, i);
    size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    uint32_t reg;
    if (!ParseUint(text.substr(i, j - i), &reg)) return a.Fail("bad register " + text);
    // Indices are written in the order read: cb0[3] gives buffer 0, then row 3.
    std::vector<uint32_t> indices = {reg};
    if (j < text.size() && text[j] == '[') {
        size_t close = text.find(']', j);
        if (close == std::string::npos) return a.Fail("missing ]");
        uint32_t second;
        if (!ParseUint(text.substr(j + 1, close - j - 1), &second)) return a.Fail("bad index " + text);
        indices.push_back(second);
        j = close + 1;
    }
    std::string suffix;
    if (j < text.size()) {
        if (text[j] != '.') return a.Fail("bad operand " + text);
        suffix = text.substr(j + 1);
    }

    uint32_t type;
    bool fourComponents = true;
    if (kind == "r") type = T_TEMP;
    else if (kind == "v") type = T_INPUT;
    else if (kind == "o") type = T_OUTPUT;
    else if (kind == "cb") type = T_CB;
    else if (kind == "t") type = T_RESOURCE;
    else if (kind == "s") { type = T_SAMPLER; fourComponents = false; }
    else return a.Fail("unknown register " + kind);
    // Rejects both cb0 without a row and r0[1], so the index count in the token matches what the
    // register type needs.
    if ((type == T_CB) != (indices.size() == 2)) return a.Fail("cb takes two indices, others one");

    // The type goes in from bit 12 and the number of indices from bit 20; the low twelve bits are
    // left for the component selection below. As a source, cb0[3].xyzw ends up as 0x00208E46, 0,
    // 3.
    uint32_t token = type << 12 | uint32_t(indices.size()) << 20;
    if (fourComponents) {
        token |= 2;  // four components
        if (dst) {
            // Without a suffix a destination writes all four components. Selection mode 0 means a
            // mask, so r0.xyz becomes 0x00100072.
            uint32_t mask = 0xF;
            if (!suffix.empty() && !MaskOf(suffix, &mask)) return a.Fail("bad mask ." + suffix);
            token |= 0u << 2 | mask << 4;
        } else if (suffix.size() == 1) {
            uint32_t mask;
            // MaskOf is called here only to check the letter, so that the pointer subtraction
            // below never sees a null. Mode 2 selects a single component: v0.y becomes 0x0010101A.
            if (!MaskOf(suffix, &mask)) return a.Fail("bad swizzle ." + suffix);
            token |= 2u << 2 | uint32_t(std::strchr("xyzw", suffix[0]) - "xyzw") << 4;
        } else {
            std::string sw = suffix.empty() ? "xyzw" : suffix;
            // Short swizzles are filled up with their last letter, so .xy reads as .xyyy. Each
            // letter then takes two bits, x lowest, which makes .xyzw 0xE4.
            if (sw.size() > 4) return a.Fail("bad swizzle ." + sw);
            while (sw.size() < 4) sw += sw.back();
            uint32_t bits = 0;
            for (int k = 0; k < 4; ++k) {
                const char* p = std::strchr("xyzw", sw[size_t(k)]);
                if (!p || !sw[size_t(k)]) return a.Fail("bad swizzle ." + sw);
                bits |= uint32_t(p - "xyzw") << (2 * k);
            }
            token |= 1u << 2 | bits << 4;
        }
    } else if (!suffix.empty()) {
        return a.Fail("s# takes no components");
    }
    // Bit 31 announces an extended token, which has to stand between the operand token and its
    // indices. Its modifier starts at bit 6: 0x41 negates, 0x81 takes the absolute value and 0xC1
    // does both.
    if (modifier) token |= 0x80000000u;
    out.push_back(token);
    if (modifier) out.push_back(1u | modifier << 6);
    out.insert(out.end(), indices.begin(), indices.end());
    return true;
}

// Writes one instruction. The length from bit 24 counts the opcode word itself, so dcl_temps 1
// becomes 0x02000068, 1. A reader steps from one instruction to the next by this length, so the
// body must be complete before the call.
void Emit(Asm& a, uint32_t opcode, uint32_t control, const std::vector<uint32_t>& body)
{
    a.tokens.push_back(opcode | control | uint32_t(body.size() + 1) << 24);
    a.tokens.insert(a.tokens.end(), body.begin(), body.end());
}

// Reads one .isgn or .osgn line. The stream has already passed the directive word, so the name
// comes first. Elements are stored in the order of the text, which is also their order in the
// chunk.
bool Signature(Asm& a, std::istringstream& in, bool input)
{
    SigElement e;
    std::string index, reg, mask, opt;
    if (!(in >> e.name >> index >> reg >> mask)) return a.Fail("signature needs NAME INDEX REG MASK");
    if (!ParseUint(index, &e.index) || reg.size() < 2 || !ParseUint(reg.substr(1), &e.reg) || !MaskOf(mask, &e.mask))
        return a.Fail("bad signature element");
    // The default is set before the options are read so that used= can override it. "used=" with
    // no letters marks an input that the shader declares but does not read.
    e.used = input ? e.mask : 0;
    while (in >> opt) {
        if (opt.rfind("used=", 0) == 0) {
            if (!MaskOf(opt.substr(5), &e.used)) return a.Fail("bad used mask");
        } else if (opt.rfind("sv=", 0) == 0) {
            if (!ParseUint(opt.substr(3), &e.sv)) return a.Fail("bad sv");
        } else if (opt == "type=float") e.type = 3;
        else if (opt == "type=uint") e.type = 1;
        else if (opt == "type=sint") e.type = 2;
        else return a.Fail("unknown signature option " + opt);
    }
    (input ? a.isgn : a.osgn).push_back(e);
    return true;
}

// Handles one line without comments: signature elements go to isgn or osgn, everything else to
// tokens in text order. Directives and declarations are tried first; what remains is looked up as
// an instruction. False means that a.error is set.
bool Statement(Asm& a, const std::string& raw)
{
    std::string s = Trim(raw);
    if (s.empty()) return true;
    std::istringstream in(s);
    std::string word;
    in >> word;
    // The text was trimmed, so the word starts at position 0 and its length is where the rest
    // begins.
    std::string rest = Trim(s.substr(word.size()));

    if (word == ".isgn" || word == ".osgn") return Signature(a, in, word == ".isgn");
    // Raw words skip Emit and get no length of their own, but they still count in the program
    // length.
    if (word == ".token") {
        std::string t;
        while (in >> t) {
            uint32_t v;
            if (!ParseUint(t, &v)) return a.Fail("bad token " + t);
            a.tokens.push_back(v);
        }
        return true;
    }
    if (word == "dcl_globalFlags") {
        Emit(a, OP_DCL_GLOBAL_FLAGS, rest == "refactoringAllowed" ? 1u << 11 : 0, {});
        return true;
    }
    if (word == "dcl_temps") {
        uint32_t n;
        if (!ParseUint(rest, &n)) return a.Fail("dcl_temps needs a count");
        Emit(a, OP_DCL_TEMPS, 0, {n});
        return true;
    }
    if (word == "dcl_constantbuffer") {
        std::vector<std::string> ops = SplitOperands(rest);
        if (ops.empty()) return a.Fail("dcl_constantbuffer needs cb#[size]");
        std::vector<uint32_t> body;
        // The operand is encoded as a source. For a declaration the second index is the size in
        // rows: cb0[4] gives 0x04000059, 0x00208E46, 0, 4.
        if (!Operand(a, ops[0], false, body)) return false;
        uint32_t dynamic = ops.size() > 1 && ops[1] == "dynamicIndexed" ? 1u << 11 : 0;
        Emit(a, OP_DCL_CONSTANT_BUFFER, dynamic, body);
        return true;
    }
    if (word == "dcl_sampler") {
        std::vector<std::string> ops = SplitOperands(rest);
        std::vector<uint32_t> body;
        // If Operand has failed, its message came first and stays; this one shows only when no
        // operand is given. Text after the register, such as mode_default, is not encoded.
        if (ops.empty() || !Operand(a, ops[0], false, body)) return a.Fail("dcl_sampler needs s#");
        Emit(a, OP_DCL_SAMPLER, 0, body);
        return true;
    }
    if (word == "dcl_resource_texture2d") {
        // The list of types is skipped, not read; the return type word is fixed below.
        size_t close = rest.find(')');
        if (rest.empty() || rest[0] != '(' || close == std::string::npos) return a.Fail("dcl_resource needs (types) t#");
        std::vector<uint32_t> body;
        if (!Operand(a, Trim(rest.substr(close + 1)), false, body)) return false;
        // Operand filled in a default swizzle. Clearing the low twelve bits leaves type and index
        // count, so t0 becomes 0x00107000.
        body[0] &= ~0xFFFu;  // resource declarations carry no components
        body.push_back(0x5555);  // float in each of the four components
        // The 3 from bit 11 is the 2D texture dimension, which gives the opcode word 0x04001858.
        Emit(a, OP_DCL_RESOURCE, 3u << 11, body);
        return true;
    }
    if (word == "dcl_input" || word == "dcl_output" || word == "dcl_output_siv" || word == "dcl_input_ps") {
        uint32_t interpolation = 0;
        if (word == "dcl_input_ps") {
            // The longer mode must be tested first, since "linear" is a prefix of it; otherwise
            // "noperspective" would be left in front of the register and fail to parse.
            if (rest.rfind("linear noperspective", 0) == 0) { interpolation = 4; rest = Trim(rest.substr(20)); }
            else if (rest.rfind("linear", 0) == 0) { interpolation = 2; rest = Trim(rest.substr(6)); }
            else if (rest.rfind("constant", 0) == 0) { interpolation = 1; rest = Trim(rest.substr(8)); }
            else return a.Fail("dcl_input_ps needs an interpolation mode");
        }
        std::vector<std::string> ops = SplitOperands(rest);
        std::vector<uint32_t> body;
        // Declared registers carry a write mask even for inputs, hence the destination form.
        // dcl_input_ps linear v1.xyzw becomes 0x03001062, 0x001010F2, 1.
        if (ops.empty() || !Operand(a, ops[0], true, body)) return a.Fail(word + " needs a register");
        uint32_t op = word == "dcl_input" ? OP_DCL_INPUT
                      : word == "dcl_output" ? OP_DCL_OUTPUT
                      : word == "dcl_input_ps" ? OP_DCL_INPUT_PS
                                               : OP_DCL_OUTPUT_SIV;
        if (op == OP_DCL_OUTPUT_SIV) {
            if (ops.size() < 2 || ops[1] != "position") return a.Fail("dcl_output_siv takes position");
            // The system value follows the register; 1 is position, the same number as sv=1 in the
            // signature.
            body.push_back(1);
        }
        Emit(a, op, interpolation << 11, body);
        return true;
    }

    // Instructions: name[_sat] or a test suffix.
    uint32_t control = 0;
    std::string name = word;
    // The suffix is removed before the lookup, so each instruction needs only one table entry. The
    // length test keeps the start position of the compare from wrapping below zero.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "_sat") == 0) {
        control |= 1u << 13;
        name.resize(name.size() - 4);
    }
    // Both forms share one opcode; bit 18 set means discard on nonzero, clear means on zero.
    if (name == "discard_nz") { name = "discard"; control |= 1u << 18; }
    else if (name == "discard_z") name = "discard";
    auto it = kOpcodes.find(name);
    if (it == kOpcodes.end()) return a.Fail("unknown instruction " + word);
    std::vector<std::string> ops = SplitOperands(rest);
    std::vector<uint32_t> body;
    // These two have no destination, so their first operand must be encoded as a source: r0.x is
    // then a selected component and not a write mask.
    const bool hasDst = name != "ret" && name != "discard";
    for (size_t k = 0; k < ops.size(); ++k)
        if (!Operand(a, ops[k], hasDst && k == 0, body)) return false;
    Emit(a, it->second, control, body);
    return true;
}

// Builds the data of ISGN or OSGN: a count, the offset 8 of the first element, 24 bytes per
// element, then the names. Offsets count from the start of this data. With POSITION and COLOR the
// names start at 8 + 2 × 24 = 56, COLOR lies at 56 + 9 = 65, and the 71 bytes are padded to 72.
std::vector<uint8_t> SignatureChunk(const std::vector<SigElement>& elems)
{
    std::vector<uint32_t> words = {uint32_t(elems.size()), 8};
    std::string names;
    const uint32_t namesAt = 8 + 24 * uint32_t(elems.size());
    for (const SigElement& e : elems) {
        words.push_back(namesAt + uint32_t(names.size()));
        names += e.name;
        names += '\0';
        words.insert(words.end(), {e.index, e.sv, e.type, e.reg, e.mask | e.used << 8});
    }
    std::vector<uint8_t> out(words.size() * 4);
    std::memcpy(out.data(), words.data(), out.size());
    out.insert(out.end(), names.begin(), names.end());
    while (out.size() % 4) out.push_back(0xAB);  // fxc pads names with 0xAB
    return out;
}

// Overwrites four bytes that must already exist; the vector is not grown. The word is copied in
// host order, which fits the little-endian container on a little-endian machine.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(v.data() + at, &x, 4); }

} // namespace

// Hashes what follows the 4-byte tag and the 16-byte digest, so the stored digest does not affect
// the result. Unlike plain MD5, the bit count opens the last block and a second length word closes
// it.
void Dxbc_Checksum(const uint8_t* container, size_t size, uint32_t out[4])
{
    const uint8_t* data = container + 20;
    const uint32_t n = size > 20 ? uint32_t(size - 20) : 0;
    const uint32_t bits = n * 8;
    const uint32_t full = n & ~63u, last = n - full;

    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data, full);
    uint8_t pad[64] = {0x80};
    const uint32_t tail = (bits >> 2) | 1;
    // From 56 bytes on, the two length words and the 0x80 byte no longer fit, so the data is
    // padded to a full block and the lengths get another one.
    if (last >= 56) {
        MD5_Update(&ctx, data + full, last);
        MD5_Update(&ctx, pad, 64 - last);
        uint32_t block[16] = {bits};
        block[15] = tail;
        MD5_Update(&ctx, block, 64);
    } else {
        // Fills exactly one block: 4 + last + (64 - last - 8) + 4 = 64. A 100-byte container has
        // 80 hashed bytes: 64 went in above, 16 remain, the padding is 40, bits is 640 and tail is
        // 161.
        MD5_Update(&ctx, &bits, 4);
        if (last) MD5_Update(&ctx, data + full, last);
        MD5_Update(&ctx, pad, 64 - last - 8);
        MD5_Update(&ctx, &tail, 4);
    }
    // Every update above ends on a block boundary: the state is the result.
    out[0] = ctx.A;
    out[1] = ctx.B;
    out[2] = ctx.C;
    out[3] = ctx.D;
}

// Must run after the last change to the container. Anything shorter than the 32-byte header is
// left as it is.
void Dxbc_FixChecksum(std::vector<uint8_t>& c)
{
    if (c.size() < 32) return;
    uint32_t sum[4];
    Dxbc_Checksum(c.data(), c.size(), sum);
    std::memcpy(c.data() + 4, sum, 16);
}

// Walks the offset table at byte 32 and returns the first chunk with the tag. *size is written
// only on a match and is the length the chunk itself states.
long Dxbc_FindChunk(const std::vector<uint8_t>& c, const char tag[4], uint32_t* size)
{
    if (c.size() < 32) return -1;
    uint32_t count;
    std::memcpy(&count, c.data() + 28, 4);
    // The 64-bit sums cannot wrap, so a huge count or offset in a damaged container ends the
    // search with -1 instead of a read past the end.
    for (uint32_t i = 0; i < count && 32 + 4 * uint64_t(i) + 4 <= c.size(); ++i) {
        uint32_t at;
        std::memcpy(&at, c.data() + 32 + 4 * i, 4);
        if (uint64_t(at) + 8 > c.size()) return -1;
        if (std::memcmp(c.data() + at, tag, 4) == 0) {
            std::memcpy(size, c.data() + at + 4, 4);
            return long(at) + 8;
        }
    }
    return -1;
}

// Collects all statements first, then lays out the container, because lengths and offsets depend
// on the finished parts. On failure the container is left untouched; error may be null.
bool Dxbc_Assemble(const std::string& text, std::vector<uint8_t>* container, std::string* error)
{
    Asm a;
    std::istringstream lines(text);
    std::string line;
    bool haveVersion = false;
    while (std::getline(lines, line)) {
        // Blank and comment lines count too, so messages give the line of the text as written.
        ++a.line;
        size_t c = line.find(';');
        if (c != std::string::npos) line.resize(c);
        c = line.find("//");
        if (c != std::string::npos) line.resize(c);
        line = Trim(line);
        if (line.empty()) continue;
        if (!haveVersion) {
            // compare returns nonzero on a difference, so this accepts exactly vs_ or ps_, a
            // digit, an underscore and a digit.
            if (line.size() != 6 || (line.compare(0, 3, "vs_") && line.compare(0, 3, "ps_")) || line[4] != '_'
                || !std::isdigit(static_cast<unsigned char>(line[3])) || !std::isdigit(static_cast<unsigned char>(line[5]))) {
                a.Fail("expected vs_M_m or ps_M_m first");
                break;
            }
            a.programType = line[0] == 'v' ? 1 : 0;
            a.major = uint32_t(line[3] - '0');
            a.minor = uint32_t(line[5] - '0');
            haveVersion = true;
            continue;
        }
        if (!Statement(a, line)) break;
    }
    if (!haveVersion && a.error.empty()) a.Fail("no shader version");
    if (!a.error.empty()) {
        if (error) *error = a.error;
        return false;
    }

    // The version word for vs_4_0 is 0x00010040. The length that follows is in words and includes
    // these two.
    std::vector<uint32_t> program = {a.programType << 16 | a.major << 4 | a.minor, uint32_t(a.tokens.size() + 2)};
    program.insert(program.end(), a.tokens.begin(), a.tokens.end());
    std::vector<uint8_t> code(program.size() * 4);
    std::memcpy(code.data(), program.data(), code.size());

    struct Chunk { const char* tag; std::vector<uint8_t> data; };
    std::vector<Chunk> chunks = {{"ISGN", SignatureChunk(a.isgn)},
                                 {"OSGN", SignatureChunk(a.osgn)},
                                 {a.major >= 5 ? "SHEX" : "SHDR", code}};
    // 32 fixed bytes plus one offset per chunk: with three chunks the first one starts at byte 44.
    const uint32_t headerBytes = 32 + 4 * uint32_t(chunks.size());
    std::vector<uint8_t>& out = *container;
    out.assign(headerBytes, 0);
    std::memcpy(out.data(), "DXBC", 4);
    Put32(out, 20, 1);
    Put32(out, 28, uint32_t(chunks.size()));
    for (size_t i = 0; i < chunks.size(); ++i) {
        // The offset is taken before the vector grows, so it points at the chunk's tag and not at
        // its data.
        Put32(out, 32 + 4 * i, uint32_t(out.size()));
        size_t at = out.size();
        out.resize(at + 8);
        std::memcpy(out.data() + at, chunks[i].tag, 4);
        Put32(out, at + 4, uint32_t(chunks[i].data.size()));
        out.insert(out.end(), chunks[i].data.begin(), chunks[i].data.end());
    }
    // The total is known only after the last chunk, and it lies within the hashed bytes, so it has
    // to be written before the checksum.
    Put32(out, 24, uint32_t(out.size()));
    Dxbc_FixChecksum(out);
    return true;
}

// Does not end the process: callers recognise a failure by the empty result.
std::vector<uint8_t> Dxbc_AssembleOrDie(const std::string& text)
{
    std::vector<uint8_t> out;
    std::string error;
    if (!Dxbc_Assemble(text, &out, &error)) {
        std::fprintf(stderr, "DXBC assembly failed: %s\n", error.c_str());
        out.clear();
    }
    return out;
}

// The vertex stages' shared body: the position, a row vector, times the
// row-major matrix in cb0 (p.x × row 0 + p.y × row 1 + p.z × row 2 + row 3),
// and the colour passed on.
#define DXBC_TRANSFORM_POSITION                         \
    "mul r0.xyzw, v0.yyyy, cb0[1].xyzw\n"               \
    "mad r0.xyzw, v0.xxxx, cb0[0].xyzw, r0.xyzw\n"      \
    "mad r0.xyzw, v0.zzzz, cb0[2].xyzw, r0.xyzw\n"      \
    "add o0.xyzw, r0.xyzw, cb0[3].xyzw\n"               \
    "mov o1.xyzw, v1.xyzw\n"

// The literals join into one text, so the part before the macro must end with a line break, or two
// statements would run together.
const char* const kDxbcMatrixVS = R"(vs_4_0
.isgn POSITION 0 v0 xyz
.isgn COLOR 0 v1 xyzw
.osgn SV_Position 0 o0 xyzw sv=1
.osgn COLOR 0 o1 xyzw
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[4], immediateIndexed
dcl_input v0.xyz
dcl_input v1.xyzw
dcl_output_siv o0.xyzw, position
dcl_output o1.xyzw
dcl_temps 1
)" DXBC_TRANSFORM_POSITION R"(ret
)";

// The outputs o0 to o2 match the inputs v0 to v2 of the pixel shaders that read TEXCOORD.
const char* const kDxbcTexcoordVS = R"(vs_4_0
.isgn POSITION 0 v0 xyz
.isgn COLOR 0 v1 xyzw
.isgn TEXCOORD 0 v2 xy
.osgn SV_Position 0 o0 xyzw sv=1
.osgn COLOR 0 o1 xyzw
.osgn TEXCOORD 0 o2 xy
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[4], immediateIndexed
dcl_input v0.xyz
dcl_input v1.xyzw
dcl_input v2.xy
dcl_output_siv o0.xyzw, position
dcl_output o1.xyzw
dcl_output o2.xy
dcl_temps 1
)" DXBC_TRANSFORM_POSITION R"(mov o2.xy, v2.xyxx
ret
)";

// The position is not read but stays in the signature, so that colour and texture coordinate keep
// registers 1 and 2 as in the vertex outputs.
const char* const kDxbcColourTexturePS = R"(ps_4_0
.isgn SV_Position 0 v0 xyzw sv=1 used=
.isgn COLOR 0 v1 xyzw
.isgn TEXCOORD 0 v2 xy
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_sampler s0, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps linear v1.xyzw
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 1
sample r0.xyzw, v2.xyxx, t0.xyzw, s0
mul o0.xyzw, r0.xyzw, v1.xyzw
ret
)";

// Neither input is read, so both have an empty used mask and no dcl_input_ps; the signature still
// matches the outputs of kDxbcMatrixVS.
const char* const kDxbcUniformColourPS = R"(ps_4_0
.isgn SV_Position 0 v0 xyzw sv=1 used=
.isgn COLOR 0 v1 xyzw used=
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[1], immediateIndexed
dcl_output o0.xyzw
mov o0.xyzw, cb0[0].xyzw
ret
)";

const char* const kDxbcColourPS = R"(ps_4_0
.isgn SV_Position 0 v0 xyzw sv=1 used=
.isgn COLOR 0 v1 xyzw
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_input_ps linear v1.xyzw
dcl_output o0.xyzw
mov o0.xyzw, v1.xyzw
ret
)";

// Uses neither r# nor cb#, so it declares no temporaries and no constant buffer.
const char* const kDxbcClipPassVS = R"(vs_4_0
.isgn POSITION 0 v0 xyz
.isgn COLOR 0 v1 xyzw
.isgn TEXCOORD 0 v2 xy
.osgn SV_Position 0 o0 xyzw sv=1
.osgn COLOR 0 o1 xyzw
.osgn TEXCOORD 0 o2 xy
dcl_globalFlags refactoringAllowed
dcl_input v0.xyz
dcl_input v1.xyzw
dcl_input v2.xy
dcl_output_siv o0.xyzw, position
dcl_output o1.xyzw
dcl_output o2.xy
mov o0.xyz, v0.xyzx
mov o0.w, l(1.0)
mov o1.xyzw, v1.xyzw
mov o2.xy, v2.xyxx
ret
)";

// A sample of (0.2, 0.4, 0.6, 0.5) inverts to (0.8, 0.6, 0.4) and leaves as (0.4, 0.3, 0.2, 0.5).
// The mask on the add keeps alpha intact for the last two steps.
const char* const kDxbcInvertPS = R"(ps_4_0
.isgn SV_Position 0 v0 xyzw sv=1 used=
.isgn COLOR 0 v1 xyzw used=
.isgn TEXCOORD 0 v2 xy
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_sampler s0, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 1
sample r0.xyzw, v2.xyxx, t0.xyzw, s0
add r0.xyz, -r0.xyzx, l(1.0, 1.0, 1.0, 0.0)
mul o0.xyz, r0.xyzx, r0.wwww
mov o0.w, r0.w
ret
)";
