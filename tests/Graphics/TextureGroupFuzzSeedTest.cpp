// The seed corpus of the TGIN fuzz target is the writer's output: game files
// of texture groups in versions 0, 1 and 2, with empty lists and every load
// type. This test checks the committed seeds; with VANTOR_WRITE_FUZZ_SEEDS=1
// it writes them anew.
#include "tests/support/FuzzSeeds.h"
#include "tests/support/TextureGroupWriter.h"

#include <gtest/gtest.h>
#include <string>

namespace texture_group_fuzz_seed_test {
namespace {

std::vector<uint8_t> Image(const std::vector<WriterTextureGroup>& groups, int32_t version)
{
    CGameWriter writer;
    TextureGroupWriter_Write(writer, groups, version);
    return writer.Build();
}

FuzzSeedMap TginSeeds()
{
    WriterTextureGroup ui;
    ui.name = "ui";
    ui.textures = {0, 1};
    ui.sprites = {0, 2};
    ui.fonts = {0};
    WriterTextureGroup level;
    level.name = "Level_One";
    level.directory = "groups/level";
    level.loadType = 1;
    level.textures = {2};
    level.tilesets = {0, 1};
    WriterTextureGroup empty;
    empty.name = "empty";
    empty.extension = "";
    FuzzSeedMap s;
    for (int32_t version : {0, 1, 2}) s["writer_v" + std::to_string(version)] = Image({ui, level, empty}, version);
    s["writer_none"] = Image({}, 1);
    return s;
}

TEST(TextureGroupFuzzSeeds, TginSeedsAreTheWritersOutput) { FuzzSeeds_CheckOrWrite("tgin", TginSeeds()); }

} // namespace
} // namespace texture_group_fuzz_seed_test
