// Builds game-file images chunk by chunk for tests, fuzz seeds, benchmarks and
// the game packer: FORM, GEN8, OPTN, LANG, STRG, CODE, VARI, FUNC, SCPT, GLOB,
// TWEN, EMBI, FEAT and empty forms of the other chunks, for any bytecode
// version the loader reads. Code is given as 32-bit words in the current
// instruction numbering; the writer lays out the bytecode, converts it to the
// old numbering for versions below 15, and threads the reference chains of
// VARI and FUNC through the operand words.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct GameWriterCode {
    std::string name;
    std::vector<uint32_t> words;   // instruction words and their operands
    uint16_t locals = 0;
    uint16_t arguments = 0;        // bits 0-12 the count, 13-15 flags
    // References by the index of their instruction word in `words`:
    // variables are push/pop instructions with a variable operand, functions
    // are call instructions (or the push-reference extended instruction) whose
    // operand is a function index.
    struct Ref { uint32_t word; std::string name; };
    std::vector<Ref> variables;
    std::vector<Ref> functions;
    // New format only: share the bytecode of an earlier code entry and start
    // at `start` bytes inside it (words, variables and functions then unused).
    int sharedWith = -1;
    uint32_t start = 0;
};

class CGameWriter {
public:
    explicit CGameWriter(int bytecodeVersion = 17);

    int version;

    struct Header {
        uint8_t debugFlag = 1;             // non-zero: debugging disabled
        std::string name = "Game";
        std::string projectName = "Project";
        std::string displayName = "Game";
        int32_t lastInstanceId = 100000;
        int32_t secondId = 10000000;
        int32_t gameId = 1234;
        int32_t width = 640, height = 480;
        uint32_t flags = 0;
        uint64_t featureMask = 0;
        int32_t debuggerPort = 6502;
        std::vector<int32_t> roomOrder;
        float frameRate = 60.0f;
    } header;

    struct Options {
        bool write = true;
        bool olderForm = false;           // marker not negative: nothing is read
        uint32_t formVersion = 2;
        uint64_t bits = (1ull << 4) | (1ull << 9) | (1ull << 29) | (1ull << 34) | (1ull << 35);
        uint32_t windowColour = 0;
        std::vector<std::pair<std::string, std::string>> constants;
    } options;

    struct Language { std::vector<std::string> names; struct Entry { std::string key, text; std::vector<std::string> texts; }; std::vector<Entry> entries; };
    Language languages;

    // Counts written in the new-format VARI header (defaults: what the code uses).
    int32_t globalVariableCount = -1;
    int32_t instanceVariableCount = -1;
    std::vector<std::string> declaredVariables;   // listed in VARI even without uses

    uint32_t AddString(const std::string& text);          // STRG index
    int AddCode(const GameWriterCode& code);              // code index
    int AddScript(const std::string& name, int codeIndex);
    int AddEmptyScript();
    void AddGlobalInit(int codeIndex) { glob_.push_back(codeIndex); }
    void AddGameEnd(int codeIndex) { twen_.push_back(codeIndex); }
    void AddEmbeddedImage(const std::string& name, const std::vector<uint8_t>& data) { embi_.push_back({name, data}); }
    void AddFeature(const std::string& name) { feat_.push_back(name); }

    // Replaces the body of a chunk (any tag; a tag not yet written is added
    // before STRG), or removes it from the file.
    void SetChunk(const std::string& tag, std::vector<uint8_t> body);
    // The same with words that hold file offsets known only when the file is
    // laid out: a string's characters, or a place inside the body of this
    // chunk (or of the chunk named by `chunk`).
    struct ChunkFix { uint32_t at; bool isString; std::string text; uint32_t local; std::string chunk = {}; };
    void SetChunkWithFixes(const std::string& tag, std::vector<uint8_t> body, std::vector<ChunkFix> fixes);
    void RemoveChunk(const std::string& tag);
    // Places a chunk after all the others (files whose chunks come in another order).
    void MoveChunkToEnd(const std::string& tag) { atEnd_.push_back(tag); }
    // Writes a chunk a second time, a copy of its laid-out bytes after all the
    // others (a damaged file: chunkOffsets keeps the first).
    void RepeatChunk(const std::string& tag) { repeated_.push_back(tag); }

    std::vector<uint8_t> Build();

    // After Build: where each chunk starts in the file (its 8-byte header).
    std::map<std::string, size_t> chunkOffsets;

    // Instruction words in the current numbering, for hand-written code.
    static uint32_t Op(uint32_t opcode, uint32_t type1 = 0, uint32_t type2 = 0, uint32_t low16 = 0);

private:
    std::vector<std::string> strings_;
    std::map<std::string, uint32_t> stringIndex_;
    std::vector<GameWriterCode> code_;
    struct Script { std::string name; int code; bool empty; };
    std::vector<Script> scripts_;
    std::vector<int> glob_, twen_;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> embi_;
    std::vector<std::string> feat_;
    std::map<std::string, std::vector<uint8_t>> replaced_;
    std::map<std::string, std::vector<ChunkFix>> replacedFixes_;
    std::vector<std::string> removed_;
    std::vector<std::string> extraOrder_;
    std::vector<std::string> atEnd_;
    std::vector<std::string> repeated_;
};

// The body of a list chunk of named items: their count, a slot each, then
// each item that is not `empty`, its slot pointing at it and its first word
// its `name`; entry(body, item) writes the rest of the item.
template <class Item, class Entry>
std::vector<uint8_t> GameWriter_NamedList(const std::vector<Item>& items, std::vector<CGameWriter::ChunkFix>& fixes, Entry entry)
{
    std::vector<uint8_t> b;
    auto put = [&b](uint32_t v) {
        for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
    };
    put(uint32_t(items.size()));
    const size_t list = b.size();
    for (size_t i = 0; i < items.size(); ++i) put(0);
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].empty) continue;
        fixes.push_back({uint32_t(list + 4 * i), false, "", uint32_t(b.size())});
        fixes.push_back({uint32_t(b.size()), true, items[i].name, 0});
        put(0);
        entry(b, items[i]);
    }
    return b;
}

// A built file and where the body of one of its chunks lies in it.
struct WrittenChunk {
    std::vector<uint8_t> image;
    size_t body = 0;       // offset of the body, after the chunk's tag and size
    uint32_t length = 0;   // the body's size, as the chunk's size word gives it
};
// Builds the writer's file; where the body of the chunk `tag` lies in it.
WrittenChunk GameWriter_BuildChunk(CGameWriter& writer, const std::string& tag);

// Old (version 14 and older) instruction word of a current one.
uint32_t GameWriter_ToOldWord(uint32_t word);
