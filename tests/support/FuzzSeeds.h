// Seed corpora made by the writers: a test checks that the committed seeds
// under fuzz/corpus/<target> still equal what the writers make, and with
// VANTOR_WRITE_FUZZ_SEEDS=1 writes them anew.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using FuzzSeedMap = std::map<std::string, std::vector<uint8_t>>;

// The same for files of the given folder under the source tree.
inline void FuzzSeeds_CheckOrWriteIn(const std::filesystem::path& folder, const FuzzSeedMap& seeds)
{
    const std::filesystem::path dir = std::filesystem::path(VANTOR_SOURCE_DIR) / folder;
    const char* write = std::getenv("VANTOR_WRITE_FUZZ_SEEDS");
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(bytes.empty());
        if (write && std::string(write) == "1") {
            std::filesystem::create_directories(dir);
            std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
            continue;
        }
        std::ifstream in(dir / name, std::ios::binary);
        ASSERT_TRUE(in.good()) << "missing seed " << (dir / name);
        std::vector<uint8_t> committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(committed, bytes) << "seed differs from the writer's output; rerun with VANTOR_WRITE_FUZZ_SEEDS=1";
    }
}

inline void FuzzSeeds_CheckOrWrite(const char* target, const FuzzSeedMap& seeds)
{
    FuzzSeeds_CheckOrWriteIn(std::filesystem::path("fuzz") / "corpus" / target, seeds);
}
