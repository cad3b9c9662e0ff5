// The writer's files read by an independent reader (python3): chunk layout,
// strings, header and every reference chain; then the loader's patches are
// checked at exactly the addresses the peer found.
#include "Files/GameData/GameFileInternal.h"
#include "tests/GameData/GameFilePeer.h"
#include "tests/GameData/LoaderFixture.h"
#include "tests/GameData/SampleGame.h"
#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace peer_test {
namespace {

// The numbers after "\"name\": [" in the peer's JSON.
std::vector<uint32_t> Uses(const std::string& json, const std::string& section, const std::string& name)
{
    std::vector<uint32_t> out;
    // A missing section makes s npos, and the search from there finds nothing either, so the
    // single check below covers both lookups.
    size_t s = json.find("\"" + section + "\": {");
    size_t at = json.find("\"" + name + "\": [", s);
    if (s == std::string::npos || at == std::string::npos) return out;
    at = json.find('[', at) + 1;
    size_t end = json.find(']', at);
    std::string list = json.substr(at, end - at);
    for (size_t p = 0; p < list.size();) {
        size_t q = list.find(',', p);
        if (q == std::string::npos) q = list.size();
        // stoul skips the space after each comma. An empty list never enters the loop and gives an
        // empty vector.
        if (q > p) out.push_back((uint32_t)std::stoul(list.substr(p, q - p)));
        p = q + 1;
    }
    return out;
}

TEST(Peer, IndependentReaderAgreesWithWriterAndLoader)
{
    for (int version : {15, 16, 17}) {
        CGameWriter w = SampleGame(version);
        w.header.name = "Peer Game \xc3\xa4";
        std::vector<uint8_t> f = w.Build();
        std::string json = GameFilePeer_Run(f);
        ASSERT_FALSE(json.empty()) << "python3 peer produced nothing";
        for (const auto& [tag, offset] : w.chunkOffsets)
            EXPECT_NE(json.find("[\"" + tag + "\", " + std::to_string(offset) + ","), std::string::npos) << tag;
        EXPECT_NE(json.find("\"version\": " + std::to_string(version)), std::string::npos);
        EXPECT_NE(json.find("\"name\": \"Peer Game \\u00e4\""), std::string::npos) << json;

        std::vector<uint32_t> a = Uses(json, "variables", "a"), b = Uses(json, "variables", "b");
        std::vector<uint32_t> show = Uses(json, "functions", "show_debug_message");
        std::vector<uint32_t> helper = Uses(json, "functions", "kvl_Script_helper");
        // SampleGame pushes a twice and pops into b once.
        ASSERT_EQ(a.size(), 2u);
        ASSERT_EQ(b.size(), 1u);
        ASSERT_EQ(show.size(), 1u);
        ASSERT_EQ(helper.size(), 1u);

        ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
        // A variable's use is the address of its instruction, so the patched operand lies 4 bytes
        // on. The mask drops the flag bits above the index; a is the first user variable, 100000,
        // and b the next.
        for (uint32_t use : a) EXPECT_EQ(Rd32(f.data() + use + 4) & 0x07FFFFFFu, 100000u);
        EXPECT_EQ(Rd32(f.data() + b[0] + 4) & 0x07FFFFFFu, 100001u);
        // A function's use is the address of the operand itself, so nothing is added here.
        EXPECT_EQ(Rd32(f.data() + show[0]), 3u);
        // The helper is script 1, numbered 100000 + 1, and the reference carries the asset kind 5
        // in its top byte.
        EXPECT_EQ(Rd32(f.data() + helper[0]), 0x05000000u | 100001u);
        // Released in each round, before the image f goes out of scope and the next version is
        // loaded.
        GameFile_Release();
    }
}

} // namespace
} // namespace peer_test
