// The debugger's view of the UI layers: the state dump's entries for the
// instance elements with creation code, written by walking the kept UILR
// chunk, checked on a packet buffer against a walk of the written trees
// (every direct child of every top-level layer, panels in stored order;
// elements of a negative object, without creation code or with a code
// outside the file's list write nothing and take no name), with the debug
// file's instance names counted on from the name base.
#include "Files/GameData/GameData.h"
#include "Files/Script/Code.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Script.h"
#include "Files/UI/UI.h"
#include "Files/UI/UILayers/UILayers.h"
#include "tests/support/DebugFileWriter.h"
#include "tests/support/ScriptTeardown.h"
#include "tests/support/UILayerWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace ui_layer_debug_test {
namespace {

using Names = std::vector<std::optional<std::string>>;

struct Entry {
    uint32_t code = 0;
    uint64_t address = 0;
    std::string name;
    uint32_t object = 0;
    bool operator==(const Entry& o) const
    {
        return code == o.code && address == o.address && name == o.name && object == o.object;
    }
};

std::ostream& operator<<(std::ostream& s, const Entry& e)
{
    return s << "{code " << e.code << ", address " << e.address << ", " << e.name << ", object " << e.object << "}";
}

WriterUIElement Instance(int32_t object, int32_t code)
{
    WriterUIElement e;
    e.type = 3;
    e.asset = object;
    e.creationCode = code;
    return e;
}

WriterUIElement Other(int32_t type)
{
    WriterUIElement e;
    e.type = type;
    e.name = "other";
    e.creationCode = 0;   // no field of these kinds
    return e;
}

WriterUINode Layer(std::vector<WriterUIChild> children)
{
    WriterUINode n;
    n.name = "layer";
    n.children = std::move(children);
    return n;
}

WriterUIChild Panel(std::vector<WriterUIChild> children)
{
    WriterUINode p;
    p.name = "panel";
    p.children = std::move(children);
    return UIWriter_Panel(p);
}

WriterUIChild Empty()
{
    WriterUIChild c;
    c.empty = true;
    return c;
}

// The bytecode address of a code index, read from the file by an entry of
// its own.
uint64_t AddressOf(int32_t code)
{
    CCodeEntry probe(code);
    return probe.body ? uint64_t(reinterpret_cast<uintptr_t>(probe.body->data)) : 0;
}

// The walk over the written trees.
void Walk(const std::vector<WriterUIChild>& children, int32_t codeCount, const Names& names, uint32_t base, std::vector<Entry>* out)
{
    for (const WriterUIChild& c : children) {
        if (c.empty) continue;
        if (!c.panel.empty()) {
            Walk(c.panel[0].children, codeCount, names, base, out);
            continue;
        }
        const WriterUIElement& e = c.element;
        if (e.type != 3 || e.asset < 0 || e.creationCode < 0 || e.creationCode >= codeCount) continue;
        const size_t n = base + out->size();
        const std::string name = n < names.size() && names[n] ? *names[n] : "<null>";
        out->push_back({uint32_t(e.creationCode), AddressOf(e.creationCode), name, uint32_t(e.asset)});
    }
}

std::vector<Entry> Read(const std::vector<uint8_t>& packet, std::string* error)
{
    std::vector<Entry> out;
    size_t at = 0;
    auto word = [&](uint32_t* v) {
        if (packet.size() - at < 4) return false;
        std::memcpy(v, packet.data() + at, 4);
        at += 4;
        return true;
    };
    while (at < packet.size()) {
        Entry e;
        uint32_t lo = 0, hi = 0, length = 0;
        if (!word(&e.code) || !word(&lo) || !word(&hi) || !word(&length) || length == 0 || packet.size() - at < length ||
            packet[at + length - 1] != 0) {
            *error = "entry " + std::to_string(out.size()) + " does not read at byte " + std::to_string(at);
            return out;
        }
        e.address = lo | uint64_t(hi) << 32;
        e.name.assign(reinterpret_cast<const char*>(packet.data() + at), length - 1);
        at += length;
        if (!word(&e.object)) {
            *error = "entry " + std::to_string(out.size()) + " has no object";
            return out;
        }
        out.push_back(e);
    }
    return out;
}

class UILayerDebugWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        Script_Module().init(RuntimeSettings{.headless = true});
        Interpreter_InitFunctions();
        GameDataHostOps ops = GameData_HostOps();
        ops.resolvers = CodeNameResolvers();
        GameData_SetHostOps(ops);
        UI_Module().init(RuntimeSettings{.headless = true});
    }
    void TearDown() override
    {
        UI_Module().shutdown();
        g_DebugFile = DebugFileTables();
        CodeTable_Clear();
        ScriptTeardown_GameAndEngine();
    }

    // Loads a game of two codes (0 and 1) with the UI layers and, when
    // names are given, a debug file with those instance names.
    bool Load(const std::vector<WriterUINode>& top, const std::optional<Names>& names)
    {
        CGameWriter w;
        Vantor_AddCode(w, ".code ui_first\nexit.i\n.code ui_second\nexit.i\n", false);
        UILayerWriter_Write(w, top);
        file = w.Build();
        GameFile_SetImage(file.data(), file.size(), false);
        if (!Game_PreLoad() || !Game_LoadChunks(file.data(), file.size())) return false;
        if (names) {
            DebugFileWriter d;
            d.instanceNames = *names;
            debug = d.Bytes();
            DebugFile_Load(debug.data(), debug.size());
        }
        return true;
    }

    std::vector<uint8_t> file, debug;
};

TEST_F(UILayerDebugWalk, EntriesFollowTheWalkOfTheTrees)
{
    const Names someNames = {"room_zero", "first", std::nullopt, "third"};
    struct Case {
        const char* what;
        std::vector<WriterUINode> top;
        std::optional<Names> names;
        uint32_t base;
    };
    WriterUINode topPanel;
    topPanel.type = 1;
    topPanel.children = {UIWriter_Element(Instance(0, 0))};
    const std::vector<Case> cases = {
        {"no UI layers", {}, someNames, 0},
        {"elements skipped and panels walked in stored order",
         {Layer({UIWriter_Element(Instance(0, 0)), UIWriter_Element(Instance(-1, 0)), UIWriter_Element(Instance(1, -1)),
                 UIWriter_Element(Instance(1, 2)), UIWriter_Element(Instance(2, -5)), UIWriter_Element(Other(5)),
                 UIWriter_Element(Other(4)), UIWriter_Element(Other(6)), UIWriter_Element(Other(2)), Empty(),
                 Panel({UIWriter_Element(Instance(3, 1)), Panel({UIWriter_Element(Instance(4, 0))}), Empty()}),
                 UIWriter_Element(Instance(5, 1))})},
         someNames, 1},
        {"names run out", {Layer({UIWriter_Element(Instance(0, 1)), UIWriter_Element(Instance(0, 0))})}, someNames, 3},
        {"top-level panels and empty entries are passed over, layers walked in turn",
         {[] {
              WriterUINode e;
              e.empty = true;
              return e;
          }(),
          topPanel, Layer({UIWriter_Element(Instance(7, 1))}), Layer({Panel({UIWriter_Element(Instance(8, 0))})})},
         std::nullopt, 0},
        {"a layer without elements", {Layer({Panel({})})}, someNames, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Load(c.top, c.names)) << GameFile_LastError();
        ASSERT_EQ(g_GameFile.codeCount, 2u);
        std::vector<Entry> want;
        for (const WriterUINode& n : c.top)
            if (!n.empty && n.type == 0) Walk(n.children, 2, c.names.value_or(Names{}), c.base, &want);
        std::vector<uint8_t> packet = {0xAB};
        const uint32_t count = UILayers_WriteDebugSection(&packet, c.base);
        EXPECT_EQ(packet[0], 0xAB);   // appended after what the packet held
        packet.erase(packet.begin());
        std::string error;
        const std::vector<Entry> got = Read(packet, &error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(count, got.size());
        EXPECT_EQ(got, want);
        for (const Entry& e : got) EXPECT_NE(e.address, 0u);
        TearDown();
        SetUp();
    }
}

// The counter is the caller's: a walk of one node goes on from its value,
// and a node that writes nothing leaves it.
TEST_F(UILayerDebugWalk, TheCounterGoesOnFromTheCallersValue)
{
    const Names names = {"a", "b", "c", "d"};
    ASSERT_TRUE(Load({Layer({UIWriter_Element(Instance(6, 1)), UIWriter_Element(Instance(-1, 1))})}, names));
    // The layer node's two children, from the chunk as loaded.
    const uint8_t* image = file.data();
    uint32_t layer = 0, first = 0, second = 0;
    for (size_t at = 8; at + 8 <= file.size();) {
        uint32_t length = 0;
        std::memcpy(&length, image + at + 4, 4);
        if (std::memcmp(image + at, "UILR", 4) == 0) {
            std::memcpy(&layer, image + at + 12, 4);
            std::memcpy(&first, image + layer + 12, 4);
            std::memcpy(&second, image + layer + 16, 4);
            break;
        }
        at += 8 + size_t(length);
    }
    ASSERT_NE(first, 0u);
    std::vector<uint8_t> packet;
    uint32_t counter = 2;
    UILayers_WriteDebugCreationCode(second, &packet, &counter, 1);
    EXPECT_TRUE(packet.empty());
    EXPECT_EQ(counter, 2u);
    UILayers_WriteDebugCreationCode(first, &packet, &counter, 1);
    EXPECT_EQ(counter, 3u);
    std::string error;
    const std::vector<Entry> got = Read(packet, &error);
    const std::vector<Entry> want = {{1, AddressOf(1), "d", 6}};
    EXPECT_EQ(got, want) << error;
    UILayers_WriteDebugCreationCode(0, &packet, &counter, 1);
    EXPECT_EQ(counter, 3u);
}

} // namespace
} // namespace ui_layer_debug_test
