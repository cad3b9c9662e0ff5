// The seed corpora of the skeleton text fuzz targets are the writer's
// output: the committed seeds must still equal what the writer makes
// (VANTOR_WRITE_FUZZ_SEEDS=1 writes them anew), and every JSON seed must
// read against the fuzz target's fixed atlas.
#include "Files/Animation/SkeletonModel.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/SkeletonWriter.h"
#include "tests/support/SpriteWriter.h"
#include <gtest/gtest.h>

namespace {

// Builds seed corpora for three fuzz targets from the test writers' output: skeleton JSON, atlas
// text and game files with a sprite chunk. Each builder returns a map from seed name to bytes, and
// each test hands its map to FuzzSeeds_CheckOrWrite under the corpus name. The JSON seeds are also
// read against an atlas text spelled out in their test, so a region name used in those skeletons
// must exist there too. A change to a writer or to a skeleton here changes the bytes, and the
// committed seeds then have to be written anew.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Everything the reader knows in one skeleton: five transform modes,
// coloured slots with dark colours and blend modes, two skins, region,
// weighted and plain meshes, a bounding box, events and every timeline kind
// with linear, stepped and bezier keys.
std::string RichJson()
{
    SkeletonWriter w;
    // Order matters: the reader refuses a bone whose parent is not listed before it, and the
    // weighted mesh below names bones by their place in this list, root 0 to d 5.
    w.Bone("root", "", 0, 0, 0, 1, 1, 0, 0, "", 10)
        .Bone("hip", "root", 0, 20, 90, 1.2f, 0.8f, 5, -5)
        .Bone("a", "hip", 10, 0, 0, 1, 1, 0, 0, "onlyTranslation")
        .Bone("b", "hip", 10, 0, 20, 1, 1, 0, 0, "noRotationOrReflection")
        .Bone("c", "hip", 10, 0, 30, 1, 1, 0, 0, "noScale")
        .Bone("d", "c", 10, 0, 40, -1, 1, 0, 0, "noScaleOrReflection");
    w.Slot("body", "root", "body", "ffffffff", "102030", "additive")
        .Slot("hand", "a", "hand", "80ff40c0", "", "multiply")
        .Slot("mesh", "b", "mesh", "", "", "screen")
        .Slot("weighted", "c", "weighted")
        .Slot("box", "root", "box");
    // The weighted mesh's vertex list gives, for each vertex, a bone count and then bone, x, y and
    // weight for each of them. Here vertex 0 is all on bone 0, vertex 1 is half on bone 2 and half
    // on bone 3, and vertex 2 is all on bone 5. Inserting a bone above shifts these indices.
    w.Region("default", "body", "body", 1, 2, 15, 1.1f, 0.9f, 20, 20)
        .Region("default", "hand", "hand", 0, 0, 0, 1, 1, 10, 10)
        .Region("red", "hand", "hand", 3, 3, 45, 2, 2, 10, 10, "img", "ff0000ff")
        .Mesh("default", "mesh", "mesh", {0, 0, 1, 0, 1, 1, 0, 1}, {0, 1, 2, 0, 2, 3}, {-5, -5, 5, -5, 5, 5, -5, 5}, 4, "img")
        .Mesh("default", "weighted", "weighted", {0, 0, 1, 0, 1, 1},
              {0, 1, 2}, {1, 0, 0, 0, 1, 2, 2, 4, 0, 0.5f, 3, 4, 0, 0.5f, 1, 5, 0, 2, 1}, 3, "body")
        .BoundingBox("default", "box", "box", 5, {0, 0, 30, 0, 30, 30, 15, 10, 0, 30});
    w.Event("foot", 1, 0.5f, "step").Event("blank");
    // Bezier control points are time and value pairs, four numbers for each value of a key, so
    // rotate has 4 and scale 8. Draw-order offsets count from the setup place: body goes from 0 to
    // 3 and mesh from 2 to 1, the others fill the gaps, giving hand, mesh, weighted, body, box.
    // The empty list at 0.9 s restores the setup order.
    w.BoneTimeline("run", "hip", "rotate", {{0, {0}, "bezier", {0.1f, 10, 0.2f, 40}}, {0.5f, {45}, "stepped", {}}, {1, {-45}, "", {}}})
        .BoneTimeline("run", "a", "translate", {{0, {0, 0}, "", {}}, {1, {10, -10}, "", {}}})
        .BoneTimeline("run", "b", "scale", {{0, {1, 1}, "bezier", {0.2f, 1, 0.8f, 2, 0.2f, 1, 0.8f, 0.5f}}, {1, {2, 0.5f}, "", {}}})
        .BoneTimeline("run", "c", "shear", {{0, {0, 0}, "", {}}, {1, {10, 20}, "", {}}})
        .BoneTimeline("run", "d", "translatex", {{0, {1}, "", {}}})
        .BoneTimeline("run", "d", "scaley", {{0.5f, {2}, "", {}}})
        .AttachmentKeys("run", "hand", {{0.25f, ""}, {0.75f, "hand"}})
        .ColorKeys("run", "body", "rgba", {{0, "ffffffff"}, {1, "00000000"}})
        .ColorKeys("run", "hand", "rgb", {{0, "ff0000"}, {1, "00ff00"}})
        .ColorKeys("run", "mesh", "alpha", {{0, "1"}, {0.5f, "0"}})
        .DrawOrderKey("run", 0.5f, {{"body", 3}, {"mesh", -1}})
        .DrawOrderKey("run", 0.9f, {})
        .EventKey("run", 0, "foot")
        .EventKey("run", 0.5f, "foot", ",\"int\":9,\"string\":\"other\"")
        .EventKey("run", 1, "blank");
    w.BoneTimeline("idle", "root", "rotate", {{0, {0}, "", {}}, {2, {360}, "", {}}});
    return w.Json();
}

// A concave clipping polygon over a region and a mesh, ending at the mesh;
// a region after it is drawn whole.
std::string ClippingJson()
{
    SkeletonWriter w;
    w.Bone("root", "").Bone("arm", "root", 5, 0, 30);
    // Slot order is the setup draw order, so clip has to come before what it cuts and hand after
    // the end slot, mesh.
    w.Slot("clip", "root", "clip").Slot("body", "root", "body").Slot("mesh", "arm", "mesh").Slot("hand", "arm", "hand");
    // The polygon is an L with its inward corner at (0, 0). The 20 × 20 body spans -10 to 10 both
    // ways, so the quarter with x above 0 and y below 0 is cut off, leaving 300 of its 400 square
    // units.
    w.Clipping("default", "clip", "clip", "mesh", 6, {-10, -10, 0, -10, 0, 0, 10, 0, 10, 10, -10, 10})
        .Region("default", "body", "body", 0, 0, 0, 1, 1, 20, 20)
        .Mesh("default", "mesh", "mesh", {0, 0, 1, 0, 1, 1, 0, 1}, {0, 1, 2, 0, 2, 3}, {-8, -8, 8, -8, 8, 8, -8, 8}, 4, "img")
        .Region("default", "hand", "hand", 0, 0, 0, 1, 1, 10, 10);
    w.BoneTimeline("swing", "arm", "rotate", {{0, {0}, "", {}}, {1, {180}, "", {}}});
    return w.Json();
}

FuzzSeedMap JsonSeeds()
{
    FuzzSeedMap s;
    s["writer_sample"] = Bytes(SkeletonSample_Json());
    s["writer_rich"] = Bytes(RichJson());
    s["writer_clipping"] = Bytes(ClippingJson());
    return s;
}

FuzzSeedMap AtlasSeeds()
{
    FuzzSeedMap s;
    s["writer_sample"] = Bytes(AtlasText(SkeletonSample_Atlas()));
    AtlasPageSpec p1{"one.png", 128, 64, true, {{"a", 0, 0, 16, 16}, {"turned", 64, 0, 10, 20, 2, 3, 14, 26, 90, 5}}};
    // A page of size 0 × 0 gives its region no usable texture coordinates, so the seed takes the
    // reader through its case for regions that cannot be drawn.
    AtlasPageSpec p2{"two.png", 0, 0, false, {{"on_empty", 0, 0, 4, 4}}};
    s["writer_two_pages"] = Bytes(AtlasText({p1, p2}));
    // The same pages in the older field form, which takes the reader through its other set of
    // field names.
    s["writer_older_fields"] = Bytes(AtlasText({p1, p2}, true));
    return s;
}

TEST(SkeletonFuzzSeeds, JsonSeedsAreTheWritersAndRead)
{
    // Holds the regions the JSON seeds name: body, hand and img. An attachment whose region is
    // absent makes the reader refuse the whole skeleton.
    const char kAtlas[] = "\nsample.png\nsize: 64,32\nformat: RGBA8888\nfilter: Linear,Linear\n"
                          "body\n  bounds: 0,0,20,20\nhand\n  bounds: 32,0,10,10\n  rotate: 90\n"
                          "img\n  bounds: 0,20,16,8\n  offsets: 1,1,18,10\n";
    skel::Atlas atlas;
    std::string error;
    // The length leaves out the array's closing zero byte, which is not part of the text.
    ASSERT_TRUE(skel::Atlas_Read(kAtlas, sizeof kAtlas - 1, &atlas, &error)) << error;
    const FuzzSeedMap seeds = JsonSeeds();
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        auto d = skel::SkeletonData_Read(reinterpret_cast<const char*>(bytes.data()), bytes.size(), atlas, &error);
        EXPECT_TRUE(d) << error;
    }
    FuzzSeeds_CheckOrWrite("skeleton_json", seeds);
}

// SPRT chunks with one skeleton entry of each skeleton version.
FuzzSeedMap SpriteChunkSeeds()
{
    FuzzSeedMap seeds;
    // The skeleton, atlas and pages are the same for each version, so the seeds differ only by
    // what the version changes in the entry.
    for (int version : {1, 2, 3}) {
        WriterSprite s;
        s.name = "s_skel";
        s.layout = LAYOUT_V3;
        s.kind = 2;
        WriterPageEntry p;
        p.width = p.cropWidth = p.fullWidth = 64;
        p.height = p.cropHeight = p.fullHeight = 32;
        s.frames = {p, p};
        s.skeletonVersion = version;
        s.skeletonJson = SkeletonSample_Json();
        s.skeletonAtlas = AtlasText(SkeletonSample_Atlas());
        s.skeletonPages = {{64, 32, 0}, {32, 32, 1}};
        s.skeletonPageImage = {'R', 'A', 'W', ' ', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255};
        // A new writer for each version keeps each seed down to a single sprite.
        CGameWriter writer;
        SpriteWriter_Write(writer, {s});
        seeds["skeleton_v" + std::to_string(version)] = writer.Build();
    }
    return seeds;
}

TEST(SkeletonFuzzSeeds, SpriteChunkSkeletonSeedsAreTheWriters)
{
    FuzzSeeds_CheckOrWrite("sprite_chunk", SpriteChunkSeeds());
}

TEST(SkeletonFuzzSeeds, AtlasSeedsAreTheWriters)
{
    FuzzSeeds_CheckOrWrite("skeleton_atlas", AtlasSeeds());
}

} // namespace
