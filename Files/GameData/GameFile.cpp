// The game-file container: the image, checked access to it, and the two walks
// over its chunks (pre-pass and chunk pass).
#include "Files/GameData/GameFileInternal.h"
#include "Files/GameData/Backgrounds.h"
#include "Files/GameData/Paths.h"
#include "Files/GameData/Tags.h"
#include "Files/GameData/WorldChunks.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

// Holds the single in-memory game file and walks its chunks twice. GameFile_SetImage puts the
// bytes in place, Game_PreLoad must then run first, and Game_LoadChunks follows, since it relies
// on the header format flag and the variable counts. Both walks begin with CheckContainer, which
// is why their loops step from chunk to chunk without bounds checks of their own. In the chunk
// pass the tag selects an action in kDispatch, and the reader actions look up the registered
// handlers. Failures meet in GameFile_Fail, which keeps the first text and returns false up the
// call chain.
GameFileState g_GameFile;

namespace {

// An empty text means no error so far. GameFile_Fail and GameFile_Fatal test the first byte before
// they write, so a later failure cannot replace the first.
char s_lastError[1024];
// Counts every GameFile_Fail call, also those whose text is dropped, and is not reset between
// loads. Only a difference between two readings means something, as around Options_Load in the
// chunk pass.
unsigned s_errorCount = 0;
// The defaults are filled in at static initialisation, so the resolvers and preparation operations
// can be read before a host registers its own table.
GameDataHostOps s_hostOps = {.prepare = Prepare_WithDefaults(PrepareHooks()),
                             .resolvers = Resolvers_WithDefaults(CodeNameResolvers())};

struct TagHandlers { uint32_t tag; ChunkHandlers handlers; };
// The table is built on the first call, so a registration works however early it comes. Adding a
// new tag can move the elements, so pointers into the table must not be kept across
// GameData_SetChunkReader.
std::vector<TagHandlers>& Handlers()
{
    // The world's readers are known from the start; higher modules add theirs.
    static std::vector<TagHandlers> table = {
        {MakeTag("OBJT"), {Objects_LoadChunk, Objects_Reset}},
        {MakeTag("TMLN"), {Timelines_LoadChunk, Timelines_Reset}},
        {MakeTag("ROOM"), {Rooms_LoadChunk, Rooms_Reset}},
        {MakeTag("BGND"), {Backgrounds_Load, Backgrounds_Reset}},
        {MakeTag("PATH"), {Paths_LoadChunk, Paths_Reset}},
        {MakeTag("TAGS"), {Tags_Load, Tags_Reset}},
    };
    return table;
}
// Null means nobody registered the tag, and callers then skip it. The result points into the
// handler table and holds only until another tag is added.
const ChunkHandlers* FindHandlers(uint32_t tag)
{
    for (const TagHandlers& h : Handlers())
        if (h.tag == tag) return &h.handlers;
    return nullptr;
}

// A half-open span: start belongs to it and end does not. The list is sorted and free of overlaps
// only after CodeRanges_Finish, and CodeRanges_Contains depends on both.
struct Range { uint64_t start, end; };
std::vector<Range> s_codeRanges;
uint64_t s_codeBytes = 0;

} // namespace

// ---------------------------------------------------------------------------
// Errors.

const char* GameFile_LastError() { return s_lastError; }
void GameFile_ClearError() { s_lastError[0] = 0; }

bool GameFile_Fail(const char* tag, uint64_t fileOffset, const char* format, ...)
{
    // Counted before the early return, so a caller comparing counts still sees a failure whose
    // text is dropped.
    ++s_errorCount;
    if (s_lastError[0] != 0) return false;   // the first error is the one that matters
    // The detail is formatted apart from the prefix and cut at 767 characters. With a four-letter
    // tag the prefix takes at most 48 more (7 + 4 + 19 + 16 hex digits + 2), so the 815 characters
    // fit in s_lastError.
    char text[768];
    va_list a;
    va_start(a, format);
    std::vsnprintf(text, sizeof text, format, a);
    va_end(a);
    std::snprintf(s_lastError, sizeof s_lastError, "Error: %s chunk at offset 0x%llx: %s",
                  tag, (unsigned long long)fileOffset, text);
    ReleaseConsole.Output("%s\n", s_lastError);
    return false;
}

// Returns only when the host's exit hook returns, so a caller must still leave the load
// afterwards. An error already recorded stays the last error, while the new text is printed all
// the same.
void GameFile_Fatal(const char* text)
{
    if (s_lastError[0] == 0) std::snprintf(s_lastError, sizeof s_lastError, "%s", text);
    if (text[0]) ReleaseConsole.Output("%s", text);
    if (s_hostOps.exit) s_hostOps.exit(1);
    else std::exit(1);
}

void GameData_SetHostOps(const GameDataHostOps& ops)
{
    // The new table replaces the old one as a whole and is not merged with it: an exit or
    // registerBuiltins left unset here drops the one registered before. Only the prepare and
    // resolvers members get defaults.
    s_hostOps = ops;
    s_hostOps.prepare = Prepare_WithDefaults(ops.prepare);
    s_hostOps.resolvers = Resolvers_WithDefaults(ops.resolvers);
}
const GameDataHostOps& GameData_HostOps() { return s_hostOps; }

// Takes the lowest byte first, so 0x54525053 gives "SPRT". Bytes outside printable ASCII become
// '?', which means two different tags can share one text; compare tags by number and use this text
// for messages.
void GameFile_TagText(uint32_t tag, char out[5])
{
    for (int i = 0; i < 4; ++i) {
        char c = (char)((tag >> (8 * i)) & 0xFF);
        out[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    out[4] = 0;
}

// ---------------------------------------------------------------------------
// Registration.

void GameData_SetChunkReader(const char tag[4], ChunkHandlers handlers)
{
    uint32_t t = MakeTag(tag);
    // A second registration replaces both members, so passing only a reader also removes the reset
    // set earlier.
    for (TagHandlers& h : Handlers())
        if (h.tag == t) { h.handlers = handlers; return; }
    // The walk itself calls only readers whose tag is in kDispatch. "PSHP" is not there; its
    // reader is reached through ReadEmbeddedImages and its reset through ResetEverything.
    Handlers().push_back({t, handlers});
}

// ---------------------------------------------------------------------------
// The image and checked access.

void GameFile_SetImage(uint8_t* image, size_t size, bool owned)
{
    // The pointer comparison lets a caller set the same image again, with another size or
    // ownership, without freeing the memory it is about to use. The string and code lists of an
    // earlier image stay as they are until the pre-pass clears them.
    if (g_GameFile.ownsImage && g_GameFile.image && g_GameFile.image != image)
        MemMgr_Free(g_GameFile.image);
    g_GameFile.image = image;
    g_GameFile.size = size;
    g_GameFile.end = image ? image + size : nullptr;
    g_GameFile.ownsImage = owned;
}

void GameFile_Release()
{
    Scripts_Free();
    Header_Free();
    MemMgr_Free(g_GameFile.embedded);
    MemMgr_Free(g_GameFile.features);
    if (g_GameFile.ownsImage) MemMgr_Free(g_GameFile.image);
    // Done after the frees because this state holds the pointers and the ownership flag they need.
    // Names, lists and chunk bodies taken from an owned image are dangling from here on.
    g_GameFile = GameFileState();
    GameCode_RemoveFileView();
    s_codeRanges.clear();
    s_codeBytes = 0;
}

bool GameFile_InImage(uint64_t offset, uint64_t length)
{
    // Written as a subtraction because offset + length could wrap around; the first test keeps
    // size - offset from going below zero. In an image of 100 bytes, offset 90 allows length 10
    // but not 11, and offset 100 allows only length 0.
    return offset <= g_GameFile.size && length <= g_GameFile.size - offset;
}

const char* GameFile_String(uint32_t offset)
{
    // An offset below 4 leaves no room for the length word in front of the text. After a release
    // the size is 0, so every reference ends here with null.
    if (offset == 0 || offset < 4 || !GameFile_InImage(offset, 1)) return nullptr;
    uint32_t length = Rd32(g_GameFile.image + offset - 4);
    // The length is widened before the 1 for the NUL is added; in 32 bits 0xFFFFFFFF + 1 would
    // become 0 and pass. For "abc" with its length word at 0x100, the offset is 0x104 and four
    // bytes are checked, up to the NUL at 0x107.
    if (!GameFile_InImage(offset, (uint64_t)length + 1)) return nullptr;
    // The NUL at the stored length lets callers use the result as a C string without copying it. A
    // NUL inside the text is not ruled out, so strlen can be shorter than the stored length.
    if (g_GameFile.image[offset + length] != 0) return nullptr;
    return reinterpret_cast<const char*>(g_GameFile.image + offset);
}

const char* GameFile_StringAt(uint32_t index)
{
    if (!g_GameFile.stringList || index >= g_GameFile.stringCount) return nullptr;
    uint32_t record = Rd32(g_GameFile.stringList + 4 * (uint64_t)index);
    // The list holds the offset of the record, which starts with the length word, while
    // GameFile_String expects the first character: record 0x100 is looked up as 0x104.
    return GameFile_String(record + 4);   // validated by the pre-pass
}

// ---------------------------------------------------------------------------
// Bytecode ranges.

void CodeRanges_Clear() { s_codeRanges.clear(); s_codeBytes = 0; }
// Ranges may arrive in any order and may overlap; empty or reversed ones are dropped. Call
// CodeRanges_Clear first and CodeRanges_Finish after the last one, before asking
// CodeRanges_Contains or CodeRanges_TotalBytes.
void CodeRanges_Add(uint64_t start, uint64_t end)
{
    if (end > start) s_codeRanges.push_back({start, end});
}
// Sorts the ranges and joins those that overlap or touch, so bytes shared by two entries count
// once. For example [10, 20), [20, 30) and [25, 40) become [10, 40) with 30 bytes.
void CodeRanges_Finish()
{
    std::sort(s_codeRanges.begin(), s_codeRanges.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    std::vector<Range> merged;
    for (const Range& r : s_codeRanges) {
        // Touching ranges must be joined too, because CodeRanges_Contains looks at one range only
        // and would refuse a span across the seam. The max is for a range lying inside the
        // previous one: [15, 20) must not shorten [10, 40).
        if (!merged.empty() && r.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    s_codeRanges.swap(merged);
    s_codeBytes = 0;
    for (const Range& r : s_codeRanges) s_codeBytes += r.end - r.start;
}
bool CodeRanges_Contains(uint64_t start, uint64_t bytes)
{
    // The last range whose start is not after `start`.
    auto it = std::upper_bound(s_codeRanges.begin(), s_codeRanges.end(), start,
                               [](uint64_t v, const Range& r) { return v < r.start; });
    // Here the list is empty or every range begins after start.
    if (it == s_codeRanges.begin()) return false;
    --it;
    // With a range of [10, 40), start 35 accepts 5 bytes and refuses 6. Start 40 is refused even
    // for 0 bytes, since the end is outside the range.
    return start >= it->start && start < it->end && bytes <= it->end - start;
}
uint64_t CodeRanges_TotalBytes() { return s_codeBytes; }

// ---------------------------------------------------------------------------
// Container check shared by both walks: FORM length, then every chunk header
// and body inside the image.

namespace {

// With report false the check gives the same answer but records and prints nothing. The stored
// FORM length leaves out its own 8-byte header, so a file of 108 bytes must store 100.
bool CheckContainer(const uint8_t* image, size_t size, bool report)
{
    if (size < 8 || Rd32(image + 4) != size - 8) {
        if (report) {
            long long stored = size >= 8 ? (long long)Rd32(image + 4) : -1;
            char text[256];
            std::snprintf(text, sizeof text, "Error attempting to load wad file with unexpected size %d szFORM %d\n",
                          (int)size, (int)stored);
            ReleaseConsole.Output("%s", text);
            if (s_lastError[0] == 0)
                std::snprintf(s_lastError, sizeof s_lastError,
                              "Error: FORM chunk at offset 0x4: stored length %lld is not the file size %llu minus 8",
                              stored, (unsigned long long)size);
        }
        return false;
    }
    // Every chunk a game file holds is one of a kind: a second header would
    // register the built-ins twice, a second script list would renumber the
    // scripts under code already patched. Only empty chunks, which no reader
    // sees, may repeat. The three header tags count as one.
    std::unordered_map<uint32_t, uint64_t> seen;   // tag -> offset of its chunk
    const uint32_t tGEN7 = MakeTag("GEN7"), tGEN8 = MakeTag("GEN8"), tGENL = MakeTag("GENL");
    uint64_t offset = 8;
    while (offset < size) {
        if (size - offset < 8)
            return report ? GameFile_Fail("FORM", offset, "truncated chunk header (%llu bytes left)",
                                          (unsigned long long)(size - offset)) : false;
        uint32_t tag = Rd32(image + offset);
        uint32_t length = Rd32(image + offset + 4);
        char t[5];
        GameFile_TagText(tag, t);
        // Compares against what is left instead of adding to the offset. With size 100 and a chunk
        // header at 80, 12 bytes are left: length 12 passes and 13 fails.
        if (length > size - offset - 8)
            return report ? GameFile_Fail(t, offset, "truncated chunk: length %u runs past the end of the file (%llu bytes left)",
                                          length, (unsigned long long)(size - offset - 8)) : false;
        if (length != 0) {
            const uint32_t kind = (tag == tGEN7 || tag == tGENL) ? tGEN8 : tag;
            // emplace leaves an existing entry alone, so on a repeat `first` still gives the
            // offset of the earlier chunk for the message.
            const auto [first, isNew] = seen.emplace(kind, offset);
            if (!isNew)
                return report ? GameFile_Fail(t, offset, "a second %s chunk (the first is at offset 0x%llx)",
                                              kind == tGEN8 ? "header" : t, (unsigned long long)first->second) : false;
        }
        offset += 8 + (uint64_t)length;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Pre-pass.

namespace {
// The chunk a walk is reading: where a script exception raised under a
// reader (a built-in registered twice, a consistency check) is reported.
char s_walkTag[5] = "FORM";
uint64_t s_walkAt = 0;
// Copies exactly five bytes, so the tag must be four characters and a NUL, as GameFile_TagText
// writes it. Both walks call this before a chunk is read; otherwise an exception would be blamed
// on the previous chunk.
void WalkAt(const char* tag, uint64_t at) { std::memcpy(s_walkTag, tag, 5); s_walkAt = at; }

// Turns a script exception that a reader let escape into the load error of
// the chunk being read: nothing raised while a file is read may end the
// process.
bool WalkFailed(const QVKVLException& e)
{
    // The message goes through "%s" because it may hold percent signs. If the reader had already
    // recorded an error before it threw, that error stays.
    const char* message = e.Message();
    return GameFile_Fail(s_walkTag, s_walkAt, "%s", message && *message ? message : "the chunk could not be read");
}

bool PreLoadWalk();
bool LoadChunksWalk(uint8_t* image, size_t size);
} // namespace

bool Game_PreLoad()
{
    // Only the pre-pass clears the error. Game_LoadChunks leaves it alone, so a message from the
    // pre-pass is still there after the chunk pass.
    GameFile_ClearError();
    WalkAt("FORM", 0);
    try {
        return PreLoadWalk();
    } catch (const QVKVLException& e) {
        return WalkFailed(e);
    }
}

bool Game_LoadChunks(uint8_t* image, size_t size)
{
    WalkAt("FORM", 0);
    try {
        return LoadChunksWalk(image, size);
    } catch (const QVKVLException& e) {
        // The exception jumped over the end of the walk, where loading mode is normally switched
        // off, so it has to be switched off here.
        GC_SetLoadingGame(false);
        g_GameFile.chunkResult = false;
        return WalkFailed(e);
    }
}

namespace {
bool PreLoadWalk()
{
    uint8_t* image = g_GameFile.image;
    size_t size = g_GameFile.size;
    if (!image) return GameFile_Fail("FORM", 0, "no game file in memory");
    g_GameFile.end = image + size;
    g_GameFile.stringCount = 0;
    g_GameFile.stringList = nullptr;
    g_GameFile.codePresent = false;
    g_GameFile.codeCount = 0;
    g_GameFile.codeList = nullptr;
    g_GameFile.header = nullptr;
    // Game_GetWindowSize tests this pointer, so until the new header is read it answers 640 x 480
    // instead of the size from an earlier file.
    g_GameHeader.record = nullptr;
    CodeRanges_Clear();

    if (!CheckContainer(image, size, true)) return false;

    const uint32_t tSTRG = MakeTag("STRG"), tCODE = MakeTag("CODE"), tVARI = MakeTag("VARI");
    const uint32_t tGEN7 = MakeTag("GEN7"), tGEN8 = MakeTag("GEN8"), tGENL = MakeTag("GENL");
    bool headerSeen = false;
    bool varsSeen = false;
    uint64_t offset = 8;
    while (offset < size) {
        uint32_t tag = Rd32(image + offset);
        uint32_t length = Rd32(image + offset + 4);
        offset += 8;
        char t[5];
        GameFile_TagText(tag, t);
        // The offset has already moved past the 8-byte chunk header, so the chunk itself starts 8
        // bytes earlier.
        WalkAt(t, offset - 8);
        ChunkView chunk{t, image + offset, length};
        // Empty chunks are ignored completely: an empty VARI does not count as seen, and the name
        // tables are then started with zero capacities below.
        if (length != 0) {
            if (tag == tSTRG) {
                StartupLog->Output("ID_STRG\n");
                if (!Strings_Validate(chunk)) return false;
            } else if (tag == tCODE) {
                StartupLog->Output("Code_Load()\n");
                if (!headerSeen) return GameFile_Fail(t, offset, "code comes before the game header");
                if (!GameCode_ValidateList(chunk)) return false;
            } else if (tag == tVARI) {
                StartupLog->Output("VARI_Load()\n");
                if (!headerSeen) return GameFile_Fail(t, offset, "variables come before the game header");
                if (!Variables_Patch(chunk.body, length)) return false;
                varsSeen = true;
            } else if (tag == tGEN7 || tag == tGEN8 || tag == tGENL) {
                StartupLog->Output("Get Header Information\n");
                if (!Header_PreRead(chunk)) return false;
                headerSeen = true;
            }
        }
        offset += length;
    }
    if (!varsSeen) {
        // No VARI chunk: the name tables still start empty.
        GameData_HostOps().resolvers.initVariables(0, 0);
    }
    // Reached only when the whole walk succeeded; every failing path returns before it.
    // GameFile_Release takes the view away again.
    GameCode_InstallFileView();
    return true;
}
} // namespace

// ---------------------------------------------------------------------------
// Chunk pass.

namespace {

// Keeps a pointer into the image, not a copy, so the list lives only as long as the image. The
// outputs are written only on success, and the code indices themselves are not checked here.
bool KeepCodeIndexList(const ChunkView& c, uint32_t* count, const uint8_t** list)
{
    uint32_t n = Rd32(c.body);
    if (!c.has(4, 4ull * n))
        return GameFile_Fail(c.tag, c.fileOffset(), "count %u does not fit in a body of %u bytes", n, c.length);
    *count = n;
    *list = c.body + 4;
    return true;
}

// Builds the new table completely before it replaces the old one, so a bad entry leaves the
// previous table in place. Each entry is 8 bytes, a name reference and a data offset. With a
// version other than 1 the table is not touched.
bool ReadEmbeddedImages(const ChunkView& c)
{
    if (!c.has(0, 8)) return GameFile_Fail(c.tag, c.fileOffset(), "body of %u bytes is too short", c.length);
    uint32_t version = Rd32(c.body);
    uint32_t count = Rd32(c.body + 4);
    if (version == 1) {
        // The product is taken in 64 bits; in 32 bits a count of 0x20000000 would need 0 bytes and
        // pass.
        if (!c.has(8, 8ull * count))
            return GameFile_Fail(c.tag, c.fileOffset(), "count %u does not fit in a body of %u bytes", count, c.length);
        auto* table = static_cast<GameFileState::EmbeddedImage*>(
            count ? MemMgr_Alloc(sizeof(GameFileState::EmbeddedImage) * (uint64_t)count) : nullptr);
        if (count && !table) return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = c.body + 8 + 8ull * i;
            uint32_t nameRef = Rd32(e), data = Rd32(e + 4);
            const char* name = GameFile_String(nameRef);
            // A zero reference is allowed and is stored as null; only a non-zero one that leads
            // nowhere is an error. For the data just the first byte is checked, since the entry
            // carries no length.
            if ((nameRef && !name) || (data && !GameFile_InImage(data, 1))) {
                MemMgr_Free(table);
                return GameFile_Fail(c.tag, c.fileOffset() + 8 + 8ull * i, "entry %u names a string or data outside the file", i);
            }
            table[i].name = name;
            table[i].data = data ? g_GameFile.image + data : nullptr;
        }
        MemMgr_Free(g_GameFile.embedded);
        g_GameFile.embedded = table;
        g_GameFile.embeddedCount = count;
    }
    // The particle shapes are built from this table whatever its version.
    if (const ChunkHandlers* h = FindHandlers(MakeTag("PSHP")); h && h->read)
        h->read(c.body, c.length, g_GameFile.image, g_GameFile.size);
    return true;
}

// The texts stay in the image and only the pointer list is allocated. A reference of 0 leaves a
// null entry, so code going through the list must expect nulls.
bool ReadFeatures(const ChunkView& c)
{
    uint32_t count = Rd32(c.body);
    if (!c.has(4, 4ull * count))
        return GameFile_Fail(c.tag, c.fileOffset(), "count %u does not fit in a body of %u bytes", count, c.length);
    auto* list = static_cast<const char**>(count ? MemMgr_Alloc(sizeof(char*) * (uint64_t)count) : nullptr);
    if (count && !list) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t ref = Rd32(c.body + 4 + 4ull * i);
        list[i] = GameFile_String(ref);
        if (ref && !list[i]) {
            MemMgr_Free(list);
            return GameFile_Fail(c.tag, c.fileOffset() + 4 + 4ull * i, "entry %u names a string outside the file", i);
        }
    }
    MemMgr_Free(g_GameFile.features);
    g_GameFile.features = list;
    g_GameFile.featureCount = count;
    return true;
}

// Skip marks a tag that is known and needs no work in this pass, unlike a tag missing from the
// table, which makes the load fail. AudioReader acts as Reader except that the noAudio setting
// turns it off.
enum class Action { Reader, AudioReader, Header, Options, Lang, Scripts, Glob, Tpag, Code, Func,
                    Embi, Feat, Twen, Nine, Skip };
struct Dispatch { const char* tag; Action action; };

// Every tag the chunk pass knows. GEN7 and GENL are read by the pre-pass only.
const Dispatch kDispatch[] = {
    {"GEN8", Action::Header}, {"OPTN", Action::Options}, {"LANG", Action::Lang},
    {"EXTN", Action::Reader}, {"SOND", Action::AudioReader}, {"AGRP", Action::AudioReader},
    {"AUDO", Action::AudioReader}, {"SPRT", Action::Reader}, {"BGND", Action::Reader},
    {"PATH", Action::Reader}, {"SCPT", Action::Scripts}, {"GLOB", Action::Glob},
    {"SHDR", Action::Reader}, {"FONT", Action::Reader}, {"TMLN", Action::Reader},
    {"OBJT", Action::Reader}, {"ACRV", Action::Reader}, {"SEQN", Action::Reader},
    {"TAGS", Action::Reader}, {"ROOM", Action::Reader}, {"TPAG", Action::Tpag},
    {"TXTR", Action::Reader}, {"CODE", Action::Code}, {"VARI", Action::Skip},
    {"FUNC", Action::Func}, {"STRG", Action::Skip}, {"TGIN", Action::Reader},
    {"EMBI", Action::Embi}, {"FEAT", Action::Feat}, {"FEDS", Action::Reader},
    {"PSEM", Action::Reader}, {"PSYS", Action::Reader}, {"UILR", Action::Reader},
    {"TWEN", Action::Twen}, {"NINE", Action::Nine}, {"DAFL", Action::Skip},
    {"PSPS", Action::Skip}, {"STAT", Action::Skip}, {"HELP", Action::Skip}, {"RASP", Action::Skip},
};

const Dispatch* FindDispatch(uint32_t tag)
{
    for (const Dispatch& d : kDispatch)
        if (MakeTag(d.tag) == tag) return &d;
    return nullptr;
}

void RunReset(const char* tag)
{
    if (const ChunkHandlers* h = FindHandlers(MakeTag(tag)); h && h->reset) h->reset();
}

// The reset of every asset table, owners' order first (sprites, backgrounds,
// paths, scripts, fonts, timelines, objects, rooms), then the options, then
// the remaining readers in table order.
void ResetEverything()
{
    RunReset("SPRT");
    RunReset("BGND");
    RunReset("PATH");
    // True only when an earlier load left a script table behind; a first load passes by without
    // the message.
    if (g_GameScripts.scripts || g_GameScripts.count) {
        ReleaseConsole.Output("Script_Init called with Script_Main_number %d\n", (int)g_GameScripts.count);
        Scripts_Free();
    }
    RunReset("FONT");
    RunReset("TMLN");
    RunReset("OBJT");
    RunReset("ROOM");
    Options_Reset();
    // "PSHP" belongs here although no chunk is dispatched under that tag, because its reader fills
    // its data during the EMBI chunk.
    static const char* const kLater[] = {"EXTN", "SOND", "AGRP", "AUDO", "SHDR", "ACRV", "SEQN", "TAGS", "TXTR",
                                         "TGIN", "FEDS", "PSEM", "PSYS", "UILR", "PSHP"};
    for (const char* t : kLater) RunReset(t);
    g_GameFile.globCount = 0;
    g_GameFile.globList = nullptr;
    g_GameFile.twenCount = 0;
    g_GameFile.twenList = nullptr;
    g_GameFile.tpag = nullptr;
    g_GameFile.tpagLength = 0;
    // This points into the embedded-image table, which ReadEmbeddedImages may free later in the
    // pass. The end of the walk looks it up again.
    g_GameFile.fallbackTexture = nullptr;

    // Every script object made while chunks are read starts in the oldest
    // generation, the global object first. Its member-count hint follows the
    // variable chunk so globals live in it from the start.
    GC_SetLoadingGame(true);
    uint32_t hint = std::max(g_VariableCounts.globals, g_VariableCounts.instances);
    CScriptObject* global = CScriptObject::Alloc(hint, VALUE_UNSET, OBJKIND_STRUCT);
    if (global) global->m_flags |= OBJFLAG_REMEMBERED | OBJFLAG_OLD_OWNER;
    Value_SetGlobalInstance(global);
}

} // namespace

namespace {
bool LoadChunksWalk(uint8_t* image, size_t size)
{
    // Normally the image is the one the pre-pass walked and nothing changes. A different one is
    // taken as not owned, and an owned predecessor is freed.
    if (image != g_GameFile.image || size != g_GameFile.size) GameFile_SetImage(image, size, false);
    StartupLog->Output("initialise everything! %p, %u\n", (void*)image, (unsigned)size);
    // Runs before the container check, so even a refused file leaves the old tables reset. It also
    // switches on the collector's loading mode, which every way out of this function has to switch
    // off.
    ResetEverything();
    g_GameFile.chunkResult = true;

    // A file whose FORM length does not match is refused: starting the game
    // with empty asset tables would only fail later and less clearly.
    if (!image || !CheckContainer(image, size, true)) {
        if (s_lastError[0] == 0) GameFile_Fail("FORM", 0, "no game file in memory");
        GC_SetLoadingGame(false);
        g_GameFile.chunkResult = false;
        return false;
    }

    // Texture groups are read before the texture pages that refer to them,
    // whatever order the file stores them in.
    const uint32_t tTGIN = MakeTag("TGIN"), tTXTR = MakeTag("TXTR");
    const uint32_t tROOM = MakeTag("ROOM"), tOBJT = MakeTag("OBJT");
    // 0 can stand for "no texture groups" because the first chunk starts at offset 8.
    uint64_t groupsAt = 0;
    for (uint64_t at = 8; at < size; at += 8 + (uint64_t)Rd32(image + at + 4))
        if (Rd32(image + at) == tTGIN && Rd32(image + at + 4) != 0) { groupsAt = at; break; }
    bool groupsRead = false;
    auto readGroups = [&]() -> bool {
        // Set before the reader is called, so the TGIN chunk is not read again when the walk
        // reaches it.
        groupsRead = true;
        const ChunkHandlers* h = FindHandlers(tTGIN);
        if (!h || !h->read) return true;
        if (h->read(image + groupsAt + 8, Rd32(image + groupsAt + 4), image, size)) return true;
        // The general text is kept only if the reader recorded nothing more exact, since the first
        // error stays.
        return GameFile_Fail("TGIN", groupsAt, "the chunk could not be read");
    };

    bool fatal = false;
    uint64_t offset = 8;
    while (offset < size && !fatal) {
        uint32_t tag = Rd32(image + offset);
        uint32_t length = Rd32(image + offset + 4);
        offset += 8;
        char t[5];
        GameFile_TagText(tag, t);
        WalkAt(t, offset - 8);
        StartupLog->Output("Process Chunk: %s   %u  (%4.2fMB)\n", t, length, (double)((float)length * (1.0f / 1048576.0f)));
        if (length == 0 && (tag == tROOM || tag == tOBJT)) {
            // Every game has rooms and object types, and writes each table
            // with at least its count: an empty body is a file cut short.
            GameFile_Fail(t, offset - 8, "the chunk is empty: the game's %s are missing", tag == tROOM ? "rooms" : "object types");
            g_GameFile.chunkResult = false;
            fatal = true;
        } else if (length != 0) {
            ChunkView c{t, image + offset, length};
            const Dispatch* d = FindDispatch(tag);
            // An unknown tag makes the final result false but does not stop the walk, so the
            // chunks after it are still read. A known chunk whose action fails ends the walk at
            // once.
            if (!d) {
                DebugConsole.Output("unknown Chunk %s:%d\n", t, (int)tag);
                GameFile_Fail(t, offset - 8, "unknown chunk tag");
                g_GameFile.chunkResult = false;
            } else {
                bool ok = true;
                switch (d->action) {
                case Action::Skip: break;
                case Action::Nine: DebugConsole.Output("Nine-slice resource type not handled yet\n"); break;
                case Action::Header: ok = Game_ReadHeader(c.body, length); break;
                case Action::Options: {
                    // Options_Load also returns false for an older form, so its result cannot be
                    // used. A count that has grown is what shows a real error.
                    unsigned before = s_errorCount;
                    Options_Load(c.body, length);   // an older form is not an error
                    ok = s_errorCount == before;
                    break;
                }
                case Action::Lang: ok = Lang_Load(c.body, length); break;
                case Action::Scripts: ok = Scripts_Load(c.body, length); break;
                case Action::Glob: ok = KeepCodeIndexList(c, &g_GameFile.globCount, &g_GameFile.globList); break;
                case Action::Twen: ok = KeepCodeIndexList(c, &g_GameFile.twenCount, &g_GameFile.twenList); break;
                case Action::Tpag: g_GameFile.tpag = c.body; g_GameFile.tpagLength = length; break;
                case Action::Code: if (!g_GameHeader.newFormat) ok = GameCode_TranslateOldFormat(); break;
                case Action::Func: ok = Functions_Patch(c.body, length); break;
                case Action::Embi: ok = ReadEmbeddedImages(c); break;
                case Action::Feat: ok = ReadFeatures(c); break;
                case Action::AudioReader:
                    if (g_GameLoadSettings.noAudio) break;
                    [[fallthrough]];
                case Action::Reader:
                    if (tag == tTGIN && groupsRead) break;
                    // If the file stores TXTR before TGIN, the groups are read here first and the
                    // later TGIN turn ends at the test above. If TGIN comes first, it sets
                    // groupsRead and TXTR goes straight to its own reader.
                    if (tag == tTXTR && groupsAt && !groupsRead && !readGroups()) { ok = false; break; }
                    if (tag == tTGIN) groupsRead = true;
                    if (const ChunkHandlers* h = FindHandlers(tag); h && h->read)
                        if (!h->read(c.body, length, image, size)) {
                            GameFile_Fail(t, offset, "the chunk could not be read");
                            ok = false;
                        }
                    break;
                }
                if (!ok) { g_GameFile.chunkResult = false; fatal = true; }
            }
        }
        offset += length;
    }

    // Runs after the walk, when the tables of all chunks have been filled, and is left out when a
    // chunk has already failed.
    if (g_GameFile.chunkResult && !WorldChunks_CheckReferences()) g_GameFile.chunkResult = false;

    GC_SetLoadingGame(false);
    // The fallback texture: the first embedded image named with "fallbacktexture".
    for (uint32_t i = 0; i < g_GameFile.embeddedCount; ++i) {
        const char* name = g_GameFile.embedded[i].name;
        // Matches the text anywhere in the name and takes the first hit. The pointer holds until
        // the embedded table is replaced or released.
        if (name && std::strstr(name, "fallbacktexture")) { g_GameFile.fallbackTexture = &g_GameFile.embedded[i]; break; }
    }
    return g_GameFile.chunkResult;
}
} // namespace
