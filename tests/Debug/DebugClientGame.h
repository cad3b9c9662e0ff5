// A game run by vantor with the python3 client of this folder speaking the
// IDE's side of the debugger link.
#pragma once
#include "tests/support/VantorRun.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/wait.h>

class DebugClientGame : public VantorGameTest {
protected:
    // What the client is told of the game (source line offsets, watch
    // code): key=value pairs in VANTOR_DEBUG_SETUP.
    std::map<std::string, std::string> setup;

    // Runs one client scenario against the running game; its output.
    std::string Client(const std::string& scenario)
    {
        std::string env;
        for (const auto& [k, v] : setup) env += (env.empty() ? "" : ";") + k + "=" + v;
        const std::string out = dir + "/client-" + scenario + ".txt";
        const std::string command = "VANTOR_DEBUG_SETUP='" + env + "' /usr/bin/python3 -u " VANTOR_SOURCE_DIR
                                    "/tests/Debug/debug_client.py '" + dir + "/vantor-output.txt' " + scenario + " > '" + out +
                                    "' 2>&1";
        const int rc = std::system(command.c_str());
        const std::string text = Vantor_ReadFile(out);
        EXPECT_EQ(rc, 0) << text;
        return text;
    }

    VantorRunResult Finish(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return Vantor_Result(dir, status);
    }
};
