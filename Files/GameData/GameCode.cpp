// Strings (STRG), the code list (CODE), and the patching of variable (VARI)
// and function (FUNC) references inside the bytecode; translation of old
// (version 14 and older) instruction words.
//
// A reference chain names the first use of a name; each use holds the
// distance to the next one in its operand word, which the patch then
// overwrites with the resolved slot id or function index. Every link is
// checked to lie inside a bytecode block of the CODE chunk before it is read
// or written, so a damaged chain cannot touch anything else.
#include "Files/GameData/GameFileInternal.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

VariableCounts g_VariableCounts;

namespace {

// Size of the extra operand by data type (bits 16-19 of the instruction).
const uint8_t kOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

// Old low five opcode bits -> current opcode.
const uint8_t kOldOpcode[32] = {
    0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
    20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31,
};

// The script engine's tables, used for whatever the host did not bind.
void Engine_InitVariables(uint32_t globals, uint32_t instances)
{
    VarNames_Init((int)std::min<uint32_t>(globals, 0x10000000u), (int)std::min<uint32_t>(instances, 0x10000000u));
}
int Engine_FindOrAddVariable(const char* name) { return VarNames_FindInstanceName(name); }
int Engine_FindOrAddOldVariable(const char* name) { return Variable_LookupName(name); }
// Each load starts the old-format name list afresh (a restart reloads in the
// same process).
void Engine_ResetOldVariables()
{
    VarNames_ClearLoaded();
}
int Engine_FindFunction(const char* name)
{
    int index = -1;
    return Function_FindIndex(name, &index) ? index : -1;
}
int Engine_FindBuiltinFunction(const char* name)
{
    int index = Engine_FindFunction(name);
    return index >= 0 && index < 100000 ? index : -1;
}

int32_t SignExtend(uint32_t value, int bits)
{
    uint32_t m = 1u << (bits - 1);
    value &= (bits == 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
    return (int32_t)((value ^ m) - m);
}

bool CheckChainCount(const ChunkView& c, uint64_t at, const char* name, int32_t count)
{
    // Every use is an instruction of at least 8 bytes, so a longer chain is damaged.
    if (count < 0 || (uint64_t)count > CodeRanges_TotalBytes() / 8)
        return GameFile_Fail(c.tag, c.fileOffset() + at, "reference count %d of '%s' does not fit the code", count, name);
    return true;
}

// A code entry that starts after the first instruction of its bytecode:
// where the block lies, the start in bytes, the entry and its record.
struct EntryStart {
    uint64_t block;
    uint32_t start;
    uint32_t entry;
    uint64_t record;
};

// Every start must be the first byte of an instruction of its block, or the
// interpreter would take an operand for an instruction. Entries share blocks
// (the functions of one script file), so each block is walked once, from its
// first instruction past each start in turn. The starts are whole words inside
// their blocks, and instructions are whole words, so the walk never reads past
// a start or its block.
bool CheckEntryStarts(const ChunkView& c, std::vector<EntryStart>& starts)
{
    std::sort(starts.begin(), starts.end(), [](const EntryStart& a, const EntryStart& b) {
        return a.block != b.block ? a.block < b.block : a.start < b.start;
    });
    uint64_t block = 0, at = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        const EntryStart& s = starts[k];
        if (k == 0 || s.block != block) {
            block = s.block;
            at = 0;
        }
        while (at < s.start) {
            const uint32_t word = Rd32(g_GameFile.image + block + at);
            at += 4 + (((word >> 24) & 0x40) ? kOperandSize[(word >> 16) & 0xF] : 0);
        }
        if (at != s.start)
            return GameFile_Fail(c.tag, s.record, "code entry %u starts at %u, inside an instruction", s.entry, s.start);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

bool Strings_Validate(const ChunkView& c)
{
    if (!c.has(0, 4)) return GameFile_Fail(c.tag, c.fileOffset(), "body of %u bytes is too short", c.length);
    uint32_t count = Rd32(c.body);
    if (!c.has(4, 4ull * count))
        return GameFile_Fail(c.tag, c.fileOffset(), "%u string offsets run past the chunk", count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = Rd32(c.body + 4 + 4ull * i);
        if (record > 0xFFFFFFFBu || !GameFile_String(record + 4))
            return GameFile_Fail(c.tag, c.fileOffset() + 4 + 4ull * i, "string %u at 0x%x is not a whole string inside the file", i, record);
    }
    g_GameFile.stringCount = count;
    g_GameFile.stringList = c.body + 4;
    return true;
}

bool GameCode_ValidateList(const ChunkView& c)
{
    if (!c.has(0, 4)) return GameFile_Fail(c.tag, c.fileOffset(), "body of %u bytes is too short", c.length);
    uint32_t count = Rd32(c.body);
    if (!c.has(4, 4ull * count))
        return GameFile_Fail(c.tag, c.fileOffset(), "%u code offsets run past the chunk", count);
    const uint64_t bodyStart = c.fileOffset(), bodyEnd = bodyStart + c.length;
    const bool newFormat = g_GameHeader.newFormat;
    CodeRanges_Clear();
    std::vector<EntryStart> starts;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t rec = Rd32(c.body + 4 + 4ull * i);
        if (rec == 0) continue;
        uint64_t recordSize = newFormat ? 20 : 8;
        if (rec < bodyStart || rec + recordSize > bodyEnd)
            return GameFile_Fail(c.tag, bodyStart + 4 + 4ull * i, "code entry %u at 0x%llx lies outside the chunk", i, (unsigned long long)rec);
        const uint8_t* r = g_GameFile.image + rec;
        uint32_t nameRef = Rd32(r);
        if (nameRef && !GameFile_String(nameRef))
            return GameFile_Fail(c.tag, rec, "code entry %u names a string outside the file", i);
        uint64_t length = Rd32(r + 4);
        uint64_t code = rec + 8;
        if (newFormat) {
            int64_t at = (int64_t)rec + 12 + RdS32(r + 12);
            uint32_t start = Rd32(r + 16);
            if (at < (int64_t)bodyStart || (uint64_t)at + length > bodyEnd)
                return GameFile_Fail(c.tag, rec, "bytecode of code entry %u (%llu bytes at 0x%llx) lies outside the chunk",
                                     i, (unsigned long long)length, (unsigned long long)at);
            if (start > length)
                return GameFile_Fail(c.tag, rec, "code entry %u starts at %u, past its %llu bytes", i, start, (unsigned long long)length);
            if (start % 4)
                return GameFile_Fail(c.tag, rec, "code entry %u starts at %u, which is not a whole word", i, start);
            if (start) starts.push_back({(uint64_t)at, start, i, rec});
            code = (uint64_t)at;
        } else if (code + length > bodyEnd) {
            return GameFile_Fail(c.tag, rec, "bytecode of code entry %u (%llu bytes) runs past the chunk", i, (unsigned long long)length);
        }
        CodeRanges_Add(code, code + length);
    }
    if (!CheckEntryStarts(c, starts)) return false;
    CodeRanges_Finish();
    g_GameFile.codePresent = true;
    g_GameFile.codeCount = count;
    g_GameFile.codeList = c.body + 4;
    g_GameFile.codeBody = c.body;
    g_GameFile.codeBodyLength = c.length;
    return true;
}

namespace {
std::vector<uint32_t> s_recordOffsets, s_sourceRecords, s_lineInfo;
std::vector<int32_t> s_debugIndexMap;
std::vector<const char*> s_stringTexts;
std::vector<uint32_t> s_stringLengths;

// Copies a list of 32-bit words out of the image; the count as the code
// module's tables take it (an int).
template <typename T> int CopyWords(std::vector<T>& out, const uint8_t* list, uint32_t count)
{
    out.resize(count);
    if (count) std::memcpy(out.data(), list, 4ull * count);
    return (int)std::min<uint32_t>(count, 0x7FFFFFFF);
}
} // namespace

void GameCode_InstallFileView()
{
    CodeFileView view;
    view.file = g_GameFile.image;
    view.size = g_GameFile.size;
    view.bytecodeVersion = g_GameHeader.bytecodeVersion;
    if (g_GameFile.codePresent) {
        view.recordCount = CopyWords(s_recordOffsets, g_GameFile.codeList, g_GameFile.codeCount);
        view.recordOffsets = s_recordOffsets.data();
    }
    if (g_DebugFile.image) {
        view.debugFile = g_DebugFile.image;
        view.debugSize = g_DebugFile.size;
        if (g_DebugFile.sources) {
            view.sourceCount = CopyWords(s_sourceRecords, g_DebugFile.sources, g_DebugFile.sourceCount);
            view.sourceRecords = s_sourceRecords.data();
        }
        if (g_DebugFile.lineMap) {
            view.debugIndexCount = CopyWords(s_debugIndexMap, g_DebugFile.lineMap, g_DebugFile.lineMapCount);
            view.debugIndexMap = s_debugIndexMap.data();
            view.lineInfoCount = CopyWords(s_lineInfo, g_DebugFile.lineTables, g_DebugFile.lineTableCount);
            view.lineInfoOffsets = s_lineInfo.data();
        }
    }
    Code_SetFileView(&view);

    // push.s reads the texts in place, in the image.
    uint32_t count = g_GameFile.stringList ? g_GameFile.stringCount : 0;
    s_stringTexts.resize(count);
    s_stringLengths.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        s_stringTexts[i] = GameFile_StringAt(i);
        s_stringLengths[i] = Rd32(reinterpret_cast<const uint8_t*>(s_stringTexts[i]) - 4);
    }
    Code_SetStrings(s_stringTexts.data(), s_stringLengths.data(), (int)std::min<uint32_t>(count, 0x7FFFFFFF));
}

void GameCode_RemoveFileView()
{
    Code_SetFileView(nullptr);
    Code_SetStrings(nullptr, nullptr, 0);
    s_recordOffsets.clear();
    s_sourceRecords.clear();
    s_lineInfo.clear();
    s_debugIndexMap.clear();
    s_stringTexts.clear();
    s_stringLengths.clear();
}

const uint8_t* GameFile_CodeRecord(uint32_t index)
{
    if (!g_GameFile.codeList || index >= g_GameFile.codeCount) return nullptr;
    uint32_t rec = Rd32(g_GameFile.codeList + 4ull * index);
    return rec ? g_GameFile.image + rec : nullptr;
}

bool GameFile_CodeBytecode(uint32_t index, const uint8_t** bytes, uint32_t* length, uint32_t* start)
{
    const uint8_t* r = GameFile_CodeRecord(index);
    if (!r) return false;
    *length = Rd32(r + 4);
    if (g_GameHeader.newFormat) {
        *bytes = r + 12 + RdS32(r + 12);
        *start = Rd32(r + 16);
    } else {
        *bytes = r + 8;
        *start = 0;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Variables.

CodeNameResolvers Resolvers_WithDefaults(const CodeNameResolvers& r)
{
    CodeNameResolvers out = r;
    if (!out.initVariables) out.initVariables = Engine_InitVariables;
    if (!out.findOrAddVariable) out.findOrAddVariable = Engine_FindOrAddVariable;
    if (!out.findOrAddOldVariable) out.findOrAddOldVariable = Engine_FindOrAddOldVariable;
    if (!out.resetOldVariables) out.resetOldVariables = Engine_ResetOldVariables;
    if (!out.findFunction) out.findFunction = Engine_FindFunction;
    if (!out.findBuiltinFunction) out.findBuiltinFunction = Engine_FindBuiltinFunction;
    return out;
}

namespace {

bool PatchVariableChain(const ChunkView& c, uint64_t entryAt, const char* name, int32_t count,
                        uint32_t first, int slot, int distanceBits)
{
    if (!CheckChainCount(c, entryAt, name, count)) return false;
    int64_t address = first;
    for (int32_t k = 0; k < count; ++k) {
        // The instruction at address, its operand word after it.
        if (address < 0 || !CodeRanges_Contains((uint64_t)address, 8))
            return GameFile_Fail(c.tag, c.fileOffset() + entryAt,
                                 "reference %d of variable '%s' at 0x%llx lies outside the code", k, name, (long long)address);
        uint8_t* operand = g_GameFile.image + address + 4;
        uint32_t w = Rd32(operand);
        Wr32(operand, (w & 0xF8000000u) | ((uint32_t)slot & 0x07FFFFFFu));
        address += SignExtend(w, distanceBits);
    }
    return true;
}

bool Variables_PatchOldFormat(const ChunkView& c)
{
    for (uint64_t at = 0; at + 12 <= c.length; at += 12) {
        const uint8_t* e = c.body + at;
        uint32_t nameRef = Rd32(e);
        const char* name = GameFile_String(nameRef);
        if (!name)
            return GameFile_Fail(c.tag, c.fileOffset() + at, "variable entry names string 0x%x outside the file", nameRef);
        int slot = GameData_HostOps().resolvers.findOrAddOldVariable(name);
        if (!PatchVariableChain(c, at, name, RdS32(e + 4), Rd32(e + 8), slot, 29)) return false;
    }
    return true;
}

} // namespace

bool Variables_Patch(const uint8_t* body, uint32_t length)
{
    ChunkView c{"VARI", body, length};
    g_VariableCounts = VariableCounts();
    VarNames_SetNewFormat(g_GameHeader.newFormat);
    GameData_HostOps().resolvers.resetOldVariables();
    if (length < 32) {
        GameData_HostOps().resolvers.initVariables(0, 0);
        return true;
    }
    if (!g_GameHeader.newFormat) return Variables_PatchOldFormat(c);

    // The counts size tables (the global object, every instance's variable
    // map, each call's locals), so they are held to what the chunk can
    // describe: no more variables than entries, no more locals than a code
    // entry can declare.
    const uint32_t entries = (length - 12 + 19) / 20;
    g_VariableCounts.globals = std::min(Rd32(body), entries);
    g_VariableCounts.instances = Rd32(body + 4) ? std::min(Rd32(body + 4), std::max(entries, 2u)) : 2;
    g_VariableCounts.maxLocals = std::min(Rd32(body + 8), 0xFFFFu);
    GameData_HostOps().resolvers.initVariables(g_VariableCounts.globals, entries);

    // A name listed twice names one variable: the second entry reuses the
    // first one's slot rather than asking the table again (which would answer
    // the name's bare position in the declared list, a built-in's slot id).
    std::unordered_map<std::string, int> seen;
    for (uint64_t at = 12; at + 20 <= length; at += 20) {
        const uint8_t* e = body + at;
        uint32_t nameRef = Rd32(e);
        if (nameRef == 0) break;
        const char* name = GameFile_String(nameRef);
        if (!name)
            return GameFile_Fail(c.tag, c.fileOffset() + at, "variable entry names string 0x%x outside the file", nameRef);
        auto found = seen.find(name);
        int slot = found != seen.end() ? found->second : GameData_HostOps().resolvers.findOrAddVariable(name);
        if (found == seen.end()) seen.emplace(name, slot);
        if (!PatchVariableChain(c, at, name, RdS32(e + 12), Rd32(e + 16), slot, 28)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Functions.

namespace {

bool FunctionNotFound(const char* name)
{
    char text[1024];
    std::snprintf(text, sizeof text, "Error on load\nUnable to find function %s\n", name ? name : "");
    GameFile_Fatal(text);
    return false;   // reached only when the exit hook returns
}

int ResolveOldFunction(const char* name)
{
    if (!name || !*name) return -1;
    int script = GameScripts_FindIndexByName(name);
    if (script >= 0) return 100000 + script;
    if (GameData_HostOps().resolvers.findExtensionFunction) {
        int id = GameData_HostOps().resolvers.findExtensionFunction(name);
        if (id >= 0) return 500000 + id;
    }
    return GameData_HostOps().resolvers.findBuiltinFunction(name);
}

int ResolveNewFunction(const char* name)
{
    // Scripts first: the loader's own table is filled before FUNC is read.
    int script = GameScripts_FindIndexByName(name);
    if (script >= 0) return 100000 + script;
    return GameData_HostOps().resolvers.findFunction(name);
}

} // namespace

bool Functions_Patch(const uint8_t* body, uint32_t length)
{
    ChunkView c{"FUNC", body, length};
    if (g_GameHeader.newFormat) {
        if (!c.has(0, 4)) return GameFile_Fail(c.tag, c.fileOffset(), "body of %u bytes is too short", length);
        uint32_t count = Rd32(body);
        if (!c.has(4, 12ull * count))
            return GameFile_Fail(c.tag, c.fileOffset(), "%u function entries run past the chunk", count);
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t at = 4 + 12ull * i;
            uint32_t nameRef = Rd32(body + at);
            const char* name = GameFile_String(nameRef);
            if (!name) return GameFile_Fail(c.tag, c.fileOffset() + at, "function entry names string 0x%x outside the file", nameRef);
            int index = ResolveNewFunction(name);
            if (index < 0) return FunctionNotFound(name);
            int32_t refs = RdS32(body + at + 4);
            if (!CheckChainCount(c, at, name, refs)) return false;
            int64_t address = Rd32(body + at + 8);
            for (int32_t k = 0; k < refs; ++k) {
                // address names the operand word; its instruction is the word before.
                if (address < 4 || !CodeRanges_Contains((uint64_t)address - 4, 8))
                    return GameFile_Fail(c.tag, c.fileOffset() + at,
                                         "reference %d of function '%s' at 0x%llx lies outside the code", k, name, (long long)address);
                uint8_t* operand = g_GameFile.image + address;
                int32_t next = RdS32(operand);
                // 0xFFF5 (-11) is the push-reference form of the extended
                // instruction: kind 5 in the top byte makes it a script reference.
                bool pushRef = Rd16(operand - 4) == 0xFFF5;
                Wr32(operand, pushRef ? ((uint32_t)index | 0x05000000u) : (uint32_t)index);
                address += next;
            }
        }
        return true;
    }
    for (uint64_t at = 0; at + 12 <= length; at += 12) {
        uint32_t nameRef = Rd32(body + at);
        const char* name = GameFile_String(nameRef);
        if (nameRef && !name)
            return GameFile_Fail(c.tag, c.fileOffset() + at, "function entry names string 0x%x outside the file", nameRef);
        int index = ResolveOldFunction(name);
        if (index < 0) return FunctionNotFound(name);
        int32_t refs = RdS32(body + at + 4);
        if (!CheckChainCount(c, at, name, refs)) return false;
        int64_t address = Rd32(body + at + 8);
        for (int32_t k = 0; k < refs; ++k) {
            if (address < 0 || !CodeRanges_Contains((uint64_t)address, 8))
                return GameFile_Fail(c.tag, c.fileOffset() + at,
                                     "reference %d of function '%s' at 0x%llx lies outside the code", k, name, (long long)address);
            uint8_t* operand = g_GameFile.image + address + 4;
            int32_t next = RdS32(operand);
            Wr32(operand, (uint32_t)index);
            address += next;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Old instruction words.

uint32_t GameCode_TranslateOldWord(uint32_t w)
{
    uint32_t n = w >> 24;
    uint32_t m = kOldOpcode[n & 0x1F];
    uint32_t out = (m << 24) | (w & 0xE0FFFFFFu);   // bits 29-31 of the old byte survive
    if (m == 0x15) out = (out & ~0xFF00u) | (((n - 0x10) & 0xFF) << 8);   // comparison kind
    return out;
}

bool GameCode_TranslateOldFormat()
{
    for (uint32_t i = 0; i < g_GameFile.codeCount; ++i) {
        const uint8_t* rec = GameFile_CodeRecord(i);
        if (!rec) continue;
        uint32_t length = Rd32(rec + 4);
        uint8_t* code = const_cast<uint8_t*>(rec) + 8;
        uint64_t offset = 0;
        while (offset < length) {
            if (length - offset < 4)
                return GameFile_Fail("CODE", (uint64_t)(code - g_GameFile.image) + offset,
                                     "instruction of code entry %u runs past its %u bytes", i, length);
            uint32_t w = Rd32(code + offset);
            Wr32(code + offset, GameCode_TranslateOldWord(w));
            offset += 4;
            if ((w >> 24) & 0x40) offset += kOperandSize[(w >> 16) & 0xF];
        }
        if (offset != length)
            return GameFile_Fail("CODE", (uint64_t)(code - g_GameFile.image) + offset - 4,
                                 "operand of the last instruction of code entry %u runs past its %u bytes", i, length);
    }
    return true;
}
