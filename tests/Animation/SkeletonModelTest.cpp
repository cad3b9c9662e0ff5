// The skeletal layer below the sprites: atlas and skeleton texts from the
// writer read back; the reader's refusals; world transforms of three-bone
// chains against matrices composed here from the transform modes'
// definitions; curve sampling against the exact cubic; attachment, colour,
// draw-order and event keys; mixing; bounds and world vertices.
#include "Files/Animation/SkeletonModel.h"
#include "tests/support/SkeletonWriter.h"
#include <array>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace skel;

namespace {

// Checks the skeletal layer from text to triangles. Most tests build a skeleton with
// SkeletonWriter, read it against an atlas, pose a Skeleton directly or through an AnimationState,
// and compare the result with values worked out by hand or by the independent matrix and curve
// code here. Reading comes first, since the data points into the atlas, and a Skeleton is built on
// a raw pointer to the data, so atlas, data and skeleton are declared in that order. World
// positions, bounds and vertices are read after UpdateWorldTransform, while Apply alone is enough
// for local bone and slot values.
std::unique_ptr<SkeletonData> ReadOk(const std::string& json, const Atlas& atlas)
{
    std::string error;
    auto data = SkeletonData_Read(json.data(), json.size(), atlas, &error);
    // A fatal assertion cannot be used in a function that returns a value, so a failed read is
    // recorded here and null goes back; callers assert on the pointer before they use it.
    EXPECT_TRUE(data) << error;
    return data;
}

// Returns the atlas by value, and callers keep it in a local for as long as they use the skeleton
// data, because region attachments hold pointers to its regions.
Atlas SampleAtlas()
{
    const std::string text = AtlasText(SkeletonSample_Atlas());
    Atlas atlas;
    std::string error;
    EXPECT_TRUE(Atlas_Read(text.data(), text.size(), &atlas, &error)) << error;
    return atlas;
}

// ---------------------------------------------------------------- atlas

TEST(SkeletonAtlas, BothFieldFormsReadTheSameRegions)
{
    AtlasPageSpec p1{"one.png", 128, 64, true, {}};
    // An original size of 0 stands for the region's own size: the 16 × 8 region is expected back
    // with an original width of 16.
    p1.regions.push_back({"plain", 8, 4, 16, 8, 0, 0, 0, 0, 0, -1});
    // Packed size 10 × 20, offset (2, 3), original size 14 × 26, turned by 90 degrees, index 5;
    // none of these is a default, so a field lost in either form shows up.
    p1.regions.push_back({"turned", 64, 0, 10, 20, 2, 3, 14, 26, 90, 5});
    AtlasPageSpec p2{"two.png", 32, 32, false, {{"second", 0, 16, 32, 16}}};
    for (bool old : {false, true}) {
        SCOPED_TRACE(old ? "older fields" : "newer fields");
        const std::string text = AtlasText({p1, p2}, old);
        Atlas a;
        std::string error;
        ASSERT_TRUE(Atlas_Read(text.data(), text.size(), &a, &error)) << error;
        ASSERT_EQ(a.pages.size(), 2u);
        EXPECT_EQ(a.pages[0].name, "one.png");
        EXPECT_EQ(a.pages[0].width, 128);
        EXPECT_EQ(a.pages[1].height, 32);
        // Only the newer form carries this flag; the older one reads back as false although the
        // page was specified with true.
        EXPECT_EQ(a.pages[0].pma, !old);
        ASSERT_EQ(a.regions.size(), 3u);
        const AtlasRegion* plain = a.FindRegion("plain");
        ASSERT_TRUE(plain);
        // Texture coordinates are page pixels divided by the page size: x 8 and width 16 on a 128
        // wide page give 8/128 and 24/128.
        EXPECT_FLOAT_EQ(plain->u, 8.0f / 128);
        EXPECT_FLOAT_EQ(plain->v, 4.0f / 64);
        EXPECT_FLOAT_EQ(plain->u2, 24.0f / 128);
        EXPECT_FLOAT_EQ(plain->v2, 12.0f / 64);
        EXPECT_EQ(plain->originalWidth, 16);
        const AtlasRegion* turned = a.FindRegion("turned");
        ASSERT_TRUE(turned);
        EXPECT_EQ(turned->degrees, 90);
        EXPECT_EQ(turned->index, 5);
        EXPECT_EQ(turned->originalHeight, 26);
        EXPECT_FLOAT_EQ(turned->offsetY, 3);
        // A turned region occupies height × width on the page.
        EXPECT_FLOAT_EQ(turned->u2, (64.0f + 20) / 128);
        EXPECT_FLOAT_EQ(turned->v2, 10.0f / 64);
        // Regions of all pages share one list, and the page index is what ties a region to its
        // page.
        EXPECT_EQ(a.FindRegion("second")->page, 1);
        EXPECT_TRUE(turned->drawable);
    }
}

TEST(SkeletonAtlas, EmptyPagesAndRegionsOutsideTheirPageDrawNothing)
{
    AtlasPageSpec zero{"zero.png", 0, 0, false, {{"in_zero", 0, 0, 4, 4}}};
    // The first region ends at 10 + 8 = 18, beyond the 16 pixel page. The second ends exactly at
    // 16, which still counts as inside.
    AtlasPageSpec small{"small.png", 16, 16, false, {{"outside", 10, 10, 8, 8}, {"inside", 0, 0, 16, 16}}};
    const std::string text = AtlasText({zero, small});
    Atlas a;
    std::string error;
    ASSERT_TRUE(Atlas_Read(text.data(), text.size(), &a, &error)) << error;
    for (const char* name : {"in_zero", "outside"}) {
        SCOPED_TRACE(name);
        const AtlasRegion* r = a.FindRegion(name);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->drawable);
        // Dividing by a page size of 0 would give infinity or NaN; a region that cannot be drawn
        // gets plain zeros instead, so later arithmetic stays finite.
        EXPECT_EQ(r->u2, 0.0f);
        EXPECT_TRUE(std::isfinite(r->u) && std::isfinite(r->v2));
    }
    EXPECT_TRUE(a.FindRegion("inside")->drawable);
    // A page that later learns its real size maps its regions again.
    a.SetPageSize(0, 4, 4);
    // Whether a region can be drawn is decided again along with its coordinates: the 4 × 4 region
    // now fills the 4 × 4 page, so u2 becomes 4/4.
    EXPECT_TRUE(a.FindRegion("in_zero")->drawable);
    EXPECT_FLOAT_EQ(a.FindRegion("in_zero")->u2, 1.0f);
}

TEST(SkeletonAtlas, MalformedTextsAreRefused)
{
    // In order: no page at all, twice; a size that is not a number; bounds with two of four
    // numbers; a negative width; a rotation that is neither a number nor a known word; a size too
    // large for a 32-bit integer.
    const char* cases[] = {"", "\n\n", "page.png\nsize: a,b\n", "page.png\nsize: 4,4\nr\n  bounds: 1,2\n",
                           "page.png\nsize: 4,4\nr\n  bounds: 0,0,-1,2\n", "page.png\nsize: 4,4\nr\n  rotate: sideways\n",
                           "page.png\nsize: 99999999999,4\n"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        Atlas a;
        std::string error;
        EXPECT_FALSE(Atlas_Read(text, std::strlen(text), &a, &error));
        EXPECT_FALSE(error.empty());
    }
}

// ---------------------------------------------------------------- reader

TEST(SkeletonJson, TheSampleReadsBack)
{
    const Atlas atlas = SampleAtlas();
    auto d = ReadOk(SkeletonSample_Json(), atlas);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->version, "4.0.64");
    ASSERT_EQ(d->bones.size(), 2u);
    EXPECT_EQ(d->bones[1].parent, 0);
    EXPECT_FLOAT_EQ(d->bones[1].rotation, 30);
    EXPECT_FLOAT_EQ(d->bones[1].length, 40);
    ASSERT_EQ(d->slots.size(), 3u);
    // Colour bytes are divided by 255, not 256, so that 255 reads as exactly 1; 128 gives about
    // 0.502.
    EXPECT_FLOAT_EQ(d->slots[1].color.g, 128.0f / 255);
    ASSERT_TRUE(d->defaultSkin);
    // A skin is looked up by slot index and attachment name together, so the same name can stand
    // for different attachments in different slots.
    const Attachment* hand = d->defaultSkin->Find(1, "hand");
    ASSERT_TRUE(hand);
    // The attachment points at the atlas's own region rather than a copy, which is why the atlas
    // has to outlive the data.
    EXPECT_EQ(hand->region, atlas.FindRegion("hand"));
    const Attachment* box = d->defaultSkin->Find(2, "hitbox");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->type, AttachmentType::BoundingBox);
    // The length counts floats, not points: four corners of x and y make 8. Buffers for world
    // vertices are sized by the same count.
    EXPECT_EQ(box->worldVerticesLength, 8);
    const EventData* ev = d->FindEvent("step");
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->intValue, 3);
    EXPECT_EQ(ev->stringValue, "left");
    const Animation* wave = d->FindAnimation("wave");
    ASSERT_TRUE(wave);
    EXPECT_FLOAT_EQ(wave->duration, 1.0f);
    EXPECT_EQ(wave->timelines.size(), 2u);
}

// One text the reader must refuse, with a part of the message it must give. The part names the
// offending item where there is one, so a refusal for some other reason does not pass.
struct Refusal {
    const char* what;
    std::string json;
    const char* expect;
};

TEST(SkeletonJson, RefusalsNameWhatIsWrong)
{
    const Atlas atlas = SampleAtlas();
    // Each call returns a new writer holding bones root (0) and a (1) and slot s on a, so what one
    // case adds cannot leak into the next.
    auto base = [] {
        SkeletonWriter w;
        w.Bone("root", "").Bone("a", "root");
        w.Slot("s", "a");
        return w;
    };
    std::vector<Refusal> cases;
    cases.push_back({"other version", SkeletonWriter().Version("3.8.99").Bone("root", "").Json(), "is not 4.0"});
    cases.push_back({"unknown parent", SkeletonWriter().Bone("root", "").Bone("a", "nobody").Json(), "parent bone \"nobody\""});
    // Here the parent does exist, but only later in the list; the reader resolves parents in one
    // pass and treats it as unknown.
    cases.push_back({"bone before parent", SkeletonWriter().Bone("root", "").Bone("a", "b").Bone("b", "root").Json(), "parent bone \"b\""});
    cases.push_back({"slot bone", SkeletonWriter().Bone("root", "").Slot("s", "ghost").Json(), "bone \"ghost\" not found"});
    cases.push_back({"skin slot", base().Region("default", "nothing", "r", 0, 0, 0, 1, 1, 4, 4, "body").Json(), "slot \"nothing\" not found"});
    cases.push_back({"clipping end slot", base().Clipping("default", "s", "c", "ghost", 3, {0, 0, 1, 0, 1, 1}).Json(), "end slot \"ghost\" not found"});
    cases.push_back({"missing region", base().Region("default", "s", "r", 0, 0, 0, 1, 1, 4, 4, "absent").Json(), "region \"absent\""});
    // Three vertices allow the indices 0 to 2, so 3 is the first one out of range.
    cases.push_back({"triangle index", base().Mesh("default", "s", "m", {0, 0, 1, 0, 1, 1}, {0, 1, 3}, {0, 0, 1, 0, 1, 1}, 3, "body").Json(),
                     "not below the vertex count 3"});
    // The second vertex names bone 2, while the two bones have indices 0 and 1.
    cases.push_back({"weighted bone", base().Mesh("default", "s", "m", {0, 0, 1, 0, 1, 1}, {0, 1, 2},
                                                  {1, 0, 0, 0, 1, 1, 2, 1, 0, 1, 1, 1, 0, 1, 1}, 3, "body").Json(),
                     "names bone 2 of 2"});
    // Six UV numbers make three vertices, while eight coordinates make four.
    cases.push_back({"uv and vertex counts", base().Mesh("default", "s", "m", {0, 0, 1, 0, 1, 1}, {0, 1, 2}, {0, 0, 1, 0, 1, 1, 2, 2}, 3, "body").Json(),
                     "vertex and UV counts differ"});
    cases.push_back({"timeline bone", base().BoneTimeline("a1", "ghost", "rotate", {{0, {1}, "", {}}}).Json(), "timeline bone \"ghost\""});
    cases.push_back({"timeline slot", base().AttachmentKeys("a1", "ghost", {{0, "x"}}).Json(), "timeline slot \"ghost\""});
    cases.push_back({"event key", base().EventKey("a1", 0, "ghost").Json(), "event \"ghost\" not found"});
    cases.push_back({"ik target", base().RawSection("ik", "[{\"name\":\"k\",\"bones\":[\"a\"],\"target\":\"ghost\"}]").Json(), "target \"ghost\""});
    cases.push_back({"constraint bone", base().RawSection("transform", "[{\"name\":\"k\",\"bones\":[\"x\"],\"target\":\"a\"}]").Json(), "bone \"x\""});
    // A deform key for this unweighted three-vertex mesh can hold at most 6 offsets, and the key
    // brings 8.
    cases.push_back({"deform length", base().Mesh("default", "s", "m", {0, 0, 1, 0, 1, 1}, {0, 1, 2}, {0, 0, 1, 0, 1, 1}, 3, "body")
                                          .RawAnimationMember("a1", "deform", "{\"default\":{\"s\":{\"m\":[{\"time\":0,\"vertices\":[1,2,3,4,5,6,7,8]}]}}}")
                                          .Json(),
                     "has another length"});
    // Both base() calls give the same text, so a position found in one is valid in the other. The
    // 10 replaced characters are the whole name member, and 1e999 is valid JSON that overflows a
    // double to infinity.
    cases.push_back({"non-finite", base().Json().replace(base().Json().find("\"name\":\"a\""), 10, "\"name\":\"a\",\"x\":1e999"), "not a finite number"});
    // Translate keys have two values, each with its own curve of 4 numbers, so 4 in all is half of
    // what is needed.
    cases.push_back({"bezier short", base().BoneTimeline("a1", "a", "translate", {{0, {1, 2}, "bezier", {0.1f, 1, 0.2f, 2}}, {1, {3, 4}, "", {}}}).Json(),
                     "curve needs 8 numbers"});
    cases.push_back({"not json", "{\"bones\": [", "not valid JSON"});
    cases.push_back({"trailing bytes", base().Json() + "}", "not valid JSON"});
    // The first vertex claims a million bones with only four numbers left in the list. The count
    // has to be checked against what remains before it is used to read on.
    cases.push_back({"weighted count past end", base().Mesh("default", "s", "m", {0, 0}, {}, {1000000, 0, 0, 0, 1}, 1, "body").Json(),
                     "bad bone count"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto d = SkeletonData_Read(c.json.data(), c.json.size(), atlas, &error);
        EXPECT_FALSE(d);
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
}

// ---------------------------------------------------------------- world transforms

using M2 = std::array<double, 4>;   // a b / c d
constexpr double kPi = 3.14159265358979323846;

// Matrices are stored by rows, and the product applies q first and then p, so a parent goes on the
// left of its child.
M2 Mul(const M2& p, const M2& q)
{
    return {p[0] * q[0] + p[1] * q[2], p[0] * q[1] + p[1] * q[3], p[2] * q[0] + p[3] * q[2], p[2] * q[1] + p[3] * q[3]};
}
// Applies only the linear part; the caller adds the translation.
std::array<double, 2> Apply(const M2& m, double x, double y) { return {m[0] * x + m[1] * y, m[2] * x + m[3] * y}; }

// A bone's local matrix: its x axis at rotation + shearX scaled by scaleX,
// its y axis at rotation + 90 + shearY scaled by scaleY.
M2 Local(double rot, double sx, double sy, double shx, double shy)
{
    // For a rotation of 30 with scales 1 and no shear the axes lie at 30 and 120 degrees, giving a
    // 0.866, b -0.5, c 0.5 and d 0.866.
    const double ax = (rot + shx) * kPi / 180, ay = (rot + 90 + shy) * kPi / 180;
    return {std::cos(ax) * sx, std::cos(ay) * sy, std::sin(ax) * sx, std::sin(ay) * sy};
}

// Angles are in degrees, and the fields follow the argument order of SkeletonWriter's Bone, so one
// row feeds both the written text and the expected matrix.
struct BoneSpec {
    float x, y, rot, sx, sy, shx, shy;
    const char* mode;
};

// A chain of root, middle and tip. A mode other than normal stands only on the tip, so the two
// bones above it provide the rotation, scale or reflection that the mode has to deal with.
struct ChainCase {
    const char* what;
    BoneSpec bones[3];
};

// The world matrix and position a bone of the given mode gets under a
// parent with world matrix P at (px, py); F flips y for a downward axis.
void Compose(const BoneSpec& b, const M2& P, std::array<double, 2> pPos, bool root, M2* out, std::array<double, 2>* pos)
{
    const M2 F = {1, 0, 0, -1};
    const M2 L = Local(b.rot, b.sx, b.sy, b.shx, b.shy);
    if (root) {
        *out = Mul(F, L);
        *pos = Apply(F, b.x, b.y);
        // A root has no parent to inherit from, so its mode does not matter. The y flip enters the
        // chain here, and children receive it through P.
        return;
    }
    const auto off = Apply(P, b.x, b.y);
    *pos = {pPos[0] + off[0], pPos[1] + off[1]};
    const std::string mode = b.mode;
    // P already contains the flip, and flipping twice changes nothing, so this takes it out again.
    // The modes below work in this space and put F back at the end.
    const M2 Q = Mul(F, P);   // the parent in the bones' own y-up space
    if (mode == "normal") {
        *out = Mul(P, L);
    } else if (mode == "onlyTranslation") {
        *out = Mul(F, L);
    } else if (mode == "noRotationOrReflection") {
        // The parent's scale stays, its rotation goes: its x axis length
        // along x, and the area it spans kept.
        const double len2 = Q[0] * Q[0] + Q[2] * Q[2];
        // The determinant is the area the parent's axes span, and dividing by the squared x axis
        // length gives the factor that keeps this area once the y axis is set square to x. Needs a
        // parent whose x axis is not zero.
        const double s = std::fabs(Q[0] * Q[3] - Q[1] * Q[2]) / len2;
        const double prx = std::atan2(Q[2], Q[0]) * 180 / kPi;
        // Still turned by prx; the local matrix is turned back by the same angle, so the rotation
        // cancels. In the "no rotation" case the parent is turned by 40 + 35 = 75 and scaled by 2,
        // and the tip's 15 becomes 15 - 75 = -60, which leaves scale 2 at 15 degrees.
        const M2 parentNoRot = {Q[0], -Q[2] * s, Q[2], Q[0] * s};
        *out = Mul(F, Mul(parentNoRot, Local(b.rot - prx, b.sx, b.sy, b.shx, b.shy)));
    } else {
        // The parent's rotation stays, its scale goes: the bone's rotation
        // turned by the parent gives a unit x axis, the y axis its normal
        // (reflected when the parent reflects and the mode keeps it).
        const auto dir = Apply(Q, std::cos(b.rot * kPi / 180), std::sin(b.rot * kPi / 180));
        // Dividing by this length removes the parent's scale along the bone's direction. It would
        // be 0 for a parent that squashes that direction to nothing, which none of the chains has.
        const double len = std::hypot(dir[0], dir[1]);
        const double zx = dir[0] / len, zy = dir[1] / len;
        double sign = 1;
        // A negative determinant means the parent mirrors. With a middle scaleX of -2 it is -2, so
        // noScale turns the y axis over, while noScaleOrReflection keeps it as it was.
        if (mode == "noScale" && Q[0] * Q[3] - Q[1] * Q[2] < 0) sign = -1;
        // The columns are the unit x axis and its normal. The bone's rotation is already in them,
        // so the local matrix that follows starts from rotation 0.
        const M2 Z = {zx, -zy * sign, zy, zx * sign};
        *out = Mul(F, Mul(Z, Local(0, b.sx, b.sy, b.shx, b.shy)));
    }
}

TEST(SkeletonPose, ThreeBoneChainsMatchComposedMatrices)
{
    const ChainCase cases[] = {
        {"rotations", {{5, 7, 30, 1, 1, 0, 0, "normal"}, {20, 0, 45, 1, 1, 0, 0, "normal"}, {15, 3, -60, 1, 1, 0, 0, "normal"}}},
        {"scales and shear", {{0, 0, 10, 2, 0.5f, 0, 0, "normal"}, {12, -4, 20, 1.5f, 1, 15, -10, "normal"}, {6, 6, 0, 1, 3, 5, 0, "normal"}}},
        {"negative scale", {{3, 0, 0, -1, 1, 0, 0, "normal"}, {10, 10, 30, 1, -2, 0, 0, "normal"}, {5, 0, 40, -1, -1, 0, 0, "normal"}}},
        {"only translation", {{0, 0, 50, 2, 2, 0, 0, "normal"}, {10, 0, 30, 1, 1, 0, 0, "normal"}, {8, 2, 15, 1.5f, 1, 0, 0, "onlyTranslation"}}},
        {"no rotation", {{0, 0, 40, 2, 2, 0, 0, "normal"}, {10, 0, 35, 1, 1, 0, 0, "normal"}, {8, 2, 15, 1, 1, 0, 0, "noRotationOrReflection"}}},
        {"no scale", {{0, 0, 20, 3, 1.5f, 0, 0, "normal"}, {10, 0, 35, 2, 1, 0, 0, "normal"}, {8, 2, 25, 1, 1, 0, 0, "noScale"}}},
        {"no scale reflected", {{0, 0, 20, 1, 1, 0, 0, "normal"}, {10, 0, 35, -2, 1, 0, 0, "normal"}, {8, 2, 25, 1, 2, 0, 0, "noScale"}}},
        {"no scale or reflection", {{0, 0, 20, 1, 1, 0, 0, "normal"}, {10, 0, 35, -2, 1, 0, 0, "normal"}, {8, 2, 25, 1, 2, 0, 0, "noScaleOrReflection"}}},
        {"no scale under shear", {{0, 0, 0, 1, 1, 0, 0, "normal"}, {4, 4, 10, 1, 1, 20, 0, "normal"}, {8, 2, 25, 1, 1, 0, 10, "noScaleOrReflection"}}},
    };
    const Atlas atlas = SampleAtlas();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SkeletonWriter w;
        const char* names[] = {"root", "mid", "tip"};
        for (int i = 0; i < 3; ++i) {
            const BoneSpec& b = c.bones[i];
            w.Bone(names[i], i ? names[i - 1] : "", b.x, b.y, b.rot, b.sx, b.sy, b.shx, b.shy, b.mode);
        }
        auto d = ReadOk(w.Json(), atlas);
        ASSERT_TRUE(d);
        Skeleton sk(d.get());
        sk.UpdateWorldTransform();
        // The zeros are not used in any result: for the root, Compose returns before it looks at
        // the parent.
        M2 m{};
        std::array<double, 2> pos{};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(names[i]);
            M2 next;
            std::array<double, 2> nextPos;
            // The expected transform is built on the previous expected one, not on the skeleton's
            // bones, so an error high in the chain is not carried into what the lower bones are
            // compared with.
            Compose(c.bones[i], m, pos, i == 0, &next, &nextPos);
            m = next;
            pos = nextPos;
            const Bone& b = sk.bones[size_t(i)];
            EXPECT_NEAR(b.a, m[0], 1e-3);
            EXPECT_NEAR(b.b, m[1], 1e-3);
            EXPECT_NEAR(b.c, m[2], 1e-3);
            EXPECT_NEAR(b.d, m[3], 1e-3);
            EXPECT_NEAR(b.worldX, pos[0], 1e-3);
            EXPECT_NEAR(b.worldY, pos[1], 1e-3);
        }
    }
}

TEST(SkeletonPose, SkeletonScaleAndPositionApplyToTheRoot)
{
    const Atlas atlas = SampleAtlas();
    auto d = ReadOk(SkeletonWriter().Bone("root", "", 4, 6, 90).Bone("c", "root", 10, 0).Json(), atlas);
    ASSERT_TRUE(d);
    Skeleton sk(d.get());
    // Position and scale are plain fields that take effect when the world transform is next
    // computed, so they are set before that call.
    sk.x = 100;
    sk.y = 50;
    sk.scaleX = 2;
    sk.scaleY = 3;
    sk.UpdateWorldTransform();
    // Root at (4 × 2, −6 × 3) from the skeleton's position; its x axis
    // (turned 90 degrees, up in y-up space) points up the screen.
    EXPECT_NEAR(sk.bones[0].worldX, 108, 1e-4);
    EXPECT_NEAR(sk.bones[0].worldY, 32, 1e-4);
    // The child's offset (10, 0) is turned by the root's 90 degrees to (0, 10), so the skeleton's
    // y scale applies to it and not its x scale: 10 × 3 = 30 up the screen from 32.
    EXPECT_NEAR(sk.bones[1].worldX, 108, 1e-4);
    EXPECT_NEAR(sk.bones[1].worldY, 32 - 30, 1e-4);
}

// ---------------------------------------------------------------- curves

// The exact cubic by dense sampling of its parameter.
double ExactBezier(double t0, double v0, double t1, double v1, const float* c, double t)
{
    // c holds two control points as time, value, time, value. The same cubic runs over times and
    // over values, and the time wanted is found by walking the parameter, which relies on the
    // times not running backwards.
    auto cubic = [](double p0, double p1, double p2, double p3, double s) {
        const double u = 1 - s;
        return u * u * u * p0 + 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s * p3;
    };
    double prevX = t0, prevY = v0;
    for (int i = 1; i <= 200000; ++i) {
        const double s = i / 200000.0;
        const double x = cubic(t0, c[0], c[2], t1, s), y = cubic(v0, c[1], c[3], v1, s);
        // Interpolates between the two samples around t. The equality test covers two samples at
        // the same time, where the division would be 0 by 0.
        if (x >= t) return x == prevX ? y : prevY + (y - prevY) * (t - prevX) / (x - prevX);
        prevX = x, prevY = y;
    }
    // Reached when t lies past the last key, where the curve holds its end value.
    return v1;
}

TEST(SkeletonCurves, LinearSteppedAndBezierKeys)
{
    const Atlas atlas = SampleAtlas();
    // The first four numbers shape x and the last four y, in absolute times and values. All of the
    // y values are 5, as in both keys, so y has to stay at 5 whatever its curve does with time.
    const std::vector<float> bz = {0.3f, 0.0f, 0.35f, 100.0f, 0.3f, 5.0f, 0.9f, 5.0f};
    SkeletonWriter w;
    w.Bone("root", "").Bone("b", "root");
    w.BoneTimeline("go", "b", "rotate", {{0, {0}, "", {}}, {0.5f, {60}, "stepped", {}}, {1, {-30}, "", {}}});
    w.BoneTimeline("go", "b", "translate", {{0.25f, {0, 5}, "bezier", bz}, {1, {100, 5}, "", {}}});
    auto d = ReadOk(w.Json(), atlas);
    ASSERT_TRUE(d);
    const Animation* go = d->FindAnimation("go");
    ASSERT_TRUE(go);
    // Timelines keep the order in which they were written: rotate is 0 and translate 1.
    const Timeline& rot = go->timelines[0];
    struct Row { float t, expect; };
    // A key's curve rules the span up to the next key. From 0 to 0.5 s the value runs linearly to
    // 60, so 0.125 s gives 15; the stepped key then holds 60 until the key at 1 s switches to -30.
    for (const Row& r : {Row{0, 0}, Row{0.25f, 30}, Row{0.125f, 15}, Row{0.5f, 60}, Row{0.75f, 60}, Row{0.999f, 60}, Row{1, -30}}) {
        SCOPED_TRACE(r.t);
        EXPECT_EQ(rot.Sample(0, r.t), r.expect);
    }
    const Timeline& tr = go->timelines[1];
    for (float t : {0.25f, 0.3f, 0.4f, 0.5f, 0.625f, 0.8f, 0.95f, 1.0f}) {
        SCOPED_TRACE(t);
        // The allowed error is half a percent of the range the values cover: 0.5 for the 100 units
        // of x.
        EXPECT_NEAR(tr.Sample(0, t), ExactBezier(0.25, 0, 1, 100, bz.data(), t), 0.5);
        EXPECT_NEAR(tr.Sample(1, t), ExactBezier(0.25, 5, 1, 5, bz.data() + 4, t), 0.005 * 1 + 1e-4);
    }
    // Posed through the state, translate keys add to the setup position.
    MixTable mixes;
    // The state holds a pointer to the mix table, so the table is declared first and outlives it.
    AnimationState state(&mixes);
    Skeleton sk(d.get());
    state.SetAnimation(0, go, false);
    // Update only moves the time and Apply writes the pose, so each check needs both calls in this
    // order.
    state.Update(0.125f);
    state.Apply(sk);
    EXPECT_EQ(sk.bones[1].rotation, 15);
    EXPECT_EQ(sk.bones[1].x, 0);   // before the first translate key: setup
    state.Update(0.5f);
    state.Apply(sk);
    EXPECT_EQ(sk.bones[1].rotation, 60);
    // The time is now 0.125 + 0.5 = 0.625 s. The setup x is 0, so the posed value equals the
    // curve's own.
    EXPECT_NEAR(sk.bones[1].x, ExactBezier(0.25, 0, 1, 100, bz.data(), 0.625), 0.5);
}

// ---------------------------------------------------------------- slot keys

TEST(SkeletonState, AttachmentColourAndDrawOrderKeysSwitchAtTheirTimes)
{
    const Atlas atlas = SampleAtlas();
    SkeletonWriter w;
    w.Bone("root", "");
    w.Slot("a", "root", "body").Slot("b", "root").Slot("c", "root");
    w.Region("default", "a", "body", 0, 0, 0, 1, 1, 20, 20).Region("default", "a", "hand", 0, 0, 0, 1, 1, 10, 10);
    w.Region("default", "b", "hand", 0, 0, 0, 1, 1, 10, 10);
    // An empty name takes the attachment off the slot.
    w.AttachmentKeys("keys", "a", {{0.5f, "hand"}, {0.75f, ""}});
    w.ColorKeys("keys", "b", "rgba", {{0, "ff000080"}, {1, "0000ffff"}});
    // The extra argument holds one raw JSON curve for each key. Stepped keeps alpha at 1 until 0.5
    // s, where it drops to 0.25 at once. Values of alpha keys are plain numbers, not hex colours.
    w.ColorKeys("keys", "c", "alpha", {{0, "1"}, {0.5f, "0.25"}}, {"\"stepped\""});
    // Moves a from place 0 to place 2 and lets the other slots close up, giving 1, 2, 0; the empty
    // key at 0.75 s brings back 0, 1, 2.
    w.DrawOrderKey("keys", 0.5f, {{"a", 2}});
    w.DrawOrderKey("keys", 0.75f, {});
    w.BoneTimeline("keys", "root", "rotate", {{0, {0}, "", {}}, {1, {0}, "", {}}});
    auto d = ReadOk(w.Json(), atlas);
    ASSERT_TRUE(d);
    const Attachment* body = d->defaultSkin->Find(0, "body");
    const Attachment* hand = d->defaultSkin->Find(0, "hand");
    MixTable mixes;
    AnimationState state(&mixes);
    Skeleton sk(d.get());
    state.SetAnimation(0, d->FindAnimation("keys"), false);
    // Expected slot state at time t. The colours belong to slot b and cAlpha to slot c, and a
    // negative alpha means that value is not checked in this row. At 0.25 s red has gone a quarter
    // of the way from 1 to 0, so 0.75.
    struct Row {
        float t;
        const Attachment* a;
        float r, b, alpha, cAlpha;
        std::vector<int32_t> order;
    };
    const Row rows[] = {
        {0.0f, body, 1, 0, 128.0f / 255, 1, {0, 1, 2}},
        {0.25f, body, 0.75f, 0.25f, (128.0f / 255) * 0.75f + 0.25f, 1, {0, 1, 2}},
        {0.5f, hand, 0.5f, 0.5f, -1, 0.25f, {1, 2, 0}},
        {0.625f, hand, 0.375f, 0.625f, -1, 0.25f, {1, 2, 0}},
        {0.75f, nullptr, 0.25f, 0.75f, -1, 0.25f, {0, 1, 2}},
    };
    float at = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.t);
        // Update takes the time passed since the last call, so the absolute times of the rows are
        // turned into steps: 0, 0.25, 0.25, 0.125 and 0.125.
        state.Update(r.t - at);
        at = r.t;
        state.Apply(sk);
        EXPECT_EQ(sk.slots[0].attachment, r.a);
        EXPECT_NEAR(sk.slots[1].color.r, r.r, 1e-5);
        EXPECT_NEAR(sk.slots[1].color.b, r.b, 1e-5);
        if (r.alpha >= 0) {
            EXPECT_NEAR(sk.slots[1].color.a, r.alpha, 1e-5);
        }
        EXPECT_EQ(sk.slots[2].color.a, r.cAlpha);
        EXPECT_EQ(sk.drawOrder, r.order);
    }
}

// ---------------------------------------------------------------- events and mixing

TEST(SkeletonState, EventsFireOnceAcrossTheLoopSeam)
{
    const Atlas atlas = SampleAtlas();
    SkeletonWriter w;
    w.Bone("root", "");
    // These are the defaults. The key at frame 29 brings its own number and string, and the other
    // keys take 7 and "dflt".
    w.Event("tick", 7, 1.5f, "dflt");
    // The last key lies exactly on the loop's end at 0.5 s and the first on its start, so the seam
    // has two separate keys at what is the same moment of the cycle.
    for (int f : {0, 28, 29, 30})   // frames of a 30-frame loop at 60 per second
        w.EventKey("loop", float(f) / 60, "tick", f == 29 ? ",\"string\":\"own\",\"int\":29" : "");
    w.BoneTimeline("loop", "root", "rotate", {{0, {0}, "", {}}, {0.5f, {0}, "", {}}});
    auto d = ReadOk(w.Json(), atlas);
    ASSERT_TRUE(d);
    std::vector<std::pair<float, int32_t>> seen;
    std::vector<std::string> strings;
    MixTable mixes;
    AnimationState state(&mixes);
    // The event pointer is read only for Event notices. The listener writes to the vectors by
    // reference, so they are declared before the state.
    state.listener = [&](StateNotice n, TrackEntry*, const Event* e) {
        if (n == StateNotice::Event) {
            seen.push_back({e->time, e->intValue});
            // The number already holds the default when the key has none, but the string does not:
            // hasString tells whether to take it from the event's data.
            strings.push_back(e->hasString ? e->stringValue : e->data->stringValue);
        }
    };
    Skeleton sk(d.get());
    state.SetAnimation(0, d->FindAnimation("loop"), true);
    state.Apply(sk);   // the key at 0 fires on the first pose
    ASSERT_EQ(seen.size(), 1u);
    seen.clear();
    strings.clear();
    // A key that is landed on exactly fires now and not again in the next step: a step leaves out
    // its start and includes its end.
    state.Update(28.0f / 60);
    state.Apply(sk);
    ASSERT_EQ(seen.size(), 1u);   // 28
    seen.clear();
    strings.clear();
    // 28 → 31 (frame 1 of the next pass) crosses 29, 30 and the key at 0.
    state.Update(3.0f / 60);
    state.Apply(sk);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second, 29);
    EXPECT_EQ(strings[0], "own");
    // This is the key at frame 30, the end of the pass. It comes before the next pass's key at 0,
    // so events arrive in the order they are played.
    EXPECT_EQ(seen[1].second, 7);
    EXPECT_EQ(strings[1], "dflt");
    EXPECT_EQ(seen[2].first, 0.0f);
    // The same time again delivers nothing.
    seen.clear();
    state.Update(0);
    state.Apply(sk);
    EXPECT_TRUE(seen.empty());
}

TEST(SkeletonState, MixFromAToBOverItsDuration)
{
    const Atlas atlas = SampleAtlas();
    SkeletonWriter w;
    w.Bone("root", "").Bone("b", "root", 0, 0, 0);
    // Both animations turn b, only A moves it and only B scales it, so the mix is seen for a value
    // both have, one that fades out and one that fades in.
    w.BoneTimeline("A", "b", "rotate", {{0, {80}, "", {}}});
    w.BoneTimeline("A", "b", "translatex", {{0, {10}, "", {}}});
    w.BoneTimeline("B", "b", "rotate", {{0, {20}, "", {}}});
    w.BoneTimeline("B", "b", "scaley", {{0, {3}, "", {}}});
    auto d = ReadOk(w.Json(), atlas);
    ASSERT_TRUE(d);
    const Animation* A = d->FindAnimation("A");
    const Animation* B = d->FindAnimation("B");
    MixTable mixes;
    // The key is the pair of the animation left and the animation entered, so this gives a time
    // for A to B only.
    mixes.durations[{A, B}] = 0.2f;
    std::vector<StateNotice> notices;
    AnimationState state(&mixes);
    state.listener = [&](StateNotice n, TrackEntry*, const Event*) { notices.push_back(n); };
    Skeleton sk(d.get());
    state.SetAnimation(0, A, true);
    state.Update(0.5f);
    state.Apply(sk);
    EXPECT_NEAR(sk.bones[1].rotation, 80, 1e-4);
    TrackEntry* e = state.SetAnimation(0, B, true);
    ASSERT_TRUE(e);
    // SetAnimation itself looks up the pair's time, and the old entry stays linked as mixingFrom
    // while both are posed.
    EXPECT_FLOAT_EQ(e->mixDuration, 0.2f);
    ASSERT_TRUE(e->mixingFrom);
    struct Row { float dt, rot, x, sy; };
    // Half way, at 0.1 of 0.2 s, rotation is 80 + (20 - 80) / 2 = 50. The x that only A keys falls
    // from 10 to 5 on its way to the setup value 0, and scaleY rises from the setup 1 to 2 on its
    // way to 3.
    for (const Row& r : {Row{0, 80, 10, 1}, Row{0.1f, 50, 5, 2}, Row{0.1f, 20, 0, 3}}) {
        SCOPED_TRACE(r.rot);
        state.Update(r.dt);
        state.Apply(sk);
        EXPECT_NEAR(sk.bones[1].rotation, r.rot, 1e-3);
        EXPECT_NEAR(sk.bones[1].x, r.x, 1e-3);
        EXPECT_NEAR(sk.bones[1].scaleY, r.sy, 1e-3);
    }
    // The last row posed B at full weight; the release of A is checked after one further Update.
    state.Update(1.0f / 60);
    EXPECT_FALSE(state.Track(0)->mixingFrom);   // the mix ended and A was let go
    EXPECT_NE(std::find(notices.begin(), notices.end(), StateNotice::Dispose), notices.end());
    // Without a mix the new animation replaces at once.
    state.SetAnimation(0, A, true);
    // The way back, B to A, has no entry in the table, so its mix time is 0.
    EXPECT_FALSE(state.Track(0)->mixingFrom);
    state.Apply(sk);
    EXPECT_NEAR(sk.bones[1].rotation, 80, 1e-4);
}

TEST(SkeletonState, EmptyAnimationsAndClearedTracks)
{
    const Atlas atlas = SampleAtlas();
    auto d = ReadOk(SkeletonSample_Json(), atlas);
    ASSERT_TRUE(d);
    int disposed = 0;
    MixTable mixes;
    AnimationState state(&mixes);
    // Adds 1 for each entry the state lets go of, and nothing for other notices.
    state.listener = [&](StateNotice n, TrackEntry*, const Event*) { disposed += n == StateNotice::Dispose; };
    state.SetAnimation(0, d->FindAnimation("wave"), false);
    TrackEntry* e = state.SetEmptyAnimation(0, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->animation, Animation_Empty());
    // With an end time of 0 the empty entry has no playing time beyond its mix, which is 0 here as
    // well.
    EXPECT_EQ(e->trackEnd, 0);
    EXPECT_EQ(disposed, 1);
    state.SetAnimation(2, d->FindAnimation("wave"), true);
    // The count is the highest track used plus one, so setting track 2 leaves a gap at 1. Code
    // that walks the tracks must expect null.
    EXPECT_EQ(state.TrackCount(), 3);
    EXPECT_EQ(state.Track(1), nullptr);
    state.ClearTrack(2);
    EXPECT_EQ(state.Track(2), nullptr);
    EXPECT_EQ(disposed, 2);
    // A negative track is refused with null instead of being used as an index.
    EXPECT_EQ(state.SetAnimation(-1, d->FindAnimation("wave"), true), nullptr);
}

// ---------------------------------------------------------------- vertices and bounds

TEST(SkeletonPose, RegionAndWeightedMeshWorldVertices)
{
    AtlasPageSpec page{"p.png", 64, 64, false, {{"img", 0, 0, 20, 10}}};
    const std::string atlasText = AtlasText({page});
    Atlas atlas;
    std::string error;
    ASSERT_TRUE(Atlas_Read(atlasText.data(), atlasText.size(), &atlas, &error));
    SkeletonWriter w;
    w.Bone("root", "").Bone("arm", "root", 10, 0, 90);
    w.Slot("r", "arm", "img").Slot("m", "root", "mesh");
    w.Region("default", "r", "img", 0, 0, 0, 1, 1, 20, 10);
    // Vertex 0 on the root only, vertex 1 half on each bone, vertex 2 on the arm.
    w.Mesh("default", "m", "mesh", {0, 0, 1, 0, 1, 1}, {0, 1, 2},
           {1, 0, 2, 3, 1, 2, 0, 4, 0, 0.5f, 1, 4, 0, 0.5f, 1, 1, 0, 2, 1}, 3, "img");
    auto d = ReadOk(w.Json(), atlas);
    ASSERT_TRUE(d);
    Skeleton sk(d.get());
    sk.UpdateWorldTransform();
    float q[8];
    // Needs the world transforms from the call above. The slot index tells which bone carries the
    // attachment, and the buffer must hold x and y for each of the four corners.
    Attachment_WorldVertices(*sk.slots[0].attachment, sk, 0, q);
    // The arm points up the screen: the 20 × 10 box lies along −y around (10, 0).
    const float expect[8] = {15, 10, 5, 10, 5, -10, 15, -10};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(q[i], expect[i], 1e-4) << i;
    // The first corner is the region's lower left one, so its v is the bottom edge: 10 of the
    // page's 64 pixels.
    EXPECT_FLOAT_EQ(sk.slots[0].attachment->uvs[0], 0);
    EXPECT_FLOAT_EQ(sk.slots[0].attachment->uvs[1], 10.0f / 64);
    float m[6];
    Attachment_WorldVertices(*sk.slots[1].attachment, sk, 1, m);
    // Root: identity with y flipped; arm: (x, y) → (10 − y, −x).
    EXPECT_NEAR(m[0], 2, 1e-4);
    EXPECT_NEAR(m[1], -3, 1e-4);
    // A weighted vertex is the sum of its positions under each bone, times the weights. (4, 0) is
    // (4, 0) on the root and (10, -4) on the arm, so half of each gives (7, -2).
    EXPECT_NEAR(m[2], 0.5f * 4 + 0.5f * 10, 1e-4);
    EXPECT_NEAR(m[3], 0.5f * 0 + 0.5f * -4, 1e-4);
    // Vertex 2 hangs on the arm alone: (0, 2) lands at (10 - 2, 0).
    EXPECT_NEAR(m[4], 10 - 2, 1e-4);
    EXPECT_NEAR(m[5], 0, 1e-4);
}

TEST(SkeletonBounds, ConcavePolygonInsideOutside)
{
    // A U shape (y up in bone space, flipped on screen).
    const std::vector<float> u = {0, 0, 30, 0, 30, 30, 20, 30, 20, 10, 10, 10, 10, 30, 0, 30};
    const Atlas atlas = SampleAtlas();
    SkeletonWriter w;
    w.Bone("root", "").Slot("box", "root", "u").BoundingBox("default", "box", "u", 8, u);
    auto d = ReadOk(w.Json(), atlas);
    ASSERT_TRUE(d);
    Skeleton sk(d.get());
    sk.UpdateWorldTransform();
    Bounds b;
    // Takes the polygons from the posed slots, so the world transform has to be current.
    b.Update(sk);
    ASSERT_EQ(b.polygons.size(), 1u);
    EXPECT_NEAR(b.minX, 0, 1e-4);
    EXPECT_NEAR(b.maxX, 30, 1e-4);
    EXPECT_NEAR(b.minY, -30, 1e-4);
    EXPECT_NEAR(b.maxY, 0, 1e-4);
    struct P { float x, y; bool in; };
    // (15, -20) lies in the notch, inside the surrounding box but outside the polygon, so a test
    // against the box alone would fail here. (15, -5) is on the bar that joins the two arms.
    for (const P& p : {P{5, -5, true}, P{15, -5, true}, P{15, -20, false}, P{25, -25, true}, P{35, -5, false}, P{5, 5, false}}) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        // The result is the polygon's index, so 0 is a hit on the first one; it must not be read
        // as true or false.
        EXPECT_EQ(b.PolygonAt(p.x, p.y) == 0, p.in);
    }
    struct S { float x1, y1, x2, y2; bool hit; };
    // The first segment stays within the notch and touches no edge. The second leaves the notch
    // through the edge at x = 10. The third passes below the whole shape, and the fourth runs
    // right through the bar.
    for (const S& s : {S{15, -25, 15, -15, false}, S{15, -25, 5, -25, true}, S{-5, -40, 40, -40, false}, S{-5, -5, 40, -5, true}}) {
        SCOPED_TRACE(std::to_string(s.x1) + "," + std::to_string(s.y1));
        EXPECT_EQ(b.SegmentHits(s.x1, s.y1, s.x2, s.y2), s.hit);
    }
}

// Triangles cut by a concave clipping polygon (the U above, in either
// winding): the pieces cover exactly the overlap, their texture coordinates
// follow their positions, and after the end nothing is cut.
TEST(SkeletonClipping, TrianglesCutByAConcavePolygonCoverTheOverlap)
{
    const std::vector<float> u = {0, 0, 30, 0, 30, 30, 20, 30, 20, 10, 10, 10, 10, 30, 0, 30};
    std::vector<float> reversed;
    // Copies the points from last to first, keeping x before y within each pair, which reverses
    // only the winding.
    for (size_t i = u.size(); i >= 2; i -= 2) reversed.insert(reversed.end(), {u[i - 2], u[i - 1]});
    // Adds up the triangles' areas without their signs, so their winding does not matter. Pieces
    // that overlapped would push the sum above the expected area, and a gap would leave it below.
    auto area = [](const Clipper& c) {
        double a = 0;
        for (size_t t = 0; t + 2 < c.triangles.size(); t += 3) {
            const float* p = &c.positions[2 * c.triangles[t]];
            const float* q = &c.positions[2 * c.triangles[t + 1]];
            const float* r = &c.positions[2 * c.triangles[t + 2]];
            a += std::fabs(double(q[0] - p[0]) * (r[1] - p[1]) - double(q[1] - p[1]) * (r[0] - p[0])) / 2;
        }
        return a;
    };
    // A square by two opposite corners, with its overlap with the U. The U covers 900 - 200 = 700.
    // The square from 0 to 15 loses the 5 × 5 corner that reaches into the notch: 225 - 25 = 200.
    // The last two squares lie in the notch and wholly outside.
    struct Case { float x0, y0, x1, y1; double area; };
    // A square as two triangles; texture coordinates are positions / 100.
    for (const std::vector<float>* polygon : {&u, static_cast<const std::vector<float>*>(&reversed)})
        for (const Case& k : {Case{-10, -10, 40, 40, 700}, Case{0, 0, 15, 15, 200}, Case{12, 12, 18, 28, 0}, Case{40, 40, 50, 50, 0}}) {
            SCOPED_TRACE(std::to_string(k.x0) + "," + std::to_string(k.y0) + (polygon == &u ? " ccw" : " cw"));
            const float pos[8] = {k.x0, k.y0, k.x1, k.y0, k.x1, k.y1, k.x0, k.y1};
            float uv[8];
            for (int i = 0; i < 8; ++i) uv[i] = pos[i] / 100;
            const uint16_t quad[6] = {0, 1, 2, 2, 3, 0};
            Clipper c;
            // Takes 8 points, not 16 floats, and the slot whose drawing ends the clipping.
            c.Start(polygon->data(), 8, 3);
            ASSERT_TRUE(c.Clipping());
            EXPECT_EQ(c.EndSlot(), 3);
            c.ClipTriangles(pos, uv, quad, 6, 4);
            EXPECT_NEAR(area(c), k.area, 1e-3);
            ASSERT_EQ(c.positions.size(), c.uvs.size());
            // Cutting creates new vertices on the edges; with texture coordinates proportional to
            // position, an interpolated one must still be its position divided by 100.
            for (size_t i = 0; i < c.positions.size(); ++i) EXPECT_NEAR(c.uvs[i], c.positions[i] / 100, 1e-5);
            // A second polygon while one clips changes nothing.
            const float other[6] = {100, 100, 200, 100, 200, 200};
            c.Start(other, 3, 7);
            EXPECT_EQ(c.EndSlot(), 3);
            c.End();
            EXPECT_FALSE(c.Clipping());
        }
}

} // namespace
