// Secure map texts: the machine prefix against python3's rebuild of its rule,
// and the stored texts a loader must refuse, written by the same peer.
#include "DsBuiltinsFixture.h"
#include "SecurePeer.h"

#include "Files/StdLib/Json.h"
#include "Files/StdLib/SecureMap.h"
#include "Platform/OS/OS.h"
#include "tests/support/Command.h"
#include "tests/support/TestFolder.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace secure_map_test {
namespace {

// Both sides must work from one key: this fixture sets the default-built SecureMapKey in the
// runtime, and SecurePeer_Command passes the fields of the same default key to python.
class SecureMap : public DsBuiltinTest {
protected:
    void SetUp() override
    {
        DsBuiltinTest::SetUp();
        // Set again for each test, since PrefixFollowsItsRule ends with a different key in place.
        SecureMap_SetKey(SecureMapKey{});
    }
};

TEST_F(SecureMap, PrefixFollowsItsRule)
{
    // The peer is told of the empty identifier as "-", because an empty word is easy to lose on a
    // command line; the loop below maps it back to "".
    const std::vector<std::string> ids = {"-", "NOT SUPPORTED", "a", "ab", "3d1219c7c4c5404aaa1f6d2a48adfda4",
                                          Platform_GetMachineGuid(), "identifier with spaces and ~ marks"};
    std::string arguments;
    for (const std::string& id : ids) arguments += " '" + id + "'";
    int status = -1;
    const std::string out = Command_Output(SecurePeer_Command("prefix") + arguments, &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    for (const std::string& id : ids) {
        std::string expected;
        // The peer answers one line per identifier in the order given. If it runs short, expected
        // stays empty and the 80-character prefix cannot match it.
        std::getline(lines, expected);
        const std::string prefix = DsMapSecure_MakePrefix(id == "-" ? "" : id);
        EXPECT_EQ(prefix, expected) << id;
        EXPECT_EQ(prefix.size(), 80u);
    }
    // The empty identifier is the unsupported one, never a division by its length.
    EXPECT_EQ(DsMapSecure_MakePrefix(""), DsMapSecure_MakePrefix("NOT SUPPORTED"));
    // Another key makes another prefix.
    SecureMap_SetKey(SecureMapKey{3, 1, 2});
    EXPECT_NE(DsMapSecure_MakePrefix("abc"), DsMapSecure_MakePrefix(""));
}

TEST_F(SecureMap, MachineIdentifierFile)
{
    const std::string dir = TestFolder_Make("machine-id");
    struct Row {
        const char* content;
        const char* expected;
    };
    // Just the first line counts. An empty file and an empty first line both give the unsupported
    // name, and a missing line end does no harm.
    const Row rows[] = {{"abc123\n", "abc123"}, {"first\nsecond\n", "first"}, {"", "NOT SUPPORTED"},
                        {"\n", "NOT SUPPORTED"}, {"no line end", "no line end"}};
    for (const Row& r : rows) {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before it is read; opening it again drops the previous row's text.
        std::ofstream(dir + "/id") << r.content;
        EXPECT_EQ(Platform_ReadMachineGuid((dir + "/id").c_str()), r.expected) << r.content;
    }
    EXPECT_EQ(Platform_ReadMachineGuid((dir + "/missing").c_str()), "NOT SUPPORTED");
    std::filesystem::remove_all(dir);
}

TEST_F(SecureMap, StoredTextsLoadOrAreRefused)
{
    const std::string dir = TestFolder_Make("secure");
    int status = -1;
    const std::string out = Command_Output(SecurePeer_Command("write") + " '" + dir + "'", &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    int cases = 0;
    // Each output line holds a file name and either the expected map size or -1 for a refusal. The
    // count is in the loop step, so refused cases are counted too.
    for (std::string name, expected; lines >> name >> expected; ++cases) {
        std::ifstream in(dir + "/" + name + ".dat", std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int id = SecureMap_Load(data.data(), data.size());
        if (expected == "-1") {
            EXPECT_EQ(id, -1) << name;
            continue;
        }
        // Stops the test here, because the id is used as a map reference on the next line.
        ASSERT_GE(id, 0) << name;
        EXPECT_EQ(Fmt(Call("ds_map_size", {Ref(REFTAG_DS_MAP, id)})), expected) << name;
    }
    // Without this count, output with no lines would run no case and still pass.
    EXPECT_EQ(cases, 11);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace secure_map_test
