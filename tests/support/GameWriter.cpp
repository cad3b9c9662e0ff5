/*
 * Builds a complete game file in memory from what the Add and Set methods have gathered. Build
 * makes each chunk as a Body, which is bytes plus a list of places that need a file offset, and
 * replaces bodies set by the caller. The string chunk is made after those, since they add strings
 * as they are written. Only when the order and sizes of the chunks are settled are the fixes
 * turned into offsets and the bytes joined.
 */
#include "tests/support/GameWriter.h"
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Operand size in bytes, indexed by the four type bits at bit 16 of an instruction. Build divides
// it by 4 to step over operand words.
const uint8_t kOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

// A chunk body under construction, with the places that hold file offsets
// which are known only once every chunk has its place.
struct Body {
    // The kind says what a fix's value means: an index into the strings, an offset in a chunk
    // body, or an offset in the CODE body.
    enum Kind { StringChars, Local, CodeAbsolute };
    // Local fixes with a chunk tag point into that chunk's body.
    struct Fix { size_t at; Kind kind; uint32_t value; std::string chunk = {}; };
    std::vector<uint8_t> bytes;
    std::vector<Fix> fixes;
    CGameWriter* writer = nullptr;

    size_t size() const { return bytes.size(); }
    void u32(uint32_t v) { uint8_t b[4]; std::memcpy(b, &v, 4); bytes.insert(bytes.end(), b, b + 4); }
    void s32(int32_t v) { u32((uint32_t)v); }
    void u16(uint16_t v) { uint8_t b[2]; std::memcpy(b, &v, 2); bytes.insert(bytes.end(), b, b + 2); }
    void f32(float v) { uint32_t w; std::memcpy(&w, &v, 4); u32(w); }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void pad4() { while (bytes.size() % 4) bytes.push_back(0); }
    // Stores the string's index and leaves a zero word. The string must be added before Build
    // makes STRG, because the record offsets are sized from the strings known then.
    void str(const std::string& text) { fixes.push_back({size(), StringChars, writer->AddString(text)}); u32(0); }
    // An empty text becomes a plain 0 and adds no string, whereas str would add an empty one.
    void strOrNone(const std::string& text) { if (text.empty()) u32(0); else str(text); }
    void local(uint32_t offsetInBody) { fixes.push_back({size(), Local, offsetInBody}); u32(0); }
    void code(uint32_t offsetInCode) { fixes.push_back({size(), CodeAbsolute, offsetInCode}); u32(0); }
    // Overwrites four bytes in place without growing the body, so at + 4 must not exceed size().
    void put32(size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    uint32_t get32(size_t at) const { uint32_t v; std::memcpy(&v, bytes.data() + at, 4); return v; }
};

Body Empty(CGameWriter* w, size_t zeroWords)
{
    Body b;
    b.writer = w;
    b.zeros(4 * zeroWords);
    return b;
}

} // namespace

// For example, Op(0x45, 2, 5, 3) gives 0x45520003: type2 lands above type1. Both types are cut to
// four bits and low16 to sixteen.
uint32_t CGameWriter::Op(uint32_t opcode, uint32_t type1, uint32_t type2, uint32_t low16)
{
    return (opcode << 24) | ((type2 & 0xF) << 20) | ((type1 & 0xF) << 16) | (low16 & 0xFFFF);
}

// Maps only the low five bits of the top byte; the upper three and the low 24 bits are kept,
// except where a comparison gives up its kind. So 0x45520003 becomes 0x41520003. Opcodes 1 to 4
// throw.
uint32_t GameWriter_ToOldWord(uint32_t w)
{
    uint32_t byte = w >> 24;
    uint32_t op = byte & 0x1F;
    uint32_t old;
    switch (op) {
    case 0: old = 0; break;
    // Kind 3 in bits 8 to 11 turns 0x15000300 into 0x13000000.
    case 21: old = 0x10 + ((w >> 8) & 0xF); w &= ~0xFF00u; break;   // set: the comparison kind is the opcode
    case 30: old = 31; break;                                     // popz: any opcode-31 word but 0xFF
    case 31: old = 31; break;
    default:
        // 5 to 20 become 1 to 16 and 22 to 29 become 23 to 30, which leaves 17 to 22 for
        // comparison kinds 1 to 6.
        if (op >= 5 && op <= 20) old = op - 4;
        else if (op >= 22 && op <= 29) old = op + 1;
        else throw std::runtime_error("instruction has no old form");
    }
    return ((byte & 0xE0) | old) << 24 | (w & 0x00FFFFFFu);
}

CGameWriter::CGameWriter(int bytecodeVersion) : version(bytecodeVersion) {}

// Equal texts share one index. Indices do not change afterwards, so fixes can hold them until the
// string offsets are known.
uint32_t CGameWriter::AddString(const std::string& text)
{
    auto it = stringIndex_.find(text);
    if (it != stringIndex_.end()) return it->second;
    uint32_t index = (uint32_t)strings_.size();
    strings_.push_back(text);
    stringIndex_[text] = index;
    return index;
}

int CGameWriter::AddCode(const GameWriterCode& code)
{
    code_.push_back(code);
    return (int)code_.size() - 1;
}

int CGameWriter::AddScript(const std::string& name, int codeIndex)
{
    scripts_.push_back({name, codeIndex, false});
    return (int)scripts_.size() - 1;
}

// Takes up an index like a real script, but Build writes no record for it and leaves its list
// offset 0.
int CGameWriter::AddEmptyScript()
{
    scripts_.push_back({"", -1, true});
    return (int)scripts_.size() - 1;
}

void CGameWriter::SetChunkWithFixes(const std::string& tag, std::vector<uint8_t> body, std::vector<ChunkFix> fixes)
{
    SetChunk(tag, std::move(body));
    // This has to follow SetChunk, which drops the fixes stored for the tag.
    replacedFixes_[tag] = std::move(fixes);
}

// A later body for the same tag replaces the earlier one but keeps its place in the order. Setting
// a chunk also undoes an earlier RemoveChunk, and fixes made for the old body are dropped as they
// would point into the wrong bytes.
void CGameWriter::SetChunk(const std::string& tag, std::vector<uint8_t> body)
{
    replacedFixes_.erase(tag);
    replaced_[tag] = std::move(body);
    removed_.erase(std::remove(removed_.begin(), removed_.end(), tag), removed_.end());
    if (std::find(extraOrder_.begin(), extraOrder_.end(), tag) == extraOrder_.end()) extraOrder_.push_back(tag);
}

// Takes effect in Build after the strings are gathered, so strings the removed chunk named stay in
// STRG.
void CGameWriter::RemoveChunk(const std::string& tag) { removed_.push_back(tag); }

// Builds the whole file and finds the chunk by its recorded offset: four bytes of tag, four of
// length, then the body. A tag that was not written makes at() throw.
WrittenChunk GameWriter_BuildChunk(CGameWriter& writer, const std::string& tag)
{
    WrittenChunk c;
    c.image = writer.Build();
    const size_t at = writer.chunkOffsets.at(tag);
    c.body = at + 8;
    std::memcpy(&c.length, c.image.data() + at + 4, 4);
    return c;
}

// Strings added during a build stay in the writer, so a further call finds them again under the
// same indices.
std::vector<uint8_t> CGameWriter::Build()
{
    const bool newFormat = version >= 15;
    std::vector<std::pair<std::string, Body>> chunks;
    auto add = [&](const std::string& tag, Body body) { chunks.emplace_back(tag, std::move(body)); };

    // GEN8.
    {
        Body b;
        b.writer = this;
        // The version goes in the second byte: version 17 with a flag of 1 gives 0x1101.
        b.u32(header.debugFlag | ((uint32_t)version << 8));
        b.u32(0);
        b.strOrNone(header.name);
        b.s32(header.lastInstanceId);
        b.s32(header.secondId);
        b.s32(header.gameId);
        b.zeros(16);
        b.strOrNone(header.projectName);
        // The room list moves towards the end as versions add fields before it, so each branch
        // below writes it exactly once, at the place its version has it.
        auto roomOrder = [&]() {
            b.u32((uint32_t)header.roomOrder.size());
            for (int32_t r : header.roomOrder) b.s32(r);
        };
        if (version <= 7) {
            roomOrder();
        } else {
            // 44 bytes are written by now, so 16 zeros put the width at offset 60. The subtraction
            // is unsigned, so fields added above must not pass 60.
            b.zeros(60 - b.size());
            b.s32(header.width);
            b.s32(header.height);
            b.u32(header.flags);
            // The three words above end at 72, which makes this 28 zeros.
            b.zeros(100 - b.size());
            if (version <= 9) {
                roomOrder();
            } else {
                b.strOrNone(header.displayName);
                if (version == 10) {
                    roomOrder();
                } else {
                    b.zeros(8);
                    if (version == 11) {
                        roomOrder();
                    } else {
                        // The 64-bit mask is written low word first.
                        b.u32((uint32_t)header.featureMask);
                        b.u32((uint32_t)(header.featureMask >> 32));
                        if (version == 12) { roomOrder(); }
                        else {
                            b.u32(0);
                            if (version == 13) roomOrder();
                            else {
                                b.s32(header.debuggerPort);
                                roomOrder();
                                b.zeros(40);
                                b.f32(header.frameRate);
                            }
                        }
                    }
                }
            }
        }
        b.zeros(16);
        add("GEN8", std::move(b));
    }

    if (options.write) {
        Body b;
        b.writer = this;
        b.s32(options.olderForm ? 1 : -1);
        b.u32(options.formVersion);
        b.u32((uint32_t)options.bits);
        b.u32((uint32_t)(options.bits >> 32));
        b.u32(0);
        b.u32(options.windowColour);
        b.zeros(36);
        b.u32((uint32_t)options.constants.size());
        for (const auto& c : options.constants) { b.str(c.first); b.str(c.second); }
        add("OPTN", std::move(b));
    }

    {
        Body b;
        b.writer = this;
        b.u32(1);
        b.u32((uint32_t)languages.entries.size());
        b.u32((uint32_t)languages.names.size());
        for (const auto& n : languages.names) b.str(n);
        for (const auto& e : languages.entries) {
            b.str(e.key);
            b.str(e.text);
            // Each entry must have one text per language name, since no count is stored with it.
            // Missing texts fall back to the entry's own text.
            for (size_t i = 0; i < languages.names.size(); ++i) b.str(i < e.texts.size() ? e.texts[i] : e.text);
        }
        add("LANG", std::move(b));
    }

    // A single zero word reads as a count of 0. A body given through SetChunk later takes over the
    // same position.
    for (const char* t : {"EXTN", "SOND", "AGRP", "SPRT", "BGND", "PATH"}) add(t, Empty(this, 1));

    {
        Body b;
        b.writer = this;
        b.u32((uint32_t)scripts_.size());
        size_t list = b.size();
        b.zeros(4 * scripts_.size());
        for (size_t i = 0; i < scripts_.size(); ++i) {
            if (scripts_[i].empty) continue;
            // The slot gets the offset of the record about to be written, so the fix must be
            // recorded before the name.
            b.fixes.push_back({list + 4 * i, Body::Local, (uint32_t)b.size()});
            b.str(scripts_[i].name);
            b.s32(scripts_[i].code);
        }
        add("SCPT", std::move(b));
    }
    {
        Body b;
        b.writer = this;
        b.u32((uint32_t)glob_.size());
        for (int c : glob_) b.s32(c);
        add("GLOB", std::move(b));
    }
    for (const char* t : {"SHDR", "FONT", "TMLN", "OBJT", "ACRV"}) add(t, Empty(this, 1));
    add("SEQN", Empty(this, 2));
    add("TAGS", Empty(this, 2));
    add("ROOM", Empty(this, 1));
    add("DAFL", Empty(this, 0));
    {
        Body b;
        b.writer = this;
        b.u32(1);
        b.u32((uint32_t)embi_.size());
        size_t table = b.size();
        b.zeros(8 * embi_.size());
        // The table holds a name and a data offset for each item, and the data follows it. Padding
        // makes a 5-byte item take 8, so the next starts on a multiple of 4.
        for (size_t i = 0; i < embi_.size(); ++i) {
            b.fixes.push_back({table + 8 * i, Body::StringChars, AddString(embi_[i].first)});
            b.fixes.push_back({table + 8 * i + 4, Body::Local, (uint32_t)b.size()});
            b.bytes.insert(b.bytes.end(), embi_[i].second.begin(), embi_[i].second.end());
            b.pad4();
        }
        add("EMBI", std::move(b));
    }
    add("TPAG", Empty(this, 1));
    add("TGIN", Empty(this, 2));

    // CODE, with the reference chains of VARI and FUNC threaded through it.
    std::vector<std::string> varOrder, funcOrder;
    // The maps sort by name, so varOrder and funcOrder keep the order of first use, in which the
    // tables are written.
    std::map<std::string, std::vector<uint32_t>> varUses, funcUses;   // instruction offsets in the CODE body
    uint32_t maxLocals = 0;
    {
        Body b;
        b.writer = this;
        const uint32_t count = (uint32_t)code_.size();
        b.u32(count);
        b.zeros(4 * count);
        std::vector<uint32_t> block(count, 0), blockLength(count, 0);
        std::vector<std::vector<uint32_t>> words(count);
        for (uint32_t i = 0; i < count; ++i) {
            const GameWriterCode& c = code_[i];
            maxLocals = std::max<uint32_t>(maxLocals, c.locals);
            // A sharing entry brings no words of its own and must name an earlier entry. The old
            // format has no room for this, as its bytecode directly follows each record.
            if (c.sharedWith >= 0) {
                if (!newFormat || c.sharedWith >= (int)i) throw std::runtime_error("bad shared bytecode");
                continue;
            }
            words[i] = c.words;
            if (!newFormat) {
                // Operand words are data and must be skipped, not converted. Bit 30 marks an
                // instruction with an operand: with type 0 that is 8 bytes, so k moves on by 3.
                for (size_t k = 0; k < words[i].size();) {
                    uint32_t w = words[i][k];
                    words[i][k] = GameWriter_ToOldWord(w);
                    k += 1 + ((w & 0x40000000u) ? kOperandSize[(w >> 16) & 0xF] / 4 : 0);
                }
            }
            blockLength[i] = 4 * (uint32_t)words[i].size();
        }
        if (newFormat) {
            uint32_t entries = (uint32_t)b.size();
            // Records of 20 bytes come first, then the bytecode of all entries. With two entries
            // the records are at 12 and 32 and the bytecode starts at 52, so block offsets are
            // known before any record is written.
            uint32_t at = entries + 20 * count;
            for (uint32_t i = 0; i < count; ++i)
                if (code_[i].sharedWith < 0) { block[i] = at; at += blockLength[i]; }
            for (uint32_t i = 0; i < count; ++i) {
                const GameWriterCode& c = code_[i];
                uint32_t owner = c.sharedWith >= 0 ? (uint32_t)c.sharedWith : i;
                uint32_t rec = (uint32_t)b.size();
                b.fixes.push_back({4 + 4 * (size_t)i, Body::Local, rec});
                b.strOrNone(c.name);
                b.u32(blockLength[owner]);
                b.u16(c.locals);
                b.u16(c.arguments);
                // This offset counts from its own word, 12 bytes into the record, and so needs no
                // fix. For a record at 12 and bytecode at 52 it is 52 - 24 = 28.
                b.s32((int32_t)block[owner] - (int32_t)(rec + 12));
                b.u32(c.sharedWith >= 0 ? c.start : 0);
            }
            for (uint32_t i = 0; i < count; ++i)
                for (uint32_t w : words[i]) b.u32(w);
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                const GameWriterCode& c = code_[i];
                b.fixes.push_back({4 + 4 * (size_t)i, Body::Local, (uint32_t)b.size()});
                b.strOrNone(c.name);
                b.u32(blockLength[i]);
                // In the old format the bytecode starts 8 bytes after the record, behind name and
                // length.
                block[i] = (uint32_t)b.size();
                for (uint32_t w : words[i]) b.u32(w);
            }
        }
        // Turns each reference from a word index within its code entry into an offset in the CODE
        // body, grouped by name across entries.
        for (uint32_t i = 0; i < count; ++i) {
            for (const auto& r : code_[i].variables) {
                if (!varUses.count(r.name)) varOrder.push_back(r.name);
                varUses[r.name].push_back(block[i] + 4 * r.word);
            }
            for (const auto& r : code_[i].functions) {
                if (!funcUses.count(r.name)) funcOrder.push_back(r.name);
                funcUses[r.name].push_back(block[i] + 4 * r.word);
            }
        }
        for (auto& [name, uses] : varUses) {
            // Sorting makes the distances positive. Uses at 100, 140 and 200 put 40, 60 and 0 into
            // the words at 104, 144 and 204, and the 0 ends the chain.
            std::sort(uses.begin(), uses.end());
            for (size_t k = 0; k < uses.size(); ++k) {
                uint32_t distance = k + 1 < uses.size() ? uses[k + 1] - uses[k] : 0;
                // The top four bits of the operand word, or three in the old format, belong to the
                // instruction's author and must survive the chaining.
                uint32_t keep = newFormat ? 0xF0000000u : 0xE0000000u;
                uint32_t at = uses[k] + 4;
                b.put32(at, (b.get32(at) & keep) | (distance & ~keep));
            }
        }
        // Functions are chained the same way, but the distance takes the whole operand word.
        for (auto& [name, uses] : funcUses) {
            std::sort(uses.begin(), uses.end());
            for (size_t k = 0; k < uses.size(); ++k)
                b.put32(uses[k] + 4, k + 1 < uses.size() ? uses[k + 1] - uses[k] : 0);
        }
        add("CODE", std::move(b));
    }
    // Naming varUses[d] creates an empty use list, so the variable gets an entry with count 0 and
    // offset 0, and a repeated declaration is skipped.
    for (const std::string& d : declaredVariables)
        if (!varUses.count(d)) { varOrder.push_back(d); varUses[d]; }
    {
        Body b;
        b.writer = this;
        if (newFormat) {
            // A negative count stands for the default: 0 globals, and as many instance variables
            // as there are entries.
            b.s32(globalVariableCount >= 0 ? globalVariableCount : 0);
            b.s32(instanceVariableCount >= 0 ? instanceVariableCount : (int32_t)varOrder.size());
            b.u32(maxLocals);
            for (const std::string& n : varOrder) {
                const auto& uses = varUses[n];
                b.str(n);
                b.u32(0);
                b.u32(0);
                b.s32((int32_t)uses.size());
                if (uses.empty()) b.u32(0); else b.code(uses[0]);
            }
        } else {
            for (const std::string& n : varOrder) {
                const auto& uses = varUses[n];
                b.str(n);
                b.s32((int32_t)uses.size());
                if (uses.empty()) b.u32(0); else b.code(uses[0]);
            }
        }
        add("VARI", std::move(b));
    }
    {
        Body b;
        b.writer = this;
        // The old form has no count; the number of entries follows from the chunk length at 12
        // bytes each.
        if (newFormat) b.u32((uint32_t)funcOrder.size());
        for (const std::string& n : funcOrder) {
            // A name enters funcOrder only together with a use, so uses[0] exists.
            const auto& uses = funcUses[n];
            b.str(n);
            b.s32((int32_t)uses.size());
            // New format: the first operand word; old format: the first instruction.
            b.code(uses[0] + (newFormat ? 4 : 0));
        }
        add("FUNC", std::move(b));
    }
    {
        Body b;
        b.writer = this;
        b.u32((uint32_t)feat_.size());
        for (const auto& f : feat_) b.str(f);
        add("FEAT", std::move(b));
    }
    add("FEDS", Empty(this, 2));
    {
        Body b;
        b.writer = this;
        b.u32((uint32_t)twen_.size());
        for (int c : twen_) b.s32(c);
        add("TWEN", std::move(b));
    }

    // Replaced and extra chunks.
    for (const std::string& tag : extraOrder_) {
        Body b;
        b.writer = this;
        // A known tag is replaced where it stands, and a new one goes at the end in the order it
        // was first set. This must run before STRG is made, since string fixes may add new
        // strings.
        b.bytes = replaced_[tag];
        for (const ChunkFix& f : replacedFixes_[tag])
            b.fixes.push_back({f.at, f.isString ? Body::StringChars : Body::Local, f.isString ? AddString(f.text) : f.local,
                               f.chunk});
        bool found = false;
        for (auto& c : chunks)
            if (c.first == tag) { c.second = b; found = true; }
        if (!found) add(tag, std::move(b));
    }

    // STRG: every string the chunks above named, then the late chunks.
    std::vector<uint32_t> record(strings_.size());
    {
        Body b;
        b.writer = this;
        b.u32((uint32_t)strings_.size());
        size_t list = b.size();
        b.zeros(4 * strings_.size());
        for (size_t i = 0; i < strings_.size(); ++i) {
            record[i] = (uint32_t)b.size();
            b.fixes.push_back({list + 4 * i, Body::Local, record[i]});
            // The length leaves out the closing zero. "ab" takes 4 + 3 bytes and one of padding, 8
            // in all.
            b.u32((uint32_t)strings_[i].size());
            b.bytes.insert(b.bytes.end(), strings_[i].begin(), strings_[i].end());
            b.bytes.push_back(0);
            b.pad4();
        }
        // A replaced STRG has no known records, so the offsets are set to 0 and string fixes point
        // 4 bytes into its body.
        bool replacedStrg = replaced_.count("STRG") != 0;
        if (!replacedStrg) add("STRG", std::move(b));
        else record.assign(strings_.size(), 0);
    }
    for (const char* t : {"TXTR", "AUDO"}) {
        // These may already be among the chunks set by the caller; otherwise an empty one goes
        // behind STRG.
        bool present = false;
        for (auto& c : chunks) present |= c.first == t;
        if (!present) add(t, Empty(this, 1));
    }

    for (const std::string& r : removed_)
        chunks.erase(std::remove_if(chunks.begin(), chunks.end(), [&](const auto& c) { return c.first == r; }), chunks.end());

    // Chunks are moved one by one, so the last tag named ends up last. Tags that are absent are
    // passed over.
    for (const std::string& t : atEnd_) {
        auto it = std::find_if(chunks.begin(), chunks.end(), [&](const auto& c) { return c.first == t; });
        if (it != chunks.end()) { auto moved = std::move(*it); chunks.erase(it); chunks.push_back(std::move(moved)); }
    }

    // Layout, then the offsets.
    chunkOffsets.clear();
    std::map<std::string, size_t> bodyAt;
    // The first chunk starts after the 8 bytes of FORM tag and length.
    size_t at = 8;
    for (auto& [tag, body] : chunks) {
        // Padding has to come before the size is used for the next offset. Bodies without fixes,
        // other than CODE, keep their exact length even when it is not a multiple of 4.
        if (body.fixes.size() || tag == "CODE") body.pad4();
        chunkOffsets[tag] = at;
        bodyAt[tag] = at + 8;
        at += 8 + body.size();
    }
    std::vector<uint8_t> out;
    out.reserve(at);
    out.insert(out.end(), {'F', 'O', 'R', 'M'});
    uint32_t formLength = (uint32_t)(at - 8);
    out.insert(out.end(), reinterpret_cast<uint8_t*>(&formLength), reinterpret_cast<uint8_t*>(&formLength) + 4);
    size_t strg = bodyAt.count("STRG") ? bodyAt["STRG"] : 0;
    size_t code = bodyAt.count("CODE") ? bodyAt["CODE"] : 0;
    for (auto& [tag, body] : chunks) {
        for (const Body::Fix& f : body.fixes) {
            uint32_t v = 0;
            switch (f.kind) {
            // The 4 skips the length word, so the offset points at the characters: a STRG body at
            // 1000 and a record at 12 give 1016.
            case Body::StringChars: v = (uint32_t)(strg + record[f.value] + 4); break;
            case Body::Local: v = (uint32_t)(bodyAt[f.chunk.empty() ? tag : f.chunk] + f.value); break;
            case Body::CodeAbsolute: v = (uint32_t)(code + f.value); break;
            }
            // The body must be patched before it is copied to the output below.
            body.put32(f.at, v);
        }
        // Exactly four characters are copied, so a tag must have at least that many.
        out.insert(out.end(), tag.begin(), tag.begin() + 4);
        uint32_t length = (uint32_t)body.size();
        out.insert(out.end(), reinterpret_cast<uint8_t*>(&length), reinterpret_cast<uint8_t*>(&length) + 4);
        out.insert(out.end(), body.bytes.begin(), body.bytes.end());
    }
    for (const std::string& t : repeated_) {
        auto it = std::find_if(chunks.begin(), chunks.end(), [&](const auto& c) { return c.first == t; });
        if (it == chunks.end()) continue;
        // Offsets inside the copy still point into the first chunk, and chunkOffsets keeps naming
        // that one.
        const size_t from = chunkOffsets[t];
        // The separate vector is needed because inserting a range of out into itself is not
        // allowed: growth could move the bytes being read.
        const std::vector<uint8_t> copy(out.begin() + std::ptrdiff_t(from), out.begin() + std::ptrdiff_t(from + 8 + it->second.size()));
        out.insert(out.end(), copy.begin(), copy.end());
    }
    // Repeated chunks make the file longer than the layout counted, so the length is written
    // again, without the first 8 bytes.
    formLength = (uint32_t)(out.size() - 8);
    std::memcpy(out.data() + 4, &formLength, 4);
    return out;
}
