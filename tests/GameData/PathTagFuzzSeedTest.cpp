// The seed corpora of the PATH and TAGS chunk fuzz targets are the writers'
// output. This test checks that the committed seeds still equal what the
// writers make; with VANTOR_WRITE_FUZZ_SEEDS=1 it writes them anew.
#include "tests/support/FuzzSeeds.h"
#include "tests/support/GameWriterRooms.h"

#include <gtest/gtest.h>

namespace path_tag_fuzz_seed_test {
namespace {

std::vector<uint8_t> PathImage(const std::vector<WriterPath>& paths)
{
    CGameWriter writer;
    WriterPaths_Write(writer, paths);
    return writer.Build();
}

std::vector<uint8_t> TagImage(uint32_t version, bool separate)
{
    CGameWriter writer;
    WriterTags_Write(writer, {"enemy", "boss", "t0"},
                     {{0 << 24 | 0, {"enemy"}}, {1 << 24 | 1, {"enemy", "boss"}}, {5 << 24 | 2, {"t0"}},
                      {5 << 24 | 100002, {"boss", "boss"}}},
                     version, separate);
    return writer.Build();
}

TEST(PathTagFuzzSeeds, MatchTheWriters)
{
    WriterPath straight;
    straight.name = "p_straight";
    straight.points = {{0, 0, 100}, {30, 40, 50}};
    WriterPath square = straight;
    square.name = "p_square";
    square.kind = 1;
    square.closed = 1;
    square.precision = 1;
    square.points = {{0, 0, 100}, {64, 0, 100}, {64, 64, 100}, {0, 64, 100}};
    WriterPath deep = square;
    deep.name = "p_deep";
    deep.precision = 8;
    deep.closed = 0;
    WriterPath gap;
    gap.empty = true;
    WriterPath lone;
    lone.name = "p_one";
    lone.kind = 1;
    lone.precision = 0;
    lone.points = {{5, 5, 0}};
    FuzzSeeds_CheckOrWrite("path_chunk", {{"paths", PathImage({straight, square, gap, deep, lone})},
                                          {"none", PathImage({gap})}});
    FuzzSeeds_CheckOrWrite("tags_chunk", {{"shared", TagImage(1, false)},
                                          {"separate", TagImage(1, true)},
                                          {"version2", TagImage(2, false)}});
}

} // namespace
} // namespace path_tag_fuzz_seed_test
