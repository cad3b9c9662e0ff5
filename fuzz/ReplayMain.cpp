// Replays a fuzz target's corpus without libFuzzer: every file named on the
// command line, or found in a directory named there, is fed to
// LLVMFuzzerTestOneInput once. Used by the test configuration so that the
// sanitizers check every reader of outside bytes on each run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static bool replayFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in) { std::fprintf(stderr, "cannot read %s\n", p.c_str()); return false; }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

int main(int argc, char** argv)
{
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file()) { if (!replayFile(e.path())) return 1; ++count; }
        } else if (std::filesystem::is_regular_file(p)) {
            if (!replayFile(p)) return 1;
            ++count;
        } else {
            std::fprintf(stderr, "no corpus at %s\n", argv[i]);
            return 1;
        }
    }
    if (count == 0) { std::fprintf(stderr, "empty corpus\n"); return 1; }
    std::printf("%zu inputs replayed\n", count);
    return 0;
}
