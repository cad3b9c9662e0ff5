// The ladder as docs/architecture.md states it, checked against the include
// lines of the sources: no file of a lower rung names a header of a higher
// one. The checker runs on the real tree and on small trees made to break
// the rule in each way it can be broken. Beside it, the way the frame
// modules attach to layers: only through the element-kind table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Layer {
    std::string folder;   // "Files/World/"
    int rung;
};

// Text between the first pair of the quote character at or after from; empty when none.
std::string Quoted(const std::string& text, char quote, size_t from = 0)
{
    const size_t a = text.find(quote, from);
    if (a == std::string::npos) return std::string();
    const size_t b = text.find(quote, a + 1);
    return b == std::string::npos ? std::string() : text.substr(a + 1, b - a - 1);
}

std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t");
    const size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The rows of the table under "| rung | folders |": each row a rung number
// and the folders named in backticks.
std::vector<Layer> ReadLayerTable(const std::string& markdown)
{
    std::vector<Layer> layers;
    std::istringstream in(markdown);
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (!inTable) {
            inTable = line.rfind("| rung | folders |", 0) == 0;
            continue;
        }
        if (line.rfind("|---", 0) == 0) continue;
        if (line.size() < 2 || line[0] != '|') break;
        const size_t bar = line.find('|', 1);
        if (bar == std::string::npos) break;
        const std::string number = Trim(line.substr(1, bar - 1));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) break;
        const int rung = std::stoi(number);
        for (size_t at = bar;;) {
            const size_t open = line.find('`', at);
            if (open == std::string::npos) break;
            const size_t close = line.find('`', open + 1);
            if (close == std::string::npos) break;
            const std::string folder = line.substr(open + 1, close - open - 1);
            if (!folder.empty() && folder.back() == '/') layers.push_back({folder, rung});
            at = close + 1;
        }
    }
    return layers;
}

// The quoted name of an "#include" line (spaces allowed around '#'); empty otherwise.
std::string IncludedName(const std::string& line)
{
    const std::string t = Trim(line);
    if (t.empty() || t[0] != '#') return std::string();
    const std::string rest = Trim(t.substr(1));
    if (rest.rfind("include", 0) != 0) return std::string();
    const std::string target = Trim(rest.substr(7));
    return target.empty() || target[0] != '"' ? std::string() : Quoted(target, '"');
}

// The rung of a path: the longest folder of the table it lies in; 0 when none.
int RungOf(const std::vector<Layer>& layers, const std::string& path)
{
    size_t best = 0;
    int rung = 0;
    for (const Layer& l : layers)
        if (path.rfind(l.folder, 0) == 0 && l.folder.size() > best) {
            best = l.folder.size();
            rung = l.rung;
        }
    return rung;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Calls visit(file, line number, target) for every "#include" of every
// source under the top folders of the table (targets beside the including
// file are named from the root).
template <typename Visit>
void ForEachInclude(const fs::path& root, const std::vector<Layer>& layers, Visit visit)
{
    std::vector<std::string> tops;
    for (const Layer& l : layers) {
        const std::string top = l.folder.substr(0, l.folder.find('/') + 1);
        if (std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
    }
    for (const std::string& top : tops) {
        if (!fs::is_directory(root / top)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".hpp" && ext != ".cpp" && ext != ".c")) continue;
            const std::string rel = fs::relative(entry.path(), root).generic_string();
            std::istringstream in(ReadText(entry.path()));
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::string target = IncludedName(line);
                if (target.empty()) continue;
                // A name beside the including file is that folder's.
                const fs::path beside = entry.path().parent_path() / target;
                if (target.find('/') == std::string::npos && fs::exists(beside))
                    target = fs::relative(beside, root).generic_string();
                visit(rel, number, target);
            }
        }
    }
}

// Every include whose target sits on a higher rung than the file:
// "file:line names target (rung a -> b)".
std::vector<std::string> UpwardIncludes(const fs::path& root, const std::vector<Layer>& layers)
{
    std::vector<std::string> found;
    ForEachInclude(root, layers, [&](const std::string& rel, int number, const std::string& target) {
        const int from = RungOf(layers, rel);
        const int to = RungOf(layers, target);
        if (from && to > from)
            found.push_back(rel + ":" + std::to_string(number) + " names " + target + " (rung " + std::to_string(from) +
                            " -> " + std::to_string(to) + ")");
    });
    return found;
}

struct PublicHeader {
    std::string folder;   // "Files/Script/"
    std::string header;   // "Files/Script/Script.h"
};

// The rows of the table under "| module | public header |": a module folder
// and its header, each in backticks.
std::vector<PublicHeader> ReadPublicHeaders(const std::string& markdown)
{
    std::vector<PublicHeader> rows;
    std::istringstream in(markdown);
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (!inTable) {
            inTable = line.rfind("| module | public header |", 0) == 0;
            continue;
        }
        if (line.rfind("|---", 0) == 0) continue;
        if (line.size() < 2 || line[0] != '|') break;
        const size_t bar = line.find('|', 1);
        const std::string folder = Quoted(line, '`');
        const std::string header = bar == std::string::npos ? std::string() : Quoted(line, '`', bar);
        if (folder.empty() || folder.back() != '/' || header.rfind(folder, 0) != 0) break;
        rows.push_back({folder, header});
    }
    return rows;
}

// The module a path belongs to: the longest folder of either table it lies in.
std::string ModuleOf(const std::vector<Layer>& layers, const std::vector<PublicHeader>& publics, const std::string& path)
{
    std::string best;
    auto consider = [&](const std::string& folder) {
        if (path.rfind(folder, 0) == 0 && folder.size() > best.size()) best = folder;
    };
    for (const Layer& l : layers) consider(l.folder);
    for (const PublicHeader& p : publics) consider(p.folder);
    return best;
}

// Every include of a module's own header from outside the module, where the
// module has a public header: "file:line names target (not header)".
std::vector<std::string> InternalIncludes(const fs::path& root, const std::vector<Layer>& layers,
                                          const std::vector<PublicHeader>& publics)
{
    std::vector<std::string> found;
    ForEachInclude(root, layers, [&](const std::string& rel, int number, const std::string& target) {
        const std::string owner = ModuleOf(layers, publics, target);
        if (owner.empty() || owner == ModuleOf(layers, publics, rel)) return;
        for (const PublicHeader& p : publics)
            if (p.folder == owner && target != p.header)
                found.push_back(rel + ":" + std::to_string(number) + " names " + target + " (not " + p.header + ")");
    });
    return found;
}

// The registrations the layers' public headers offer (the drawing's and
// the layer structure's): the functions they declare named Layers_,
// LayerElements_ or Room_ followed by Set, Register or Bind.
std::vector<std::string> LayerRegistrations(const fs::path& root)
{
    std::vector<std::string> names;
    const std::regex declared(R"(^[A-Za-z][\w\s\*&:<>]*\b((?:Layers|LayerElements|Room)_(?:Set|Register|Bind)\w*)\s*\()");
    for (const char* header : {"Files/Layers/Layers.h", "Files/Layers/Structure/LayerStructure.h"}) {
        std::istringstream in(ReadText(root / header));
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, declared) && std::find(names.begin(), names.end(), m[1].str()) == names.end())
                names.push_back(m[1].str());
    }
    return names;
}

// Every include, by a file under folder, of a header on a rung above
// `rung`: "file:line names target (rung n)".
std::vector<std::string> IncludesAbove(const fs::path& root, const std::vector<Layer>& layers, const std::string& folder, int rung)
{
    std::vector<std::string> found;
    ForEachInclude(root, layers, [&](const std::string& rel, int number, const std::string& target) {
        const int to = RungOf(layers, target);
        if (rel.rfind(folder, 0) == 0 && to > rung)
            found.push_back(rel + ":" + std::to_string(number) + " names " + target + " (rung " + std::to_string(to) + ")");
    });
    return found;
}

// Every call of one of names from a file under folder that keep accepts:
// "file:line calls name".
template <typename Keep>
std::vector<std::string> CallsIn(const fs::path& root, const std::string& folder, const std::vector<std::string>& names, Keep keep)
{
    std::vector<std::string> found;
    std::vector<std::pair<std::string, std::regex>> calls;
    for (const std::string& name : names) calls.emplace_back(name, std::regex("\\b" + name + "\\s*\\("));
    if (!fs::is_directory(root / folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        const std::string rel = fs::relative(entry.path(), root).generic_string();
        if (!keep(rel)) continue;
        std::istringstream in(ReadText(entry.path()));
        std::string line;
        for (int number = 1; std::getline(in, line); ++number)
            for (const auto& [name, call] : calls)
                if (line.find(name) != std::string::npos && std::regex_search(line, call))
                    found.push_back(rel + ":" + std::to_string(number) + " calls " + name);
    }
    return found;
}

// Every call, from a file of a rung-6 module other than the layers, of a
// layer registration that is not one of allowed: "file:line calls name".
std::vector<std::string> LayerAttachments(const fs::path& root, const std::vector<Layer>& layers,
                                          const std::vector<std::string>& allowed)
{
    std::vector<std::string> names;
    for (const std::string& name : LayerRegistrations(root))
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) names.push_back(name);
    return CallsIn(root, "Files/", names, [&](const std::string& rel) {
        return RungOf(layers, rel) == 6 && rel.rfind("Files/Layers/", 0) != 0;
    });
}

// Every call, from a file under folder but not under the subfolder except,
// of one of names: "file:line calls name".
std::vector<std::string> CallsUnder(const fs::path& root, const std::string& folder, const std::string& except,
                                    const std::vector<std::string>& names)
{
    return CallsIn(root, folder, names, [&](const std::string& rel) { return except.empty() || rel.rfind(except, 0) != 0; });
}

// The registrations that add built-in names to the function table.
const std::vector<std::string> kAddsBuiltins = {"Function_Add", "Function_AddTable", "Function_AddMissing"};

const char* kTable = "| rung | folders |\n|---|---|\n| 1 | `Platform/` |\n| 2 | `Files/Host/` |\n"
                     "| 3 | `Files/Script/` |\n| 5 | `Files/World/`, `Files/GameData/` |\n"
                     "| 7 | `Files/Host/Main/` |\n\nafter the table\n| 9 | `Files/Late/` |\n";

class ScratchTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vantor-layers-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }
    void Write(const std::string& rel, const std::string& text)
    {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    }
    fs::path root;
};

} // namespace

TEST(LayerIncludes, TableGivesEveryFolderItsRungByLongestMatch)
{
    const std::vector<Layer> layers = ReadLayerTable(kTable);
    ASSERT_EQ(layers.size(), 6u);   // the row after the table's end is not read
    EXPECT_EQ(RungOf(layers, "Files/Host/Log.h"), 2);
    EXPECT_EQ(RungOf(layers, "Files/Host/Main/Startup.h"), 7);
    EXPECT_EQ(RungOf(layers, "Files/GameData/GameData.h"), 5);
    EXPECT_EQ(RungOf(layers, "Files/Late/Late.h"), 0);
    EXPECT_EQ(RungOf(layers, "tests/support/GameWriter.h"), 0);
}

TEST_F(ScratchTree, UpwardIncludeIsFoundAndSidewaysOrDownwardIsNot)
{
    Write("Files/Script/Value.h", "#pragma once\n#include \"Files/Host/Log.h\"\n#include <vector>\n");
    Write("Files/Script/Bad.h", "#pragma once\n// a comment\n  #  include \"Files/World/Room.h\"\n");
    Write("Files/Script/Bad.cpp", "#include \"Files/Host/Main/Startup.h\"\n");
    Write("Files/World/Room.h", "#include \"Files/GameData/GameData.h\"\n#include \"Files/Script/Value.h\"\n");
    Write("Files/Host/Main/Startup.h", "#include \"Files/World/Room.h\"\n");
    Write("Files/Host/Log.h", "#include \"Main/Startup.h\"\n");   // not beside: no such file there
    Write("Files/Host/Timing.h", "#include \"Helper.h\"\n");
    Write("Files/Host/Helper.h", "");
    Write("Platform/Memory.h", "#include \"Files/Script/Value.h\"\n");
    const std::vector<std::string> found = UpwardIncludes(root, ReadLayerTable(kTable));
    const std::vector<std::string> expected = {
        "Files/Script/Bad.cpp:1 names Files/Host/Main/Startup.h (rung 3 -> 7)",
        "Files/Script/Bad.h:3 names Files/World/Room.h (rung 3 -> 5)",
        "Platform/Memory.h:1 names Files/Script/Value.h (rung 1 -> 3)",
    };
    std::vector<std::string> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
}

const char* kPublicTable = "| module | public header |\n|---|---|\n| `Files/Script/` | `Files/Script/Script.h` |\n"
                           "| `Files/World/` | `Files/World/World.h` |\n\n| `Files/Host/` | `Files/Host/Host.h` |\n";

TEST(LayerIncludes, PublicHeaderTableGivesEachModuleItsHeader)
{
    const std::vector<PublicHeader> rows = ReadPublicHeaders(kPublicTable);
    ASSERT_EQ(rows.size(), 2u);   // the row after the table's end is not read
    EXPECT_EQ(rows[0].folder, "Files/Script/");
    EXPECT_EQ(rows[0].header, "Files/Script/Script.h");
    EXPECT_EQ(rows[1].header, "Files/World/World.h");
}

TEST_F(ScratchTree, OtherModulesMayIncludeOnlyAModulesPublicHeader)
{
    Write("Files/Script/Script.h", "#pragma once\n#include \"Files/Script/Value.h\"\n");   // its own: allowed
    Write("Files/Script/Value.h", "#pragma once\n#include \"Files/Host/Log.h\"\n");      // no row for Host
    Write("Files/World/World.h", "#include \"Files/Script/Script.h\"\n");
    Write("Files/World/Room.cpp", "#include \"Files/Script/Value.h\"\n#include \"World.h\"\n");
    Write("Files/Host/Main/Startup.cpp", "#include \"Files/World/Room.h\"\n#include \"Files/Script/Script.h\"\n");
    const std::vector<std::string> found =
        InternalIncludes(root, ReadLayerTable(kTable), ReadPublicHeaders(kPublicTable));
    const std::vector<std::string> expected = {
        "Files/Host/Main/Startup.cpp:1 names Files/World/Room.h (not Files/World/World.h)",
        "Files/World/Room.cpp:1 names Files/Script/Value.h (not Files/Script/Script.h)",
    };
    std::vector<std::string> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
}

TEST(LayerIncludes, OtherModulesIncludeOnlyPublicHeaders)
{
    const fs::path root = VANTOR_SOURCE_DIR;
    const std::string doc = ReadText(root / "docs/architecture.md");
    const std::vector<PublicHeader> publics = ReadPublicHeaders(doc);
    ASSERT_GE(publics.size(), 10u) << "no public header table in docs/architecture.md";
    for (const PublicHeader& p : publics) EXPECT_TRUE(fs::exists(root / p.header)) << p.header;
    const std::vector<std::string> found = InternalIncludes(root, ReadLayerTable(doc), publics);
    std::string list;
    for (const std::string& f : found) list += "  " + f + "\n";
    EXPECT_TRUE(found.empty()) << "includes of another module's own headers:\n" << list;
}

TEST(LayerIncludes, NoSourceOfALowerRungIncludesAHigherOne)
{
    const fs::path root = VANTOR_SOURCE_DIR;
    const std::string doc = ReadText(root / "docs/architecture.md");
    const std::vector<Layer> layers = ReadLayerTable(doc);
    ASSERT_GE(layers.size(), 10u) << "no layer table in docs/architecture.md";

    // Every module folder is on a rung: a new folder must be placed.
    for (const char* top : {"Files", "Platform"})
        for (const auto& entry : fs::directory_iterator(root / top))
            if (entry.is_directory()) {
                const std::string rel = fs::relative(entry.path(), root).generic_string() + "/";
                EXPECT_NE(RungOf(layers, rel), 0) << rel << " has no rung in docs/architecture.md";
            }

    const std::vector<std::string> found = UpwardIncludes(root, layers);
    std::string list;
    for (const std::string& f : found) list += "  " + f + "\n";
    EXPECT_TRUE(found.empty()) << "includes up the ladder:\n" << list;
}

TEST_F(ScratchTree, StructureIncludingWhatDrawsIsFound)
{
    const char* table = "| rung | folders |\n|---|---|\n| 5 | `Files/World/`, `Files/Layers/Structure/` |\n"
                        "| 6 | `Files/Layers/`, `Files/Graphics/` |\n";
    Write("Files/Layers/Structure/LayerCore.cpp", "#include \"Files/World/World.h\"\n#include \"Files/Layers/Layers.h\"\n");
    Write("Files/Layers/Structure/Tiles.h", "#include \"LayerState.h\"\n");
    Write("Files/Layers/Structure/LayerState.h", "#include \"Files/Graphics/Graphics.h\"\n");
    Write("Files/Layers/LayerDraw.cpp", "#include \"Files/Graphics/Graphics.h\"\n");
    Write("Files/World/World.h", "");
    const std::vector<std::string> found = IncludesAbove(root, ReadLayerTable(table), "Files/Layers/Structure/", 5);
    std::vector<std::string> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    const std::vector<std::string> expected = {
        "Files/Layers/Structure/LayerCore.cpp:2 names Files/Layers/Layers.h (rung 6)",
        "Files/Layers/Structure/LayerState.h:1 names Files/Graphics/Graphics.h (rung 6)",
    };
    EXPECT_EQ(sorted, expected);
}

TEST(LayerIncludes, RoomStructureSitsBesideTheWorldAndIncludesNothingThatDraws)
{
    const fs::path root = VANTOR_SOURCE_DIR;
    const std::vector<Layer> layers = ReadLayerTable(ReadText(root / "docs/architecture.md"));
    EXPECT_EQ(RungOf(layers, "Files/Layers/Structure/LayerCore.cpp"), RungOf(layers, "Files/World/Room.cpp"));
    EXPECT_EQ(RungOf(layers, "Files/Layers/LayerDraw.cpp"), 6);
    ASSERT_TRUE(fs::exists(root / "Files/Layers/Structure/LayerCore.cpp"));
    const std::vector<std::string> found = IncludesAbove(root, layers, "Files/Layers/Structure/", 5);
    std::string list;
    for (const std::string& f : found) list += "  " + f + "\n";
    EXPECT_TRUE(found.empty()) << "the layer structure includes what draws:\n" << list;
}

TEST_F(ScratchTree, DrawingThatAddsBuiltinNamesIsFound)
{
    Write("Files/Layers/Structure/LayerBuiltins.cpp", "void r()\n{\n    Function_AddTable(general);\n}\n");
    Write("Files/Layers/LayerDrawBuiltins.cpp", "void r()\n{\n    Function_Rebind(row.name, row.handler);\n"
                                                "    Function_AddTable (rows);\n    Function_AddMissing(more, 2);\n}\n");
    Write("Files/Layers/LayerDraw.cpp", "void f() { Function_Add(\"x\", g, 1); }\n");
    std::vector<std::string> found = CallsUnder(root, "Files/Layers/", "Files/Layers/Structure/", kAddsBuiltins);
    std::sort(found.begin(), found.end());
    const std::vector<std::string> expected = {
        "Files/Layers/LayerDraw.cpp:1 calls Function_Add",
        "Files/Layers/LayerDrawBuiltins.cpp:4 calls Function_AddTable",
        "Files/Layers/LayerDrawBuiltins.cpp:5 calls Function_AddMissing",
    };
    EXPECT_EQ(found, expected);
}

// The layer built-ins are the structure's: it registers every name in the
// fixed order, and the drawing only gives a few of them their bodies
// (Function_Rebind), adding no name of its own.
TEST(LayerIncludes, TheLayerBuiltinsAreRegisteredByTheStructure)
{
    const fs::path root = VANTOR_SOURCE_DIR;
    ASSERT_FALSE(CallsUnder(root, "Files/Layers/Structure/", "", kAddsBuiltins).empty());
    const std::vector<std::string> found = CallsUnder(root, "Files/Layers/", "Files/Layers/Structure/", kAddsBuiltins);
    std::string list;
    for (const std::string& f : found) list += "  " + f + "\n";
    EXPECT_TRUE(found.empty()) << "the layer drawing adds built-in names:\n" << list;
}

TEST_F(ScratchTree, FrameModulesAttachToLayersOnlyThroughTheElementKindTable)
{
    const char* table = "| rung | folders |\n|---|---|\n| 5 | `Files/World/` |\n"
                        "| 6 | `Files/Layers/`, `Files/Particles/`, `Files/Audio/` |\n| 7 | `Files/Host/Main/` |\n";
    Write("Files/Layers/Layers.h", "void LayerElements_RegisterKind(uint32_t kind, const LayerElementKindOps& ops);\n"
                                   "void Layers_SetParticleOps(const LayerParticleOps& ops);\n"
                                   "void Room_SetDrawHooks(const RoomDrawHooks& hooks);\n"
                                   "CLayer* Layers_AddElement(CRoom* room);\n");
    Write("Files/Layers/LayerCore.cpp", "void Layers_SetParticleOps(const LayerParticleOps& ops) {}\n");
    Write("Files/Particles/Module.cpp", "void init()\n{\n    LayerElements_RegisterKind(6, ops);\n"
                                        "    Layers_SetParticleOps (ops);\n    Layers_AddElement(room);\n}\n");
    Write("Files/Audio/Audio.cpp", "void f() { Room_SetDrawHooks(h); }\n");
    Write("Files/World/Room.cpp", "void g() { Layers_SetParticleOps(ops); }\n");
    Write("Files/Host/Main/Startup.cpp", "void h() { Room_SetDrawHooks(h); }\n");
    const std::vector<std::string> found = LayerAttachments(root, ReadLayerTable(table), {"LayerElements_RegisterKind"});
    std::vector<std::string> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    const std::vector<std::string> expected = {
        "Files/Audio/Audio.cpp:1 calls Room_SetDrawHooks",
        "Files/Particles/Module.cpp:4 calls Layers_SetParticleOps",
    };
    EXPECT_EQ(sorted, expected);
}

TEST(LayerIncludes, FrameModulesAttachToLayersOnlyThroughTheElementKindTable)
{
    const fs::path root = VANTOR_SOURCE_DIR;
    const std::vector<Layer> layers = ReadLayerTable(ReadText(root / "docs/architecture.md"));
    const std::vector<std::string> names = LayerRegistrations(root);
    ASSERT_NE(std::find(names.begin(), names.end(), "LayerElements_RegisterKind"), names.end());
    // The sequence element built-ins still ask the sequence module through
    // their own table until they move to that module; the layer built-ins
    // ask the UI module about its UI layers through one table.
    const std::vector<std::string> found =
        LayerAttachments(root, layers, {"LayerElements_RegisterKind", "Layers_SetSequenceOps", "Layers_SetUIOps"});
    std::string list;
    for (const std::string& f : found) list += "  " + f + "\n";
    EXPECT_TRUE(found.empty()) << "frame modules attaching to layers outside the element-kind table:\n" << list;
}
