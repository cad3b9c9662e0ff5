// Runs vantor on a one-room game built by the test writer: the object's
// events are assembled from text, the save area is the test's own
// (data/Game/ under a temporary folder), the window offscreen.
#pragma once
#include "tests/support/VantorRun.h"

#include "tests/support/KvlText.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

// Script text for these games. Each argument is code leaving one value on
// the stack; Call pushes them last first, as the compiler does, and leaves
// the result.
namespace iogame {
inline std::string Call(const std::string& name, std::initializer_list<std::string> args)
{
    std::string code;
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) code += *it;
    return code + KvlText_Op("call.i", name + "(" + std::to_string(args.size()) + ")");
}
inline std::string I(int n) { return KvlText_PushInt(n); }
inline std::string S(const std::string& text) { return KvlText_Op("push.s", "\"" + text + "\"") + KvlText_Op("conv.s.v"); }
inline std::string G(const std::string& name) { return KvlText_Op("push.v", "global.$" + name + "$"); }
inline std::string Do(const std::string& value) { return value + KvlText_Op("popz.v"); }
inline std::string Set(const std::string& name, const std::string& value) { return value + KvlText_Op("pop.v.v", "global.$" + name + "$"); }
inline std::string Print(const std::string& value) { return Do(Call("show_debug_message", {value})); }
inline std::string Code(const std::string& name, const std::string& body) { return ".code " + name + "\n" + body + KvlText_Op("exit.i"); }
} // namespace iogame

class IOGameTest : public VantorGameTest {
protected:
    std::string save;
    void SetUp() override
    {
        VantorGameTest::SetUp();
        save = dir + "/data/Game/";
    }

    // events: {type, subtype, code entry name}; the module's code entries are
    // the object's events (not scripts).
    std::string writeGame(const std::string& source, const std::vector<std::tuple<int, int, std::string>>& events,
                          const std::string& file = "game.win")
    {
        CGameWriter writer;
        writer.header.name = "Game";
        AssemblerOptions options = GameWriter_AssemblerOptions();
        AssembledModule module = Assembler_Assemble(source.c_str(), &options);
        EXPECT_TRUE(module.ok) << module.error;
        const int first = GameWriter_AddModule(writer, module, false);
        WriterObject object;
        object.name = "o_main";
        for (const auto& [type, subtype, name] : events) {
            int index = -1;
            for (size_t i = 0; i < module.codes.size(); ++i)
                if (module.codes[i].name == name) index = first + (int)i;
            EXPECT_GE(index, 0) << name;
            object.events.push_back({type, subtype, index});
        }
        Vantor_AddOneRoom(writer, {object});
        return saveGame(writer, file);
    }
};
