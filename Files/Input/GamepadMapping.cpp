// Gamepad mapping strings: the parser and writer of the line format, the
// process-wide list and its lookup by device GUID, and the evaluation of one
// standard control from a device's raw values.
#include "Files/Input/GamepadMapping.h"

#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <strings.h>

namespace {
// The position in this table is the key id: GamepadMappingKey, isNegativeHalf and the key + 1 /
// key + 2 steps in GamepadMapping_Value all count on this order. Each whole stick axis is followed
// by its positive and then its negative half, as in leftx 16, +leftx 17, -leftx 18.
const char* const kKeyNames[kGamepadMappingKeys] = {
    "a",      "b",      "x",          "y",      "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "guide",  "start",  "leftstick",  "rightstick", "dpup",     "dpdown",        "dpleft",      "dpright",
    "leftx",  "+leftx", "-leftx",     "lefty",  "+lefty",       "-lefty",        "rightx",      "+rightx",
    "-rightx", "righty", "+righty",   "-righty", "back",        "misc1",         "misc2",       "misc3",
    "misc4",  "paddle1", "paddle2",   "paddle3", "paddle4",     "touchpad",      "misc5",       "misc6",
};

// Singly linked through GamepadMapping::next, newest first. Lookup order depends on that, since
// the first match wins.
GamepadMapping* s_head = nullptr;

// Ignores case. Returns -1 for a name outside the table, which the parser takes as a key to skip.
int keyId(const std::string& key)
{
    for (int i = 0; i < kGamepadMappingKeys; ++i)
        if (strcasecmp(kKeyNames[i], key.c_str()) == 0) return i;
    return -1;
}

// A decimal number with an optional sign, digits up to the first other
// character (0 without any), held to the 32-bit range. *p moves past it.
int32_t readNumber(const char** p)
{
    const char* s = *p;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    int64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        // Stops accumulating once v has passed 2^32 but still consumes the digits, so v cannot
        // overflow 64 bits and *p ends after the whole number. For 99999999999 the eleventh digit
        // is dropped, and the remaining 9999999999 is clamped to INT32_MAX below.
        if (v <= INT64_C(1) << 32) v = v * 10 + (*s - '0');
        ++s;
    }
    *p = s;
    if (negative) v = -v;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// Expects a non-empty value, which the parser guarantees. For example "+a2~" gives axis 2 with
// kMapPositiveHalf | kMapInverted (5), and "h0.4" gives hat 0 with mask 4.
void parseValue(GamepadMappingEntry& e, const std::string& value)
{
    const char* p = value.c_str();
    e.flags = *p == '-' ? kMapNegativeHalf : *p == '+' ? kMapPositiveHalf : 0;
    if (e.flags) ++p;
    // After a lone sign the letter is the terminator and p stays on it, so the value falls to the
    // default case without reading past the end.
    const char letter = *p ? *p++ : '\0';
    switch (letter) {
    case 'a':
        e.kind = kMapAxis;
        e.index = readNumber(&p);
        if (*p == '~') e.flags |= kMapInverted;
        break;
    case 'b':
        e.kind = kMapButton;
        e.index = readNumber(&p);
        break;
    case 'h':
        e.kind = kMapHat;
        e.index = readNumber(&p);
        if (*p == '.') ++p;
        // Without a mask, as in "h0", the mask is 0 and the hat reads as 0 in every direction.
        e.hatMask = *p ? readNumber(&p) : 0;
        break;
    // Kind and index keep their earlier contents here, so a first occurrence of the key stays
    // kMapNone and is ignored by the evaluation.
    default:
        ReleaseConsole.Output("Unable to parse gamepad mapping value - %s\n", value.c_str());
        break;
    }
}

// Anything not recognised, "Windows" included, counts as Windows.
int32_t platformOf(const std::string& value)
{
    if (strcasecmp(value.c_str(), "mac os x") == 0) return kPlatformMac;
    if (strcasecmp(value.c_str(), "linux") == 0) return kPlatformLinux;
    if (strcasecmp(value.c_str(), "android") == 0) return kPlatformAndroid;
    return kPlatformWindows;
}

// The GUID as compared: lower case, and for a 32-digit GUID the name-CRC
// bytes cleared, and the version bytes too when asked.
std::string comparable(const std::string& guid, bool clearVersion)
{
    std::string g = guid;
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : g) c = char(std::tolower(static_cast<unsigned char>(c)));
    bool hex = g.size() == 32;
    for (char c : g) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    // GUIDs of another length or with non-hex characters are compared whole, only in lower case,
    // and clearVersion has no effect on them.
    if (!hex) return g;
    // Two digits make a byte, so characters 4 to 7 are bytes 2 and 3, and characters 24 to 27
    // below are bytes 12 and 13.
    g.replace(4, 4, "0000");
    if (clearVersion) g.replace(24, 4, "0000");
    return g;
}

// The ids of -leftx, -lefty, -rightx and -righty in kKeyNames; they must move with that table.
bool isNegativeHalf(int key) { return key == 18 || key == 21 || key == 24 || key == 27; }
bool isWholeStick(int key) { return key == kKeyLeftX || key == kKeyLeftY || key == kKeyRightX || key == kKeyRightY; }

// The input of one entry, 0..1; false when it gives none.
bool entryInput(const GamepadMappingEntry& e, const float* axes, int axisCount, const float* buttons, int buttonCount,
                const int32_t* hats, int hatCount, float* x)
{
    // Catches entries never filled in, whose index is -1, and negative numbers in the text, before
    // any array is indexed.
    if (e.index < 0) return false;
    switch (e.kind) {
    case kMapButton:
        if (e.index >= buttonCount) return false;
        *x = buttons[e.index];
        return true;
    case kMapHat:
        if (e.index >= hatCount) return false;
        *x = (hats[e.index] & e.hatMask) ? 1.0f : 0.0f;
        return true;
    case kMapAxis: {
        if (e.index >= axisCount) return false;
        float v = axes[e.index];
        // Inversion comes before the half is chosen, so "+a2~" follows the raw negative half: raw
        // -0.5 becomes 0.5 and gives 0.5.
        if (e.flags & kMapInverted) v = -v;
        // A half axis follows its own half only, from 0 at rest to 1.
        if (e.flags & kMapPositiveHalf) {
            // Written as a negated comparison so that NaN is refused too.
            if (!(v >= 0)) return false;
            *x = v > 1 ? 1 : v;
        } else if (e.flags & kMapNegativeHalf) {
            if (!(v <= 0)) return false;
            *x = v < -1 ? 1 : -v;
        } else {
            // A whole axis outside -1..1 gives no input instead of being clamped. Inside it, -1, 0
            // and 1 become 0, 0.5 and 1.
            if (!(v >= -1 && v <= 1)) return false;
            *x = (v + 1) / 2;
        }
        return true;
    }
    default:
        return false;
    }
}
} // namespace

// Needs two commas, so a line with only GUID and name gives null. The caller owns the result until
// it passes it to GamepadMapping_AddToList.
GamepadMapping* GamepadMapping_Parse(const char* text)
{
    if (!text) return nullptr;
    const std::string line = text;
    const size_t first = line.find(',');
    if (first == std::string::npos) return nullptr;
    const size_t second = line.find(',', first + 1);
    if (second == std::string::npos) return nullptr;
    GamepadMapping* m = new GamepadMapping;
    m->guid = line.substr(0, first);
    m->name = line.substr(first + 1, second - first - 1);
    size_t at = second + 1;
    // With a trailing comma, at equals the size for one last round; the empty item has no colon
    // and ends the loop.
    while (at <= line.size()) {
        size_t end = line.find(',', at);
        if (end == std::string::npos) end = line.size();
        const std::string item = line.substr(at, end - at);
        at = end + 1;
        const size_t colon = item.find(':');
        // An item without a colon ends the parsing, and whatever follows it is ignored.
        if (colon == std::string::npos) break;
        const std::string key = item.substr(0, colon), value = item.substr(colon + 1);
        if (strcasecmp(key.c_str(), "platform") == 0) {
            m->platform = platformOf(value);
            continue;
        }
        if (value.empty()) continue;
        const int id = keyId(key);
        if (id < 0) continue;
        parseValue(m->entries[id], value);
    }
    return m;
}

// Writes the entries in key id order, not in the order they were read, and ends with a comma,
// which the parser accepts. Keys the parser skipped are not reproduced.
std::string GamepadMapping_ToString(const GamepadMapping& m)
{
    std::string s = m.guid + "," + m.name + ",platform:";
    s += m.platform == kPlatformMac ? "Mac OS X" : m.platform == kPlatformAndroid ? "android" : m.platform == kPlatformLinux ? "linux" : "Windows";
    s += ",";
    for (int i = 0; i < kGamepadMappingKeys; ++i) {
        const GamepadMappingEntry& e = m.entries[i];
        if (e.kind == kMapNone) continue;
        s += kKeyNames[i];
        s += ':';
        if (e.flags & kMapPositiveHalf) s += '+';
        else if (e.flags & kMapNegativeHalf) s += '-';
        if (e.kind == kMapAxis) {
            s += "a" + std::to_string(e.index);
            if (e.flags & kMapInverted) s += '~';
        } else if (e.kind == kMapButton) {
            s += "b" + std::to_string(e.index);
        } else {
            s += "h" + std::to_string(e.index) + "." + std::to_string(e.hatMask);
        }
        s += ',';
    }
    return s;
}

void GamepadMapping_AddToList(GamepadMapping* m)
{
    m->listOwned = true;
    m->next = s_head;
    s_head = m;
}

bool GamepadMapping_AddString(const char* text)
{
    GamepadMapping* m = GamepadMapping_Parse(text);
    if (!m) return false;
    GamepadMapping_AddToList(m);
    return true;
}

int GamepadMapping_LoadText(const char* text, size_t length)
{
    int count = 0;
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
        // The text needs no terminator, since each line is copied by its bounds into a string of
        // its own.
        const std::string line(text + at, end - at);
        while (end < length && (text[end] == '\r' || text[end] == '\n')) ++end;
        at = end;
        // Only a '#' in the very first column makes a comment line.
        if (line.empty() || line[0] == '#') continue;
        if (GamepadMapping_AddString(line.c_str())) ++count;
        else DebugConsole.Output("Unable to parse mapping string - %s\n", line.c_str());
    }
    return count;
}

int GamepadMapping_LoadFile(const char* name)
{
    if (!name) return 0;
    char path[kFilePathCapacity];
    // The second lookup overwrites path, so the program folder is tried only when the save area
    // has no such file.
    if (FileSystem_ResolveSavePath(path, name) != 0 || !path[0] || !FileSystem_Exists(path)) {
        if (FileSystem_FullPath(path, name) != 0 || !path[0] || !FileSystem_Exists(path)) return 0;
    }
    uint32_t size = 0;
    char* data = FileSystem_ReadAll(path, &size);
    if (!data) return 0;
    const int count = GamepadMapping_LoadText(data, size);
    // The mappings hold their own copies of the text, so the buffer can go at once.
    MemMgr_Free(data);
    return count;
}

GamepadMapping* GamepadMapping_ListHead() { return s_head; }

GamepadMapping* GamepadMapping_Find(const char* guid, int32_t platform)
{
    if (!guid) return nullptr;
    // The device's GUID as it is, then without its version.
    for (bool clearVersion : {false, true}) {
        const std::string wanted = comparable(guid, clearVersion);
        // The whole list is searched once per form, so an older exact match beats a newer
        // versionless one. The second round clears the version only in the wanted GUID, so it
        // finds just those mappings whose own version bytes are zero.
        for (GamepadMapping* m = s_head; m; m = m->next)
            if (m->platform == platform && comparable(m->guid, false) == wanted) return m;
    }
    return nullptr;
}

float GamepadMapping_Value(const GamepadMapping& m, int key, const float* axes, int axisCount, const float* buttons,
                           int buttonCount, const int32_t* hats, int hatCount)
{
    if (key < 0 || key >= kGamepadMappingKeys) return 0;
    int ids[3] = {key, -1, -1};
    float floor = 0;
    // A whole stick adds up three entries. With buttons on both halves of leftx, pressing both
    // gives 1 - 1 = 0. With a whole axis at raw -0.5, entryInput gives 0.25 and the sum becomes 2
    // * 0.25 - 1 = -0.5.
    if (isWholeStick(key)) {
        ids[0] = key + 1;   // positive half, negative half, whole
        ids[1] = key + 2;
        ids[2] = key;
        floor = -1;
    }
    float sum = 0;
    for (int id : ids) {
        if (id < 0) continue;
        const GamepadMappingEntry& e = m.entries[id];
        float x = 0;
        // An entry without usable input adds nothing, so a stick whose axis is absent rests at 0
        // rather than at -1.
        if (e.kind == kMapNone || !entryInput(e, axes, axisCount, buttons, buttonCount, hats, hatCount, &x)) continue;
        // A whole stick runs from -1 to 1, a negative half from 0 at rest to
        // -1, anything else from 0 to 1.
        sum += isWholeStick(id) ? 2 * x - 1 : isNegativeHalf(id) ? -x : x;
    }
    if (sum < floor) sum = floor;
    if (sum > 1) sum = 1;
    return sum;
}

// Only sets marks and never clears them, so marks from several mappings can be gathered in the
// same arrays. Hats are not marked.
void GamepadMapping_MarkInputs(const GamepadMapping& m, uint8_t* axisMarks, int axisCount, uint8_t* buttonMarks, int buttonCount)
{
    for (const GamepadMappingEntry& e : m.entries) {
        if (e.index < 0) continue;
        if (e.kind == kMapAxis && e.index < axisCount) axisMarks[e.index] = 1;
        if (e.kind == kMapButton && e.index < buttonCount) buttonMarks[e.index] = 1;
    }
}
