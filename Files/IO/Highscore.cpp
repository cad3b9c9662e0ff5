// The high-score table: ten places with names, kept in "hiscore.dat" in the
// save area, read lazily by the first built-in that needs it and written at
// shutdown when it changed.
#include "Files/Host/Host.h"
#include "Files/IO/BufferBuiltins.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Platform/Bytes.h"
#include "Platform/MemoryManager.h"
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Keeps the ten best scores in s_table, highest first, and exposes them to scripts. The built-ins
// that read or add call EnsureLoaded, which reads the file through Highscore_Load and
// Highscore_Parse once after a reset. Adding a score sets s_changed, and Highscore_Save writes the
// file only when that flag is set. Places are numbered from 1 in the accessors and from 0 in the
// table.
constexpr int kPlaces = 10;
constexpr uint32_t kMaxNameLength = 256;
const char kDefaultName[] = "<nobody>";

struct Entry {
    // False when a score was added with a null name, or loaded with a name length of 0; the name
    // then reads as an empty string.
    bool hasName = true;
    std::string name = kDefaultName;
    int32_t score = 0;
};
Entry s_table[kPlaces];
bool s_loaded = false;
bool s_changed = false;
const HighscoreTextOps* s_text = nullptr;

// Appends the value low byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02
// 01.
void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out += (char)(uint8_t)(v >> (8 * i));
}

void EnsureLoaded()
{
    if (s_loaded) return;
    Highscore_Load();
    // Set even when no file could be read, so the load is tried once and the table keeps what it
    // held.
    s_loaded = true;
}
} // namespace

void Highscore_Clear()
{
    for (Entry& e : s_table) e = Entry{};
}

// Reads nothing itself; clearing s_loaded makes the next built-in that needs the table load the
// file.
void Highscore_Reset()
{
    Highscore_Clear();
    s_loaded = false;
    s_changed = false;
}

void Highscore_Parse(const uint8_t* bytes, size_t length)
{
    // The length test comes first because the signature and the size field take up the first 8
    // bytes.
    if (bytes && length >= 8 && std::memcmp(bytes, "HISC", 4) == 0 && RdS32(bytes + 4) <= (int32_t)length) {
        // Every field is checked against the bytes read: a lying length ends
        // the load there and the later places keep what they held.
        size_t at = 8;
        for (int place = 0; place < kPlaces; ++place) {
            if (at + 4 > length) break;
            const uint32_t n = Rd32(bytes + at);
            // Checked before the sums below, so a huge length cannot make them wrap.
            if (n > kMaxNameLength) break;
            // Names are padded to a multiple of 4: a 5-byte name takes 8 bytes, and its entry 4 +
            // 8 + 4 = 16.
            const size_t padded = (n + 3) & ~(size_t)3;
            if (at + 4 + padded + 4 > length) break;
            Entry e;
            e.hasName = n != 0;
            e.name.assign((const char*)bytes + at + 4, n);
            e.score = RdS32(bytes + at + 4 + padded);
            s_table[place] = e;
            at += 4 + padded + 4;
        }
    }
}

void Highscore_Load()
{
    char path[kFilePathCapacity];
    uint32_t length = 0;
    // If the path cannot be resolved or is empty, data stays null and Highscore_Parse leaves the
    // table alone.
    char* data = FileSystem_ResolveSavePath(path, "hiscore.dat", sizeof path) == 0 && path[0] ? FileSystem_ReadAll(path, &length) : nullptr;
    Highscore_Parse((const uint8_t*)data, length);
    MemMgr_Free(data);
    s_changed = false;
}

int32_t Highscore_Score(int place) { return place >= 1 && place <= kPlaces ? s_table[place - 1].score : 0; }
// The pointer leads into the table's own string, so it is good only until that entry changes.
const char* Highscore_Name(int place)
{
    return place >= 1 && place <= kPlaces && s_table[place - 1].hasName ? s_table[place - 1].name.c_str() : "";
}

void Highscore_Save()
{
    if (!s_changed) return;
    // Cleared before the write, so a failed write is not tried again until another score is added.
    s_changed = false;
    std::string out = "HISC";
    // Holds the place of the total size, which is filled in once the entries are written.
    PutU32(out, 0);
    for (const Entry& e : s_table) {
        if (e.hasName) {
            PutU32(out, (uint32_t)e.name.size());
            out += e.name;
            // The outer % 4 turns a padding of 4 into 0: a 5-byte name gets 3 filler bytes, an
            // 8-byte name none.
            out.append((4 - e.name.size() % 4) % 4, (char)0xF0);
        } else {
            PutU32(out, 0);
        }
        PutU32(out, (uint32_t)e.score);
    }
    const uint32_t total = (uint32_t)out.size();
    for (int i = 0; i < 4; ++i) out[4 + i] = (char)(uint8_t)(total >> (8 * i));
    // Written beside and renamed over: a failed write keeps the old table.
    FileSystem_WriteAll("hiscore.dat", out.data(), out.size());
}

IO_HANDLER(F_HighscoreClear)
{
    // Marks the table as loaded, so a later built-in does not bring the file's entries back over
    // the cleared table.
    s_loaded = true;
    Highscore_Clear();
}

IO_HANDLER(F_HighscoreAdd)
{
    EnsureLoaded();
    const char* name = Arg_GetString(args, 0);
    const int32_t score = Arg_GetInt32(args, 1);
    // A new score goes below equal ones: 40 added to 50, 40, 40, 30 takes index 3. A score that
    // beats no entry is dropped, as 0 is in a table of zeros.
    int place = 0;
    while (place < kPlaces && s_table[place].score >= score) ++place;
    if (place == kPlaces) return;
    // Runs from the bottom up so that each entry is copied before it is overwritten; the last
    // place falls out.
    for (int i = kPlaces - 1; i > place; --i) s_table[i] = s_table[i - 1];
    s_table[place].hasName = name != nullptr;
    s_table[place].name = name ? name : "";
    s_table[place].score = score;
    s_changed = true;
}

IO_HANDLER(F_HighscoreValue)
{
    EnsureLoaded();
    result = RValue_Number(Highscore_Score(Arg_GetInt32(args, 0)));
}

IO_HANDLER(F_HighscoreName)
{
    EnsureLoaded();
    IO_SetString(result, Highscore_Name(Arg_GetInt32(args, 0)));
}

// Ten rows from y1, (y2 - y1) / 10 apart: each name at x1, each score
// right-aligned at x2.
IO_HANDLER(F_DrawHighscore)
{
    EnsureLoaded();
    const int32_t x1 = Arg_GetInt32(args, 0), y1 = Arg_GetInt32(args, 1);
    const int32_t x2 = Arg_GetInt32(args, 2), y2 = Arg_GetInt32(args, 3);
    if (!s_text) return;
    // Whole-number division drops the remainder: y1 = 100 and y2 = 300 give a step of 20, with the
    // last row at 280. The subtraction is done in 64 bits so distant coordinates cannot overflow.
    const int64_t step = (int64_t(y2) - y1) / kPlaces;
    char score[256];
    for (int place = 1; place <= kPlaces; ++place) {
        const float y = float(y1 + (place - 1) * step);
        s_text->draw(float(x1), y, Highscore_Name(place));
        std::snprintf(score, sizeof score, "%d", Highscore_Score(place));
        s_text->draw(float(int64_t(x2) - s_text->width(score)), y, score);
    }
}

// Keeps the pointer, not a copy, so the operations must outlive their use; null turns
// draw_highscore's drawing off.
void Highscore_SetTextOps(const HighscoreTextOps* ops) { s_text = ops; }

void Highscore_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"highscore_clear", F_HighscoreClear, 0}, {"highscore_add", F_HighscoreAdd, 2},
        {"highscore_value", F_HighscoreValue, 1}, {"highscore_name", F_HighscoreName, 1},
        {"draw_highscore", F_DrawHighscore, 4},
    };
    Function_AddMissing(kBuiltins);
}
