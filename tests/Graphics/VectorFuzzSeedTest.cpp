// The seed corpus of the vector-data fuzz target is the vector writer's
// output: this test checks that the committed seeds still equal what the
// writer makes; with VANTOR_WRITE_FUZZ_SEEDS=1 it writes them anew.
#include "tests/support/FuzzSeeds.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>
#include <string>

namespace vector_fuzz_seed_test {
namespace {

// Byte 0 as the target reads it, then the blob.
std::vector<uint8_t> Seed(uint8_t pick, const std::vector<uint8_t>& blob)
{
    std::vector<uint8_t> out = {pick};
    out.insert(out.end(), blob.begin(), blob.end());
    return out;
}

// One shape that mixes the fill kinds: the solid star is fill 0, the gradient fill 1, the bitmap
// fill 2. Both the SWF and the SVG seeds use it, so a change here alters every seed.
WriterVectorShape Rich()
{
    const std::vector<float> star = VectorWriter_Star(20, 20, 18, 8, 5);
    WriterVectorShape s = VectorWriter_SolidShape(star, 0xFF3366CC);
    WriterVectorSubshape& sub = s.subshapes[0];
    WriterVectorFill gradient;
    gradient.kind = 2;
    gradient.gradientKind = 1;
    gradient.pageEntry = 0;
    gradient.stops = {{0, 0xFF000000}, {128, 0xFF00FF00}, {255, 0x80FFFFFF}};
    WriterVectorFill bitmap;
    bitmap.kind = 3;
    // Must match the id of the bitmap item that RichSWF adds.
    bitmap.bitmapId = 3;
    bitmap.bitmapKind = 2;
    sub.fills.insert(sub.fills.end(), {gradient, bitmap});
    sub.lineColours = {0xFF0000FF};
    sub.meshes.push_back(VectorWriter_Stroke(star, 2));
    WriterVectorMesh coloured = VectorWriter_Polygon({0, 0, 6, 0, 6, 6, 0, 6}, 1);
    // One colour for each of the four corners; the loader refuses a count that differs from the
    // vertices.
    coloured.vertexColours = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
    sub.meshes.push_back(coloured);
    return s;
}

WriterSWF RichSWF(int32_t version)
{
    WriterSWF swf = VectorWriter_OneShapeSWF(Rich(), 2);
    swf.version = version;
    WriterVectorItem bitmap;
    bitmap.type = 2;
    bitmap.id = 3;
    bitmap.bitmap.format = version >= 8 ? 6 : 5;
    bitmap.bitmap.width = 3;
    bitmap.bitmap.height = 2;
    bitmap.bitmap.pageEntry = 1;
    // Two rows of three palette indices, each padded to 4 bytes by the 9; the palette holds two
    // 4-byte entries.
    bitmap.bitmap.image = {0, 1, 1, 9, 1, 0, 0, 9};
    bitmap.bitmap.palette = {255, 0, 0, 255, 0, 255, 0, 128};
    // The bitmap goes first because a fill finds only items read before it. This moves the shape
    // from item 0 to item 1, so each object below is pointed at 1.
    swf.items.insert(swf.items.begin(), bitmap);
    WriterVectorObject clip;
    clip.item = 1;
    clip.clipDepth = 3;
    clip.multiply[3] = 128;
    clip.add[0] = -40;
    swf.frames[0].objects = {clip, swf.frames[0].objects[0]};
    swf.frames[0].objects[1].item = 1;
    swf.frames[0].objects[1].depth = 2;
    swf.frames[1].objects[0].item = 1;
    // The second mask is written as raw runs: six 1-bits, one 0-bit, then seventeen 1-bits.
    swf.masks = {40, 40, {VectorWriter_Runs({{true, true, false}, {false, true, true}}), {0x85, 0x00, 0x90}}};
    return swf;
}

TEST(VectorFuzzSeeds, CommittedSeedsEqualTheWritersOutput)
{
    FuzzSeedMap seeds;
    for (int32_t version : {4, 5, 6, 8}) {
        // Two frame entries (bits 4-5) so the version-8 page entries resolve.
        seeds["swf_v" + std::to_string(version)] = Seed(0x20, VectorWriter_SWF(RichSWF(version)));
    }
    // The same blob as swf_v8; only byte 0 differs, with bit 6 set as well.
    seeds["swf_v8_game_file"] = Seed(0x60, VectorWriter_SWF(RichSWF(8)));
    WriterSVG three;
    three.version = 3;
    three.shapes = {Rich()};
    // The form's version sits from bit 1 up: 0x21 | 6 gives 0x27.
    seeds["svg_v3"] = Seed(0x21 | (3 << 1), VectorWriter_SVG(three));
    WriterSVG four;
    four.version = 4;
    four.shapes = {Rich(), VectorWriter_SolidShape({0, 0, 4, 0, 0, 4}, 0xFFFFFFFF)};
    // Three frames share two shapes, out of order and with a repeat.
    four.frameShapes = {1, 0, 1};
    four.masks = {12, 12, {VectorWriter_Runs({{true, false}, {false, true}}), VectorWriter_Runs({{true}})}};
    seeds["svg_v4_masks"] = Seed(0x21 | (4 << 1), VectorWriter_SVG(four));
    FuzzSeeds_CheckOrWrite("vector_blob", seeds);
}

} // namespace
} // namespace vector_fuzz_seed_test
