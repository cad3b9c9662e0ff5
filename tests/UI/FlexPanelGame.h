// Games whose global initialiser is a list of built-in calls, for the
// flexpanel tests: run by the vantor program, with each "label=value" line
// they print collected.
#pragma once
#include "tests/support/ScriptText.h"
#include "tests/support/VantorRun.h"

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// A JSON text as a script string argument (see Script's arguments).
inline std::string FlexJson(const std::string& json)
{
    std::string out = "'";
    for (char c : json) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

class FlexPanelGame : public VantorGameTest {
protected:
    VantorRunResult result;
    std::map<std::string, std::string> printed;
    std::vector<WriterObject> objects;   // the game's objects, from index 0

    void Run(const Script& script)
    {
        CGameWriter w;
        Vantor_AddInit(w, script.Text());
        Vantor_AddOneRoom(w, objects);
        RunGame(w);
    }

    // Runs the game (headless: no frames) and collects what it printed.
    void RunGame(CGameWriter& w, bool headless = true)
    {
        result = headless ? run({"-game", saveGame(w), "-headless"}) : run({"-game", saveGame(w)});
        for (const auto& [label, value] : Vantor_PrintedValues(result.output)) printed[label] = value;
    }

    // Every expected line printed as given.
    void Expect(const std::vector<std::pair<std::string, std::string>>& rows)
    {
        for (const auto& [label, value] : rows) {
            const auto found = printed.find(label);
            if (found == printed.end()) ADD_FAILURE() << label << " not printed";
            else EXPECT_EQ(found->second, value) << label;
        }
    }
};
