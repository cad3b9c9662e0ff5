// Shared by the game-data tests: name tables standing in for the script
// engine's variable and function tables, and a loader run over an image.
#pragma once
#include "Files/GameData/GameData.h"
#include "tests/support/GameWriter.h"
#include <map>
#include <string>
#include <vector>

struct TestNames {
    static std::vector<std::string> variables;             // user variables: 100000 + index
    static std::vector<std::string> oldVariables;          // old-format names: 100000 + index
    static std::map<std::string, int> builtinVariables;    // built-in ids
    static std::map<std::string, int> builtinFunctions;
    static std::map<std::string, int> extensionFunctions;
    static int exitCode;
    // Answer a name already declared with its bare position, the way a
    // declared-name list would (a repeated name then looks like a built-in).
    static bool emulateDeclaredList;
    static std::vector<std::string> declared;                                   // -1 when the exit hook was not called
    static void Install();
};

// Loads an image through both passes: the result of the pre-pass and the
// chunk pass (false as soon as one fails).
bool LoadImage(std::vector<uint8_t>& image);
uint32_t WordAt(const std::vector<uint8_t>& image, size_t at);
