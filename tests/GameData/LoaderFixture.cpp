/*
 * Answers the loader's name lookups from small in-memory tables, so that a game image can be
 * loaded without the script engine. Install puts the lookups and an exit recorder into the host
 * hooks; LoadImage then drops the previous game, sets the image and runs the pre-pass before the
 * chunk pass. The tables are static and shared by the tests, which read them after a load to see
 * which names were resolved.
 */
#include "tests/GameData/LoaderFixture.h"
#include "Files/GameData/GameFileInternal.h"
#include <cstring>

std::vector<std::string> TestNames::variables;
std::vector<std::string> TestNames::oldVariables;
std::map<std::string, int> TestNames::builtinVariables = {{"x", 0}, {"y", 1}, {"room", 40}};
std::map<std::string, int> TestNames::builtinFunctions = {{"show_debug_message", 3}, {"round", 7}};
std::map<std::string, int> TestNames::extensionFunctions = {{"ext_call", 2}};
int TestNames::exitCode = -1;
bool TestNames::emulateDeclaredList = false;
std::vector<std::string> TestNames::declared;

namespace {
// Both arguments are ignored. Old-format names stay, since they have a reset hook of their own.
void InitVariables(uint32_t, uint32_t) { TestNames::variables.clear(); TestNames::declared.clear(); }
int FindBuiltinVariable(const char* name)
{
    auto it = TestNames::builtinVariables.find(name);
    return it == TestNames::builtinVariables.end() ? -1 : it->second;
}
int FindOrAddOldVariable(const char* name)
{
    // Built-ins win over user names: "room" gives 40 and is never added to the list.
    int b = FindBuiltinVariable(name);
    if (b >= 0) return b;
    for (size_t i = 0; i < TestNames::oldVariables.size(); ++i)
        if (TestNames::oldVariables[i] == name) return 100000 + (int)i;
    TestNames::oldVariables.push_back(name);
    return 100000 + (int)TestNames::oldVariables.size() - 1;
}
int FindOrAddVariable(const char* name)
{
    // The first request records the name and goes on to the normal lookup; a repeat returns the
    // position. A first name "score" gives 100000, then 0, the id that "x" has.
    if (TestNames::emulateDeclaredList) {
        for (size_t i = 0; i < TestNames::declared.size(); ++i)
            if (TestNames::declared[i] == name) return (int)i;
        TestNames::declared.push_back(name);
    }
    int b = FindBuiltinVariable(name);
    if (b >= 0) return b;
    for (size_t i = 0; i < TestNames::variables.size(); ++i)
        if (TestNames::variables[i] == name) return 100000 + (int)i;
    TestNames::variables.push_back(name);
    return 100000 + (int)TestNames::variables.size() - 1;
}
int FindBuiltinFunction(const char* name)
{
    auto it = TestNames::builtinFunctions.find(name);
    return it == TestNames::builtinFunctions.end() ? -1 : it->second;
}
int FindExtensionFunction(const char* name)
{
    auto it = TestNames::extensionFunctions.find(name);
    return it == TestNames::extensionFunctions.end() ? -1 : it->second;
}
int FindFunction(const char* name)
{
    // Scripts come before extension functions and those before built-ins, each in its own range:
    // "ext_call" gives 500002 unless a script has that name.
    int s = GameScripts_FindIndexByName(name);
    if (s >= 0) return 100000 + s;
    int e = FindExtensionFunction(name);
    if (e >= 0) return 500000 + e;
    return FindBuiltinFunction(name);
}
void RecordExit(int code) { TestNames::exitCode = code; }
} // namespace

void TestNames::Install()
{
    CodeNameResolvers r;
    r.initVariables = InitVariables;
    r.findOrAddVariable = FindOrAddVariable;
    r.findOrAddOldVariable = FindOrAddOldVariable;
    r.resetOldVariables = [] { TestNames::oldVariables.clear(); };
    r.findFunction = FindFunction;
    r.findExtensionFunction = FindExtensionFunction;
    r.findBuiltinFunction = FindBuiltinFunction;
    // Starting from the current hooks keeps those a test has set itself.
    GameDataHostOps ops = GameData_HostOps();
    ops.resolvers = r;
    ops.exit = RecordExit;
    GameData_SetHostOps(ops);
    // Entries added to the built-in tables and emulateDeclaredList are not reset here.
    exitCode = -1;
    variables.clear();
    oldVariables.clear();
}

bool LoadImage(std::vector<uint8_t>& image)
{
    TestNames::Install();
    GameFile_Release();
    GameFile_SetImage(image.data(), image.size(), false);
    if (!Game_PreLoad()) return false;
    return Game_LoadChunks(image.data(), image.size());
}

uint32_t WordAt(const std::vector<uint8_t>& image, size_t at)
{
    uint32_t v;
    // Copying the bytes avoids an unaligned read; at + 4 must not exceed the image size.
    std::memcpy(&v, image.data() + at, 4);
    return v;
}
