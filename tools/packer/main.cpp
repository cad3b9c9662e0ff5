// vantor_pack: turns a game description (JSON) into a game file.
//
//   vantor_pack game.json -o data.win
//
// The description names the header, options, languages, strings, scripts and
// raw chunk bodies; paths inside it are relative to the description's folder.
//   {
//     "version": 17,                      bytecode version (7 .. 17)
//     "name": "Demo", "project": "demo", "display": "Demo Game",
//     "width": 640, "height": 480, "frameRate": 60, "gameId": 1,
//     "debugging": false,                 true: built for debugging (header byte 0)
//     "roomOrder": [0],
//     "options": { "showCursor": true, ..., "windowColour": "0x000000",
//                  "constants": { "@@SleepMargin": "10" } },
//     "languages": { "names": ["en", "de"],
//                    "entries": [ { "key": "hi", "text": "Hi", "texts": ["Hi", "Hallo"] } ] },
//     "strings": ["..."],
//     "code": ["main.kasm"],              assembled: each ".code" entry a script
//     "scripts": [ { "name": "kvl_Script_main", "words": ["0x9D020000"] } ],
//     "globalInit": ["kvl_Script_main"],
//     "embedded": { "fallbacktexture": "fallback.png" },
//     "chunks": { "TXTR": "pages.bin" },
//     "objects": [ { "name": "o_player", "persistent": false, "depth": 0, "parent": "o_base",
//                    "events": [ { "type": "step", "subtype": 0, "code": "player_step" } ] } ],
//     "rooms": [ { "name": "r_main", "width": 640, "height": 480, "persistent": false,
//                  "creationCode": "main_code",
//                  "instances": [ { "object": "o_player", "x": 32, "y": 32, "id": 100001 } ] } ]
//   }
// Event types are numbers or the names create, destroy, alarm, step,
// collision, keyboard, mouse, other, draw, keypress, keyrelease, trigger,
// cleanup, gesture, precreate; "other" subtypes may be named game_start,
// game_end, room_start, room_end. Codes name ".code" entries of the code files.
// Code files are in the bytecode assembler's text form; their calls and
// variables become references the loader resolves. A "scripts" entry gives
// its code as a list of 32-bit words (numbers or hex texts) in the
// current instruction numbering; "variables" and "functions" list the
// references as [word index, name] pairs.
#include "tests/support/GameWriter.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/GameWriterRooms.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <json-c/json.h>
#include <map>
#include <stdexcept>
#include <string>

namespace {

// Holds either nothing or a folder ending in a slash, so ReadFile can join it to a name by plain
// concatenation. main sets it before Pack runs, and Pack's reads depend on that order.
std::string s_base;

std::vector<uint8_t> ReadFile(const std::string& name)
{
    // A name starting with a slash is used as it stands; any other gets the description's folder
    // in front.
    std::string path = name.size() && name[0] == '/' ? name : s_base + name;
    // Binary mode keeps the bytes as stored, which matters for images and raw chunk bodies.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns a borrowed pointer into the tree that main owns, so callers must not release it. json-c
// represents a JSON null as a null pointer, so a key set to null looks the same as a missing key.
// A null parent gives null too, which lets calls be nested.
json_object* Get(json_object* o, const char* key)
{
    json_object* v = nullptr;
    return o && json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

std::string Text(json_object* v, const char* what)
{
    // The type is checked first because json_object_get_string would turn a number or list into
    // its JSON text instead of failing. A missing value is refused here as well, which is what
    // makes a key such as an object's name required.
    if (!v || !json_object_is_type(v, json_type_string)) throw std::runtime_error(std::string(what) + " must be a text");
    return json_object_get_string(v);
}

// Accepts text as well as numbers because JSON has no hex notation. The result is 64 bits wide so
// that a full unsigned 32-bit word survives until the caller casts it: "0x9D020000" gives
// 2634153984, which would not fit in a signed 32-bit int.
int64_t Number(json_object* v, const char* what)
{
    if (v && json_object_is_type(v, json_type_string)) {
        const char* s = json_object_get_string(v);
        char* end = nullptr;
        // Base 0 lets the prefix choose the base: "0x10" is 16, "10" is 10 and "010" is octal, so
        // 8.
        long long n = std::strtoll(s, &end, 0);
        // Empty text fails on the first test, and leftover characters fail on the second: for
        // "12px" the end pointer stops at the p.
        if (!*s || *end) throw std::runtime_error(std::string(what) + ": '" + s + "' is not a number");
        return n;
    }
    if (!v || !(json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_double)))
        throw std::runtime_error(std::string(what) + " must be a number");
    // A fraction is dropped here, so 2.9 becomes 2; values that need their fraction must not go
    // through this function.
    return json_object_get_int64(v);
}

// Calls f on the entries in list order. A missing list counts as empty, which makes list keys
// optional, but a value of another type is an error. A null entry reaches f as a null pointer.
template <typename F> void Each(json_object* array, const char* what, F f)
{
    if (!array) return;
    if (!json_object_is_type(array, json_type_array)) throw std::runtime_error(std::string(what) + " must be a list");
    for (size_t i = 0; i < json_object_array_length(array); ++i) f(json_object_array_get_idx(array, i));
}

// Maps option names to bit positions, not masks, in the writer's option word. Several positions
// lie above 31, so the word and the shifted one must be 64 bits wide.
const std::map<std::string, int> kOptionBits = {
    {"showCursor", 4}, {"altEnterSwitches", 9}, {"pauseWhenInactive", 15}, {"errorsEndGame", 21},
    {"wholePixelCollision", 27}, {"sandboxOff", 28}, {"copyOnWriteArrays", 29},
    {"jsonAcceptsTrailing", 30}, {"lenientNumberParse", 31}, {"methodSelfNotOther", 32},
    {"audioErrorsQuiet", 33}, {"instanceChangeAllowed", 34}, {"primitiveOffsets", 35}, {"cursorPolling", 36},
};

// A name's place in the table is its event number, so "step" gives 3 and the order of the table
// must not change. A missing type is not an integer and so ends in the error from Text.
int EventType(json_object* v)
{
    if (json_object_is_type(v, json_type_int)) return (int)json_object_get_int(v);
    static const char* const names[] = {"create", "destroy", "alarm", "step", "collision", "keyboard", "mouse", "other",
                                        "draw", "keypress", "keyrelease", "trigger", "cleanup", "gesture", "precreate"};
    const std::string name = Text(v, "event type");
    // The bound must match the length of the names table.
    for (int i = 0; i < 15; ++i)
        if (name == names[i]) return i;
    throw std::runtime_error("unknown event type " + name);
}

// A missing subtype means 0. The names are accepted without looking at the event's type, since
// this function isn't given it.
int EventSubtype(json_object* v)
{
    if (!v) return 0;
    if (json_object_is_type(v, json_type_int)) return (int)json_object_get_int(v);
    const std::string name = Text(v, "event subtype");
    if (name == "game_start") return 2;
    if (name == "game_end") return 3;
    if (name == "room_start") return 4;
    if (name == "room_end") return 5;
    throw std::runtime_error("unknown event subtype " + name);
}

// Turns a code name into its index in the game writer. A missing name is allowed and gives -1,
// meaning no code; a name that isn't in the map is an error, so a misspelling can't pass as an
// event without code.
int CodeNamed(json_object* v, const std::map<std::string, int>& codes, const char* what)
{
    if (!v) return -1;
    const std::string name = Text(v, what);
    auto it = codes.find(name);
    if (it == codes.end()) throw std::runtime_error(std::string(what) + " names no code entry " + name);
    return it->second;
}

// Objects and rooms: the world's chunks.
void PackWorld(json_object* root, CGameWriter& w, const std::map<std::string, int>& codes)
{
    json_object* objects = Get(root, "objects");
    json_object* rooms = Get(root, "rooms");
    // Without either key the game writer is left untouched. An empty list still counts as present,
    // so the world is then written.
    if (!objects && !rooms) return;
    CWorldWriter world;
    std::map<std::string, int> objectIndex;
    // The names are numbered in a pass of their own, so that a parent can name an object that
    // comes later in the list.
    Each(objects, "objects", [&](json_object* o) {
        // Relies on the C++17 rule that the right side is evaluated before the subscript inserts
        // the name: the first object gets 0, the second 1.
        objectIndex[Text(Get(o, "name"), "object name")] = (int)objectIndex.size();
    });
    // Used for both parents and instances. A missing reference gives -1, an integer is taken as
    // the index itself, and a name is looked up.
    auto objectOf = [&](json_object* v) -> int {
        if (!v) return -1;
        if (json_object_is_type(v, json_type_int)) return (int)json_object_get_int(v);
        auto it = objectIndex.find(Text(v, "object"));
        if (it == objectIndex.end()) throw std::runtime_error("no object named " + Text(v, "object"));
        return it->second;
    };
    // Objects are added in the same list order as in the numbering pass, so the indices in the map
    // match their places in the world writer.
    Each(objects, "objects", [&](json_object* o) {
        WriterObject object;
        object.name = Text(Get(o, "name"), "object name");
        // Assigning only when the key is present keeps the writer's own default for a missing key;
        // the other optional fields here and in the rooms work the same way.
        if (auto* v = Get(o, "persistent")) object.persistent = json_object_get_boolean(v);
        if (auto* v = Get(o, "visible")) object.visible = json_object_get_boolean(v);
        if (auto* v = Get(o, "solid")) object.solid = json_object_get_boolean(v);
        if (auto* v = Get(o, "depth")) object.depth = (int32_t)Number(v, "depth");
        object.parent = objectOf(Get(o, "parent"));
        Each(Get(o, "events"), "events", [&](json_object* e) {
            object.events.push_back({EventType(Get(e, "type")), EventSubtype(Get(e, "subtype")), CodeNamed(Get(e, "code"), codes, "event code")});
        });
        world.objects.push_back(object);
    });
    Each(rooms, "rooms", [&](json_object* r) {
        WriterRoom room;
        room.name = Text(Get(r, "name"), "room name");
        if (auto* v = Get(r, "caption")) room.caption = Text(v, "caption");
        if (auto* v = Get(r, "width")) room.width = (int32_t)Number(v, "width");
        if (auto* v = Get(r, "height")) room.height = (int32_t)Number(v, "height");
        if (auto* v = Get(r, "speed")) room.speed = (int32_t)Number(v, "speed");
        if (auto* v = Get(r, "persistent")) room.persistent = json_object_get_boolean(v);
        room.creationCode = CodeNamed(Get(r, "creationCode"), codes, "room creation code");
        Each(Get(r, "instances"), "instances", [&](json_object* i) {
            WriterInstance inst;
            inst.object = objectOf(Get(i, "object"));
            if (auto* v = Get(i, "x")) inst.x = (int32_t)Number(v, "x");
            if (auto* v = Get(i, "y")) inst.y = (int32_t)Number(v, "y");
            if (auto* v = Get(i, "id")) inst.id = (int32_t)Number(v, "id");
            inst.creationCode = CodeNamed(Get(i, "creationCode"), codes, "instance creation code");
            room.instances.push_back(inst);
        });
        world.rooms.push_back(room);
    });
    world.WriteTo(w);
}

// Fills the writer in a fixed order, whatever the order of keys in the description. Code files and
// scripts must come before globalInit and the world, because those look names up in codeOfScript.
// Top-level keys not asked for here are ignored, unlike unknown options, which are errors.
void Pack(json_object* root, CGameWriter& w)
{
    if (auto* v = Get(root, "name")) w.header.name = Text(v, "name");
    if (auto* v = Get(root, "project")) w.header.projectName = Text(v, "project");
    if (auto* v = Get(root, "display")) w.header.displayName = Text(v, "display");
    if (auto* v = Get(root, "width")) w.header.width = (int32_t)Number(v, "width");
    if (auto* v = Get(root, "height")) w.header.height = (int32_t)Number(v, "height");
    // Read as a double because Number returns an integer and would turn 59.94 into 59.
    if (auto* v = Get(root, "frameRate")) w.header.frameRate = (float)json_object_get_double(v);
    if (auto* v = Get(root, "gameId")) w.header.gameId = (int32_t)Number(v, "gameId");
    if (auto* v = Get(root, "windowFlags")) w.header.flags = (uint32_t)Number(v, "windowFlags");
    // The stored flag is inverted: true in the description writes 0, false writes 1.
    if (auto* v = Get(root, "debugging")) w.header.debugFlag = json_object_get_boolean(v) ? 0 : 1;
    Each(Get(root, "roomOrder"), "roomOrder", [&](json_object* r) { w.header.roomOrder.push_back((int32_t)Number(r, "room")); });

    if (json_object* o = Get(root, "options")) {
        json_object_object_foreach(o, key, value) {
            auto bit = kOptionBits.find(key);
            if (bit != kOptionBits.end()) {
                // Sets or clears just this bit, so options not mentioned keep the writer's
                // defaults. For showCursor the mask is 1 << 4, or 0x10; cursorPolling at 36 needs
                // the 1ull, as a 32-bit shift could not reach it.
                if (json_object_get_boolean(value)) w.options.bits |= 1ull << bit->second;
                else w.options.bits &= ~(1ull << bit->second);
            } else if (!std::strcmp(key, "windowColour")) {
                w.options.windowColour = (uint32_t)Number(value, key);
            } else if (!std::strcmp(key, "constants")) {
                // Constant values must be JSON texts: "10" is accepted, a bare 10 is refused by
                // Text.
                json_object_object_foreach(value, name, text) w.options.constants.emplace_back(name, Text(text, name));
            } else {
                throw std::runtime_error(std::string("unknown option ") + key);
            }
        }
    }
    if (json_object* l = Get(root, "languages")) {
        Each(Get(l, "names"), "languages.names", [&](json_object* n) { w.languages.names.push_back(Text(n, "language")); });
        Each(Get(l, "entries"), "languages.entries", [&](json_object* e) {
            // The key and the text are required; the list of texts may be missing.
            CGameWriter::Language::Entry entry{Text(Get(e, "key"), "key"), Text(Get(e, "text"), "text"), {}};
            Each(Get(e, "texts"), "texts", [&](json_object* t) { entry.texts.push_back(Text(t, "text")); });
            w.languages.entries.push_back(entry);
        });
    }
    Each(Get(root, "strings"), "strings", [&](json_object* s) { w.AddString(Text(s, "string")); });

    // Shared by assembled code and word scripts, so either kind can be named by globalInit, events
    // and creation codes. If a name occurs twice, the later index replaces the earlier one.
    std::map<std::string, int> codeOfScript;
    Each(Get(root, "code"), "code", [&](json_object* file) {
        std::string name = Text(file, "code file");
        std::vector<uint8_t> bytes = ReadFile(name);
        AssemblerOptions options = GameWriter_AssemblerOptions();
        AssembledModule module = Assembler_Assemble(std::string(bytes.begin(), bytes.end()), &options);
        if (!module.ok) throw std::runtime_error(name + ": " + module.error);
        int first = GameWriter_AddModule(w, module);
        // The module's codes take consecutive indices from first: with first 3 and two codes, they
        // are 3 and 4.
        for (size_t i = 0; i < module.codes.size(); ++i) codeOfScript[module.codes[i].name] = first + (int)i;
    });
    Each(Get(root, "scripts"), "scripts", [&](json_object* s) {
        GameWriterCode c;
        c.name = Text(Get(s, "name"), "script name");
        if (auto* v = Get(s, "locals")) c.locals = (uint16_t)Number(v, "locals");
        if (auto* v = Get(s, "arguments")) c.arguments = (uint16_t)Number(v, "arguments");
        Each(Get(s, "words"), "words", [&](json_object* word) { c.words.push_back((uint32_t)Number(word, "word")); });
        auto refs = [&](const char* key, std::vector<GameWriterCode::Ref>& out) {
            Each(Get(s, key), key, [&](json_object* r) {
                // The type test must come before the length test, since json_object_array_length
                // expects an array.
                if (!json_object_is_type(r, json_type_array) || json_object_array_length(r) != 2)
                    throw std::runtime_error(std::string(key) + " entries are [word, name]");
                out.push_back({(uint32_t)Number(json_object_array_get_idx(r, 0), "word"),
                               Text(json_object_array_get_idx(r, 1), "name")});
            });
        };
        refs("variables", c.variables);
        refs("functions", c.functions);
        int code = w.AddCode(c);
        codeOfScript[c.name] = code;
        w.AddScript(c.name, code);
    });
    Each(Get(root, "globalInit"), "globalInit", [&](json_object* g) {
        std::string name = Text(g, "globalInit");
        // Checked before the subscript below, which would otherwise insert an unknown name with
        // index 0 and so register the wrong code.
        if (!codeOfScript.count(name)) throw std::runtime_error("globalInit names no script " + name);
        w.AddGlobalInit(codeOfScript[name]);
    });
    if (json_object* e = Get(root, "embedded")) {
        json_object_object_foreach(e, name, file) w.AddEmbeddedImage(name, ReadFile(Text(file, name)));
    }
    PackWorld(root, w, codeOfScript);
    if (json_object* c = Get(root, "chunks")) {
        json_object_object_foreach(c, tag, file) {
            // Chunk tags are four bytes long, so the length is checked before the file is read.
            if (std::strlen(tag) != 4) throw std::runtime_error(std::string("chunk tag ") + tag + " is not four letters");
            w.SetChunk(tag, ReadFile(Text(file, tag)));
        }
    }
}

} // namespace

// Returns 2 for wrong usage, 1 when reading, packing or writing fails, and 0 on success.
int main(int argc, char** argv)
{
    const char* input = nullptr;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        // A trailing -o with nothing after it falls through to the input name; output then stays
        // null if no earlier -o set it, and the usage text is shown.
        if (!std::strcmp(argv[i], "-o") && i + 1 < argc) output = argv[++i];
        else input = argv[i];
    }
    if (!input || !output) {
        std::fprintf(stderr, "usage: vantor_pack game.json -o data.win\n");
        return 2;
    }
    std::string in(input);
    size_t slash = in.rfind('/');
    // Keeps the slash: "games/demo/game.json" gives "games/demo/". Without a slash the base is
    // empty and names are relative to the working directory.
    s_base = slash == std::string::npos ? std::string() : in.substr(0, slash + 1);
    json_object* root = json_object_from_file(input);
    if (!root) {
        std::fprintf(stderr, "vantor_pack: %s: %s\n", input, json_util_get_last_err());
        return 1;
    }
    // The helpers report bad input by throwing, and all of those errors end in the single handler
    // below, which adds the input's name.
    try {
        int version = 17;
        if (json_object* v = Get(root, "version")) version = (int)Number(v, "version");
        if (version < 6 || version > 17) throw std::runtime_error("version must be 6 to 17");
        CGameWriter w(version);
        Pack(root, w);
        // The whole image is built in memory before the output is opened, so an error in the
        // description leaves an existing output file untouched.
        std::vector<uint8_t> bytes = w.Build();
        FILE* f = std::fopen(output, "wb");
        // The null test comes first so that fwrite never gets a null file; a short write counts as
        // a failure too.
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            std::fprintf(stderr, "vantor_pack: cannot write %s\n", output);
            if (f) std::fclose(f);
            // This early return skips the release at the end of main, so the tree is released
            // here.
            json_object_put(root);
            return 1;
        }
        std::fclose(f);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantor_pack: %s: %s\n", input, e.what());
        json_object_put(root);
        return 1;
    }
    json_object_put(root);
    return 0;
}
