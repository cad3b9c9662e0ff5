// Runs vantor on a one-room game built by the test writer: the object's
// events are assembled from text, the save area is the test's own
// (data/Game/ under a temporary folder), the window offscreen.
#pragma once
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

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
