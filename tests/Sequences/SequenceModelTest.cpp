// The records sequences are made of: curve tessellation against the
// independent model in tests/support/curve_model.py, the sample cache's
// rebuild rule, keyframe-store coverage and lengths, crossed keyframes,
// the channel maps' hashing and order, parameter rows (constant, stretched,
// step and linear, packing, integrals), sprite-frame lookup and the loop
// rule of a playing head.
#include "Files/Host/Log.h"
#include "Files/Sequences/SequencePlayInternal.h"
#include "Files/Sequences/Sequences.h"
#include "tests/support/LogCapture.h"
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace sequence_model_test {
namespace {

// Builds small curves, keyframe stores, tracks and sequences in memory, runs the engine's calls on
// them and compares the results with worked values, or with a Python script in the case of curve
// tessellation. Channel, Data and RealData make the records that the tests put into channels and
// stores. Many tests walk a table of rows and add the row's name or input to the failure text, so
// one test covers many cases. Captured log lines collect in s_lines, which is shared by the whole
// file: a test that reads it clears it first, installs KeepLine, and uninstalls it before it
// searches the lines.
std::vector<std::string> s_lines;
// LogCapture_Set is handed this bare function, which can carry no state of its own, so the lines
// go to a file-level vector. Each line is copied into a string and does not depend on the logger's
// buffer afterwards.
void KeepLine(const char* line) { s_lines.push_back(line); }

// Builds a channel from rows of two or six floats: position and value, then optionally the in
// handle and the out handle as x, y pairs. A row must hold at least two numbers, since p[0] and
// p[1] are read unchecked. Nothing is tessellated here; sampleX and sampleY are filled by a later
// AnimCurveChannel call.
std::shared_ptr<AnimCurveChannel> Channel(int32_t type, int32_t iterations, const std::vector<std::vector<float>>& points)
{
    auto c = std::make_shared<AnimCurveChannel>();
    c->type = type;
    c->iterations = iterations;
    for (const auto& p : points) {
        auto q = std::make_shared<CurvePoint>();
        q->posx = p[0];
        q->value = p[1];
        // Handles are taken from a row of exactly six numbers; with any other count they keep
        // CurvePoint's defaults.
        if (p.size() == 6) {
            q->inHandleX = p[2];
            q->inHandleY = p[3];
            q->outHandleX = p[4];
            q->outHandleY = p[5];
        }
        c->points.push_back(q);
    }
    return c;
}

// The model's samples of the channel.
std::vector<std::pair<double, double>> Model(const AnimCurveChannel& c)
{
    std::string json = "{\"type\": " + std::to_string(c.type) + ", \"iterations\": " + std::to_string(c.iterations) + ", \"points\": [";
    for (size_t i = 0; i < c.points.size(); ++i) {
        const CurvePoint& p = *c.points[i];
        char text[256];
        // Nine significant digits are enough to restore a float exactly, so the script works on
        // the same points as the engine. Six such numbers with their separators take little more
        // than 100 characters and fit in text.
        std::snprintf(text, sizeof text, "%s[%.9g, %.9g, %.9g, %.9g, %.9g, %.9g]", i ? ", " : "", p.posx, p.value, p.inHandleX,
                      p.inHandleY, p.outHandleX, p.outHandleY);
        json += text;
    }
    json += "]}";
    // The JSON stands between single quotes for the shell, which works because it is made of
    // numbers, fixed keys and double quotes. A field with an apostrophe in it would end the
    // quoting early.
    const std::string cmd = "echo '" + json + "' | /usr/bin/python3 " VANTOR_SOURCE_DIR "/tests/support/curve_model.py";
    std::vector<std::pair<double, double>> out;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return out;
    double x, y;
    while (std::fscanf(pipe, "%lf %lf", &x, &y) == 2) out.emplace_back(x, y);
    pclose(pipe);
    return out;
}

// Checks both the number of samples and their places. Linear gives one sample per point.
// Catmull-rom gives iterations per segment plus one: 3 points at 4 iterations make 2 * 4 + 1 = 9.
// Bezier gives twice the iterations per segment plus one: 2 points at 16 make 32 + 1 = 33, and 3
// points at 3 make 2 * 6 + 1 = 13.
TEST(SequenceCurveTest, TessellationMatchesTheModel)
{
    const struct {
        const char* name;
        std::shared_ptr<AnimCurveChannel> channel;
        size_t samples;
    } rows[] = {
        {"linear", Channel(0, 16, {{0, 0}, {1, 10}}), 2},
        {"bezier, 2 points, 16 iterations", Channel(2, 16, {{0, 0, 0, 0, 0.3f, 5}, {1, 10, -0.2f, -4, 0, 0}}), 33},
        {"catmull-rom, 3 points, 4 iterations", Channel(1, 4, {{0, 2}, {0.4f, 9}, {1, -3}}), 9},
        {"catmull-rom, values below 1", Channel(1, 6, {{0, 0.2f}, {0.5f, 0.7f}, {0.8f, 0.1f}, {1, 0.5f}}), 19},
        {"bezier, 3 points, 3 iterations", Channel(2, 3, {{0, 1, 0, 0, 0.1f, 2}, {0.5f, 4, -0.1f, 1, 0.1f, -1}, {1, 0, -0.2f, 0, 0, 0}}), 13},
    };
    for (const auto& row : rows) {
        AnimCurveChannel_Update(row.channel.get());
        const auto model = Model(*row.channel);
        // Both sizes are asserted before the loop, because it indexes sampleX and sampleY by the
        // model's count. An empty answer from the script also stops here instead of passing with
        // nothing compared.
        ASSERT_EQ(row.channel->sampleX.size(), row.samples) << row.name;
        ASSERT_EQ(model.size(), row.samples) << row.name;
        for (size_t i = 0; i < model.size(); ++i) {
            EXPECT_NEAR(row.channel->sampleX[i], model[i].first, 1e-4) << row.name << " sample " << i;
            EXPECT_NEAR(row.channel->sampleY[i], model[i].second, 1e-4) << row.name << " sample " << i;
        }
    }
}

// The line from (0, 0) to (1, 10) gives 2.5 at 0.25. Positions outside the points take the nearest
// end's value: -1 gives 0 and 2 gives 10.
TEST(SequenceCurveTest, EvaluationClampsAndInterpolates)
{
    auto c = Channel(0, 16, {{0, 0}, {1, 10}});
    const struct {
        float x, value;
    } rows[] = {{0.25f, 2.5f}, {-1, 0}, {2, 10}, {1, 10}};
    for (const auto& r : rows) {
        // Starts at a value that no row expects, so a call that returns true without writing the
        // result fails.
        float v = -99;
        ASSERT_TRUE(AnimCurveChannel_Evaluate(c.get(), r.x, &v));
        EXPECT_FLOAT_EQ(v, r.value) << "x " << r.x;
    }
}

// Both curve types need a segment, which takes two points. With one point, Tessellate must leave
// the sample arrays empty and log a message that names the curve type.
TEST(SequenceCurveTest, OnePointChannelsLogTheirLineAndHaveNoSamples)
{
    s_lines.clear();
    LogCapture_Set(KeepLine);
    auto catmull = Channel(1, 4, {{0, 1}});
    auto bezier = Channel(2, 4, {{0, 1}});
    AnimCurveChannel_Tessellate(catmull.get());
    AnimCurveChannel_Tessellate(bezier.get());
    LogCapture_Set(nullptr);
    EXPECT_TRUE(catmull->sampleX.empty());
    EXPECT_TRUE(bezier->sampleX.empty());
    // The lines are joined before the search, so the test does not depend on how the log splits
    // its output into calls.
    std::string all;
    for (const std::string& l : s_lines) all += l;
    EXPECT_NE(all.find("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required"), std::string::npos) << all;
    EXPECT_NE(all.find("Cannot evaluate bezier animation curve, a minimum of 2 points is required"), std::string::npos) << all;
}

// Rebuilding is decided by change stamps and not by comparing values. Code that edits a point in
// place must therefore call MarkChanged, or the old samples stay in use.
TEST(SequenceCurveTest, AChangedPointRebuildsTheSamplesAnOlderPointDoesNot)
{
    auto c = Channel(0, 16, {{0, 0}, {1, 10}});
    // Must be created before the first Update: its stamp then counts as no newer than the samples,
    // which is the case under test.
    auto older = std::make_shared<CurvePoint>();
    older->posx = 1;
    older->value = 50;
    AnimCurveChannel_Update(c.get());
    ASSERT_EQ(c->sampleY[1], 10);
    // An older point put in place: its stamp is not newer than the samples.
    c->points[1] = older;
    AnimCurveChannel_Update(c.get());
    EXPECT_EQ(c->sampleY[1], 10);
    // A point changed after the samples were built.
    c->points[0]->value = 4;
    // One newer stamp rebuilds the whole channel. That is why sampleY[1] now shows 50 from the
    // point swapped in earlier, although that point was never marked itself.
    c->points[0]->MarkChanged();
    AnimCurveChannel_Update(c.get());
    EXPECT_EQ(c->sampleY[0], 4);
    EXPECT_EQ(c->sampleY[1], 50);
}

// The limit applies to the tessellation and not to the field: iterations still reads 100000
// afterwards. Two catmull-rom points form one segment, so the limit of 4096 gives 4096 + 1
// samples.
TEST(SequenceCurveTest, IterationsAboveTheLimitTessellateAtTheLimit)
{
    s_lines.clear();
    LogCapture_Set(KeepLine);
    auto c = Channel(1, 100000, {{0, 0}, {1, 1}});
    AnimCurveChannel_Update(c.get());
    EXPECT_EQ(c->sampleX.size(), size_t(kCurveMaxIterations) + 1);
    EXPECT_EQ(c->iterations, 100000);
    // Evaluating the unchanged channel again tessellates nothing and says
    // nothing more.
    float v = 0;
    EXPECT_TRUE(AnimCurveChannel_Evaluate(c.get(), 0.5f, &v));
    LogCapture_Set(nullptr);
    int said = 0;
    // Adds 1 for each captured line that holds the message. A total of 1 shows that the Evaluate
    // call above found the samples current and did not tessellate again.
    for (const std::string& l : s_lines) said += l.find("Animation curve channel iterations 100000 tessellate as 4096") != std::string::npos;
    EXPECT_EQ(said, 1);
}

// ---- Keyframe stores -----------------------------------------------------------

std::vector<std::unique_ptr<SeqKeyData>> Data(int32_t kind, int32_t channel = 0, int32_t index = 0)
{
    std::vector<std::unique_ptr<SeqKeyData>> v;
    auto d = std::make_unique<SeqKeyData>();
    d->kind = kind;
    d->channel = channel;
    d->index = index;
    v.push_back(std::move(d));
    return v;
}

// A plain keyframe covers its start but not its end: those at 0 and 5 with length 5 meet at 5,
// which belongs to index 1, and 12 lies in the gap before 20. The exception is the end of the
// sequence: at 25 the last keyframe is found when the end is 25, but not when it is 100. A
// stretched keyframe runs to the next one, and the last stretched one has no end, so even 1000
// finds it.
TEST(SequenceStoreTest, CoveringKeyframes)
{
    SeqKeyframeStore plain(TRACK_GRAPHIC), stretched(TRACK_GRAPHIC);
    for (float p : {0.f, 5.f, 20.f}) plain.Add(p, 5, false, Data(TRACK_GRAPHIC));
    for (float p : {0.f, 10.f, 20.f}) stretched.Add(p, 1, true, Data(TRACK_GRAPHIC));
    const struct {
        const SeqKeyframeStore* store;
        float x, end;
        int32_t index;
    } rows[] = {
        {&plain, 3, 100, 0}, {&plain, 5, 100, 1}, {&plain, 12, 100, -1}, {&plain, 24.9f, 100, 2}, {&plain, 25, 100, -1},
        {&plain, 25, 25, 2}, {&plain, -1, 100, -1}, {&stretched, 15, 100, 1}, {&stretched, 25, 100, 2}, {&stretched, 1000, 100, 2},
    };
    for (const auto& r : rows) EXPECT_EQ(r.store->FindIndexAt(r.x, r.end), r.index) << "x " << r.x << " end " << r.end;
    SeqKeyframeStore one(TRACK_GRAPHIC);
    one.Add(4, 2, false, Data(TRACK_GRAPHIC));
    EXPECT_EQ(one.FindIndexAt(5, 100), 0);
    EXPECT_EQ(one.FindIndexAt(3, 100), -1);
}

// Keyframes are added out of order, and the store sorts them by position. The refused Add at 5
// must leave the first keyframe there alone, which the length of 1 instead of 3 shows.
TEST(SequenceStoreTest, AddingKeepsPositionOrderAndRefusesARepeatedPosition)
{
    SeqKeyframeStore s(TRACK_GRAPHIC);
    EXPECT_TRUE(s.Add(10, 1, false, Data(TRACK_GRAPHIC)));
    EXPECT_TRUE(s.Add(0, 1, false, Data(TRACK_GRAPHIC)));
    EXPECT_TRUE(s.Add(5, 1, false, Data(TRACK_GRAPHIC)));
    EXPECT_FALSE(s.Add(5, 3, false, Data(TRACK_GRAPHIC)));
    ASSERT_EQ(s.Count(), 3);
    EXPECT_EQ(s.At(0)->frame, 0);
    EXPECT_EQ(s.At(1)->frame, 5);
    EXPECT_EQ(s.At(1)->length, 1);
    EXPECT_EQ(s.At(2)->frame, 10);
}

// A stretched keyframe's length is counted to the next keyframe, or to the given end for the last
// one, less one: 10 - 2 - 1 = 7 and 30 - 10 - 1 = 19. A keyframe that is not stretched returns its
// own length of 6. An index outside the store, below or above, gives 0.
TEST(SequenceStoreTest, KeyframeLengths)
{
    SeqKeyframeStore s(TRACK_GRAPHIC);
    s.Add(2, 1, true, Data(TRACK_GRAPHIC));
    s.Add(10, 1, true, Data(TRACK_GRAPHIC));
    SeqKeyframeStore p(TRACK_GRAPHIC);
    p.Add(0, 6, false, Data(TRACK_GRAPHIC));
    EXPECT_EQ(s.GetKeyframeLength(0, 30), 7);
    EXPECT_EQ(s.GetKeyframeLength(1, 30), 19);
    EXPECT_EQ(s.GetKeyframeLength(-1, 30), 0);
    EXPECT_EQ(s.GetKeyframeLength(2, 30), 0);
    EXPECT_EQ(p.GetKeyframeLength(0, 30), 6);
}

// The keyframe indices a step crossed, in crossing order.
std::vector<int32_t> Crossed(const SeqKeyframeStore& s, int32_t mode, float stepReciprocal, float length, float from, float to,
                             float direction, bool atEnds, bool split)
{
    int32_t first[2], last[2];
    std::vector<int32_t> out;
    if (!s.GetCrossed(mode, stepReciprocal, length, from, to, direction, first, last, atEnds, split)) {
        // A result of false must also leave -1 in the ranges; the first and the last slot stand as
        // samples for this.
        EXPECT_EQ(first[0], -1);
        EXPECT_EQ(last[1], -1);
        return out;
    }
    for (int r = 0; r < 2; ++r) {
        if (first[r] == -1) continue;
        // A range whose last index is below its first was crossed backwards and is walked
        // downwards. Both ends are included, so the loop tests for the end after storing the
        // index, and a range of one keyframe is stored once.
        const int32_t step = last[r] < first[r] ? -1 : 1;
        for (int32_t i = first[r];; i += step) {
            out.push_back(i);
            if (i == last[r]) break;
        }
    }
    return out;
}

// A step counts the keyframe it starts on and not the one it arrives at: over keyframes at 4, 6
// and 10, going 4 to 10 gives 0, 1 and going 10 to 4 gives 2, 1. A wrap lists the keyframes before
// the end first: 28 to 3 in a length of 30 crosses 29, then 1. A mode without a rule, such as 7,
// and an empty store cross nothing.
TEST(SequenceStoreTest, CrossedKeyframes)
{
    SeqKeyframeStore wrap(KEYDATA_MESSAGE), ends(KEYDATA_MESSAGE), three(KEYDATA_MESSAGE), longKey(KEYDATA_MESSAGE), bounce(KEYDATA_MESSAGE),
        loop(KEYDATA_MESSAGE), empty(KEYDATA_MESSAGE);
    for (float p : {1.f, 29.f}) wrap.Add(p, 0, false, Data(KEYDATA_MESSAGE));
    ends.Add(30, 0, false, Data(KEYDATA_MESSAGE));
    for (float p : {4.f, 6.f, 10.f}) three.Add(p, 0, false, Data(KEYDATA_MESSAGE));
    // Runs from 10 to 15, so a step from 12 to 13 lies inside it and meets neither its start nor
    // its end, yet still counts as crossing it.
    longKey.Add(10, 5, false, Data(KEYDATA_MESSAGE));
    // The head moves by 1 from 29.5, turns at 30 and is back at 29.5. Start and destination are
    // equal, so the crossing at 30 can be found only from the mode, the step and the direction.
    bounce.Add(30, 0, false, Data(KEYDATA_MESSAGE));
    for (float p : {0.f, 59.8f}) loop.Add(p, 0, false, Data(KEYDATA_MESSAGE));
    const struct {
        const char* name;
        const SeqKeyframeStore* store;
        int32_t mode;
        float reciprocal, length, from, to, direction;
        bool atEnds, split;
        std::vector<int32_t> crossed;
    } rows[] = {
        {"mode 1 wraps forward", &wrap, 1, 1, 30, 28, 3, 1, true, true, {1, 0}},
        {"mode 0 reaches the end with ends", &ends, 0, 1, 30, 28, 30, 1, true, false, {0}},
        {"mode 0 reaches the end without ends", &ends, 0, 1, 30, 28, 30, 1, false, false, {}},
        {"backward from 10 to 4", &three, 0, 1, 30, 10, 4, -1, false, false, {2, 1}},
        {"forward from 4 to 10", &three, 0, 1, 30, 4, 10, 1, false, false, {0, 1}},
        {"a long keyframe overlaps the step", &longKey, 0, 1, 30, 12, 13, 1, false, false, {0}},
        {"mode 2 bounces at the end", &bounce, 2, 1, 30, 29.5f, 29.5f, -1, false, true, {0}},
        {"mode 1 wraps 59.5 to 0.5", &loop, 1, 1, 60, 59.5f, 0.5f, 1, true, true, {1, 0}},
        {"mode 7", &three, 7, 1, 30, 4, 10, 1, false, false, {}},
        {"an empty store", &empty, 0, 1, 30, 0, 10, 1, true, false, {}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Crossed(*r.store, r.mode, r.reciprocal, r.length, r.from, r.to, r.direction, r.atEnds, r.split), r.crossed) << r.name;
}

// ---- Channel maps ------------------------------------------------------------------

// Keys 3 and 3 + 2^31 share a hash; each finds only its own entry, an
// equal key replaces the value and keeps the count, and removing one leaves
// the other. Values a, b, c differ.
template <typename Map, typename V>
void SharedHashRows(V a, V b, V c)
{
    Map map;
    map.Init(8);
    // Flips the top bit of 3. The assertion below it guards the test itself: if the hash changed
    // and told these keys apart, the rest would pass without ever testing a collision.
    const int32_t high = int32_t(3u ^ 0x80000000u);
    ASSERT_EQ(Map::Hash(3), Map::Hash(high));
    map.Insert(3, a);
    map.Insert(high, b);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(map.Find(3), a);
    EXPECT_EQ(map.Find(high), b);
    // FindValue returns a pointer to the stored value, or null for a missing key, so a stored 0
    // can be told from no entry at all.
    ASSERT_NE(map.FindValue(3), nullptr);
    EXPECT_EQ(*map.FindValue(3), a);
    map.Insert(3, c);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(map.Find(3), c);
    map.Remove(3);
    EXPECT_EQ(map.FindValue(3), nullptr);
    // Both keys start from the same bucket, so removing the first must not cut off the search that
    // leads to the second.
    EXPECT_EQ(map.Find(high), b);
}

// The first form stores pointers to the three locals, which outlive the map inside SharedHashRows.
// The second stores the numbers themselves.
TEST(SequenceMapTest, KeysSharingAHashFindOnlyTheirOwnEntry)
{
    int a = 1, b = 2, c = 3;
    SharedHashRows<EngineHashMap<int>>(&a, &b, &c);
    // The int-to-int form: a value of 0 is found like any other.
    SharedHashRows<IntHashMap>(int32_t(0), int32_t(5), int32_t(9));
}

// The bucket count after each added channel is 1, 2, 4, 8: the fourth channel already makes 4
// buckets grow to 8. Growth moves entries to other buckets, so the channel that comes first can
// change when another is added. Code must not take iteration order for the order of insertion or
// of channel number.
TEST(SequenceMapTest, AKeyframesChannelMapGrowsFromOneAndIteratesInBucketOrder)
{
    SeqKeyframe key;
    const int32_t sizes[] = {1, 2, 4, 8};
    for (int32_t c = 0; c < 4; ++c) {
        auto d = std::make_unique<SeqKeyData>();
        d->channel = c;
        key.SetChannel(std::move(d));
        EXPECT_EQ(key.channels.Size(), sizes[c]) << "after " << c + 1 << " channels";
        if (c == 1) { EXPECT_EQ(key.FirstChannel()->channel, 1) << "channel 1 is in bucket 0 of 2"; }
        if (c == 2) { EXPECT_EQ(key.FirstChannel()->channel, 0) << "channels 0, 1, 2 come in order in 4 buckets"; }
    }
}

// The path-keyed form: an equal path replaces its record and keeps the
// count; paths differing only in the high halves of their entries share a
// hash and each finds only its own record, also after the middle one of
// their probe run is removed; the empty path (hash 0) is found; a map of 8
// buckets holding 5 entries grows to 16 on the next insert.
TEST(SequenceMapTest, PathKeyedMapsKeepEveryPathApart)
{
    // Turns a number into a pointer that refers to no object. That works because the map hashes
    // and compares the entries as addresses and does not read through them. The values with high
    // halves need 64-bit pointers.
    auto at = [](uint64_t v) { return reinterpret_cast<const void*>(uintptr_t(v)); };
    const EvaluationPath a{at(0x10), at(0x20)}, b{at(0x10), at(0x30)};
    // The same entry sets bit 24 in first place and bit 23 in second, and 0x1000000 + 0x800000 =
    // 0x1800000. An entry's place in the path thus counts towards the hash.
    EXPECT_EQ(EvaluationPath_Hash({at(1)}), 0x1000000) << "the first entry turns by 7";
    EXPECT_EQ(EvaluationPath_Hash({at(1), at(1)}), 0x1800000) << "the second by 8";
    EvaluationPathMap<int> map;
    map.Insert(a, 1);
    map.Insert(a, 2);
    EXPECT_EQ(map.Count(), 1);
    ASSERT_NE(map.Find(a), nullptr);
    EXPECT_EQ(*map.Find(a), 2);
    EXPECT_EQ(map.Find(b), nullptr);
    map.Insert({}, 7);
    ASSERT_NE(map.Find({}), nullptr);
    EXPECT_EQ(*map.Find({}), 7);

    EvaluationPathMap<int> shared;
    // The three addresses share the low half 0x10 and differ above bit 31. The two assertions that
    // follow confirm the shared hash, without which no probe run would form.
    const EvaluationPath run[] = {{at(0x100000010)}, {at(0x200000010)}, {at(0x300000010)}};
    ASSERT_EQ(EvaluationPath_Hash(run[0]), EvaluationPath_Hash(run[1]));
    ASSERT_EQ(EvaluationPath_Hash(run[0]), EvaluationPath_Hash(run[2]));
    for (int i = 0; i < 3; ++i) shared.Insert(run[i], 10 + i);
    EXPECT_EQ(shared.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(shared.Find(run[i]), nullptr) << i;
        EXPECT_EQ(*shared.Find(run[i]), 10 + i) << i;
    }
    EXPECT_TRUE(shared.Remove(run[1]));
    // A second removal finds nothing and returns false. The checks after it show that the
    // neighbours on both sides of the gap kept their values.
    EXPECT_FALSE(shared.Remove(run[1]));
    EXPECT_EQ(shared.Find(run[1]), nullptr);
    ASSERT_NE(shared.Find(run[0]), nullptr);
    EXPECT_EQ(*shared.Find(run[0]), 10);
    ASSERT_NE(shared.Find(run[2]), nullptr);
    EXPECT_EQ(*shared.Find(run[2]), 12);
    // The one behind the removed entry moved back to the bucket beside its
    // home: it is met second in bucket order.
    std::vector<int> order;
    shared.ForEach([&order](const EvaluationPath&, int v) { order.push_back(v); });
    EXPECT_EQ(order, (std::vector<int>{10, 12}));

    EvaluationPathMap<int> growing;
    for (uint64_t i = 1; i <= 5; ++i) growing.Insert({at(i * 64)}, int(i));
    EXPECT_EQ(growing.Size(), 8);
    growing.Insert({at(6 * 64)}, 6);
    EXPECT_EQ(growing.Size(), 16);
    // Growing places every entry anew, so all six paths are looked up again, not just the one that
    // caused it.
    for (uint64_t i = 1; i <= 6; ++i) {
        ASSERT_NE(growing.Find({at(i * 64)}), nullptr) << i;
        EXPECT_EQ(*growing.Find({at(i * 64)}), int(i)) << i;
    }
}

// The walk's path: entering a and b and capturing, leaving b and entering
// c and capturing give (a, b) and (a, c), which differ, with (a, c) on the
// stack; paths captured from an empty stack are empty and equal.
TEST(SequenceMapTest, PathsCaptureTheRecordsEnteredInOrder)
{
    int a = 0, b = 0, c = 0;
    // The stack is shared state, so an entry left behind by other code would lengthen every path
    // captured below.
    ASSERT_TRUE(SeqPath_Stack().empty());
    const SeqPath none = SeqPath_Stack();
    SeqPath first, second;
    {
        SeqPathEntry onA(&a);
        {
            SeqPathEntry onB(&b);
            // Stores a copy of the stack, which keeps a and b after both entries have left it.
            first = SeqPath_Stack();
        }
        SeqPathEntry onC(&c);
        second = SeqPath_Stack();
        EXPECT_EQ(SeqPath_Stack(), (SeqPath{&a, &c}));
    }
    EXPECT_EQ(first, (SeqPath{&a, &b}));
    EXPECT_EQ(second, (SeqPath{&a, &c}));
    EXPECT_NE(first, second);
    EXPECT_TRUE(SeqPath_Stack().empty());
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none, SeqPath_Stack());
    EXPECT_EQ(EvaluationPath_Hash(none), 0);
}

// ---- Parameter rows -------------------------------------------------------------------

std::vector<std::unique_ptr<SeqKeyData>> RealData(float value, int32_t channel = 0)
{
    auto v = Data(TRACK_REAL, channel);
    v[0]->value = value;
    return v;
}

// Sampling builds a parameter's row of x and y samples and then reads it at the position; the
// tests look at both. A constant keyframe adds two samples. On a colour track the second stands on
// the last covered frame, 10 + 5 - 1 = 14; on a real track it stands at the end, 10 + 5 = 15.
TEST(SequenceRowTest, ConstantStretchedStepAndLinearRows)
{
    SeqTrack colour(TRACK_COLOUR);
    auto red = Data(TRACK_COLOUR);
    red[0]->colour = 0xFF0000FF;
    colour.store->Add(10, 5, false, std::move(red));
    float v = 0;
    // Position 0 lies before the keyframe and 100 after it. Both take the nearest sample's value,
    // a colour byte of 255 scaled to 255 / 255 = 1.
    ASSERT_TRUE(colour.Sample(1, 0, 100, &v));
    EXPECT_EQ(colour.rows[1].x, (std::vector<float>{10, 14}));
    EXPECT_EQ(v, 1.0f);
    ASSERT_TRUE(colour.Sample(1, 100, 100, &v));
    EXPECT_EQ(v, 1.0f);

    SeqTrack real(TRACK_REAL);
    real.store->Add(10, 5, false, RealData(3));
    ASSERT_TRUE(real.Sample(0, 12, 100, &v));
    EXPECT_EQ(real.rows[0].x, (std::vector<float>{10, 15}));
    EXPECT_EQ(real.rows[0].y, (std::vector<float>{3, 3}));

    for (int32_t interpolation : {0, 1}) {
        SeqTrack t(TRACK_REAL);
        t.interpolation = interpolation;
        t.store->Add(0, 1, true, RealData(1));
        t.store->Add(10, 1, false, RealData(2));
        ASSERT_TRUE(t.Sample(0, 9.5f, 100, &v));
        EXPECT_EQ(v, 1.0f) << "interpolation " << interpolation;
        ASSERT_TRUE(t.Sample(0, 10, 100, &v));
        EXPECT_EQ(v, 2.0f) << "interpolation " << interpolation;
        // Position 10 occurs twice, once to end the stretch of value 1 and once to begin value 2.
        // Without the doubled sample, linear interpolation would slope from 1 to 2 and 9.5 would
        // read 1.95 instead of 1.
        if (interpolation == 1) { EXPECT_EQ(t.rows[0].x, (std::vector<float>{0, 10, 10})); }
    }
}

// The audio-effect form of sampling, for a parameter whose default is 1: a
// ramp from the default at 0 before the first sample (not on row 0, the
// bypass), the default itself without interpolation, integer parameters
// floored.
TEST(SequenceRowTest, AudioEffectSamplesStartFromTheParametersDefault)
{
    using Samples = std::vector<std::pair<float, float>>;
    const Samples two = {{10, 0.5f}, {20, 0.8f}}, one = {{10, 0.5f}}, ramp = {{0, 0}, {10, 3}};
    const struct {
        int32_t row, interpolation;
        Samples samples;
        float position;
        bool integer;
        float expected;
        const char* what;
    } cases[] = {
        {1, 1, two, 5, false, 0.75f, "a ramp from the default at 0 to the first sample"},
        {1, 1, two, 15, false, 0.65f, "between the samples"},
        {1, 1, two, 25, false, 0.8f, "past the last sample"},
        {1, 0, two, 5, false, 1, "without interpolation, the default before the first sample"},
        {1, 0, two, 15, false, 0.5f, "without interpolation, the sample reached"},
        {1, 1, one, 5, false, 1, "a single sample: the default before it"},
        {1, 1, one, 10, false, 0.5f, "a single sample: its value at it"},
        {0, 1, two, 5, false, 1, "row 0: the default, without a ramp"},
        {0, 1, two, 15, false, 0.5f, "row 0: the sample reached, without a ramp"},
        {1, 1, ramp, 5, true, 1, "an integer parameter: floored"},
        {1, 1, ramp, 5, false, 1.5f, "a real parameter: not floored"},
    };
    for (const auto& c : cases) {
        SeqTrack t(TRACK_AUDIO_EFFECT);
        t.interpolation = c.interpolation;
        for (const auto& [x, y] : c.samples) {
            auto d = Data(TRACK_AUDIO_EFFECT, c.row);
            d[0]->value = y;
            // Each sample goes in as its own keyframe on the tested row, and a repeated position
            // would be refused, so a badly written case stops here.
            ASSERT_TRUE(t.store->Add(x, 1, false, std::move(d)));
        }
        float v = -7;
        ASSERT_TRUE(t.SampleEffect(c.row, c.position, 100, 1, c.integer, &v)) << c.what;
        EXPECT_FLOAT_EQ(v, c.expected) << c.what;
    }
}

TEST(SequenceRowTest, ANegativeComponentPacksAs255AndIntegralsOfRowZero)
{
    // A curve that undershoots: -0.1 of the green byte.
    SeqTrack colour(TRACK_COLOUR);
    colour.interpolation = 1;
    auto data = Data(TRACK_COLOUR);
    data[0]->curveEmbedded = true;
    // No index is set, because curveEmbedded makes the track use the curve carried in the record
    // itself. The loop below gives that curve four channels, one per colour component.
    data[0]->curveIndex = -1;
    data[0]->embeddedCurve = std::make_shared<AnimCurve>();
    // Curve values are in byte units, so -25.5 stands for -25.5 / 255 = -0.1. The packed word is
    // expected to hold 255 in all four bytes, that one included.
    for (float v : {255.0f, 255.0f, -25.5f, 255.0f}) {
        auto c = Channel(0, 16, {{0, v}, {1, v}});
        data[0]->embeddedCurve->channels.push_back(c);
    }
    colour.store->Add(0, 10, false, std::move(data));
    uint32_t word = 0;
    ASSERT_TRUE(colour.EvaluateColour(5, 100, &word));
    EXPECT_EQ(word, 0xFFFFFFFFu);

    SeqTrack speed(TRACK_REAL);
    speed.store->Add(0, 10, false, RealData(1));
    float area = -1;
    // The area under a constant 1 from 2 to 5 is 3. With the bounds the other way round the call
    // still succeeds and gives 0, not -3.
    ASSERT_TRUE(speed.Integrate(2, 5, &area));
    EXPECT_FLOAT_EQ(area, 3);
    ASSERT_TRUE(speed.Integrate(5, 2, &area));
    EXPECT_FLOAT_EQ(area, 0);
}

// An index that no curve answers to makes Sample log a message and return false. The output keeps
// the 7 it held before, so a caller must check the result before it uses the value.
TEST(SequenceRowTest, AMissingCurveLogsAndAddsNothing)
{
    s_lines.clear();
    LogCapture_Set(KeepLine);
    SeqTrack real(TRACK_REAL);
    auto data = RealData(0);
    data[0]->curveIndex = 12345;
    real.store->Add(0, 10, false, std::move(data));
    float v = 7;
    EXPECT_FALSE(real.Sample(0, 3, 100, &v));
    LogCapture_Set(nullptr);
    EXPECT_EQ(v, 7);
    std::string all;
    for (const std::string& l : s_lines) all += l;
    EXPECT_NE(all.find("Could not find anim curve."), std::string::npos) << all;
}

// The image a sequence sprite draws: the covering keyframe's, stretched
// keyframes reaching the next one, the last stretched one without end.
TEST(SequenceRowTest, SpriteFramesLookUp)
{
    SeqTrack frames(TRACK_SPRITE_FRAMES);
    frames.store->Add(0, 1, true, Data(TRACK_SPRITE_FRAMES, 0, 0));
    frames.store->Add(10, 1, true, Data(TRACK_SPRITE_FRAMES, 0, 5));
    EXPECT_FLOAT_EQ(SpriteFramesTrack_KeyframeImageAt(&frames, 5, 20), 0);
    EXPECT_FLOAT_EQ(SpriteFramesTrack_KeyframeImageAt(&frames, 12, 20), 5);
    EXPECT_FLOAT_EQ(SpriteFramesTrack_KeyframeImageAt(&frames, -1, 20), -1);
    SeqTrack none(TRACK_SPRITE_FRAMES);
    EXPECT_FLOAT_EQ(SpriteFramesTrack_KeyframeImageAt(&none, 3, 20), -1);
    SeqTrack graphic(TRACK_GRAPHIC);
    graphic.store->Add(0, 1, true, Data(TRACK_GRAPHIC, 0, 4));
    EXPECT_FLOAT_EQ(SpriteFramesTrack_KeyframeImageAt(&graphic, 0, 20), -1);
}

// The frame a playing sprite element shows: from the covering keyframe's
// image towards the next one's, past the last keyframe onward by one per
// frame of its length (1 for a length of 0), the next one's image when
// only it holds sprite-frames data; no keyframe at the head gives -1, and
// the end of the sequence is not covered by a keyframe ending there.
TEST(SequenceRowTest, SpriteFramesFrameAtAHead)
{
    SeqTrack stretched(TRACK_SPRITE_FRAMES), none(TRACK_SPRITE_FRAMES), lone(TRACK_SPRITE_FRAMES), nextOnly(TRACK_SPRITE_FRAMES),
        ending(TRACK_SPRITE_FRAMES);
    stretched.store->Add(0, 1, true, Data(TRACK_SPRITE_FRAMES, 0, 0));
    stretched.store->Add(10, 1, true, Data(TRACK_SPRITE_FRAMES, 0, 5));
    lone.store->Add(0, 0, true, Data(TRACK_SPRITE_FRAMES, 0, 3));
    nextOnly.store->Add(0, 1, true, Data(TRACK_GRAPHIC, 0, 9));   // another class: no data
    nextOnly.store->Add(10, 1, true, Data(TRACK_SPRITE_FRAMES, 0, 4));
    ending.store->Add(0, 20, false, Data(TRACK_SPRITE_FRAMES, 0, 2));
    const struct {
        const char* name;
        const SeqTrack* track;
        float x, frame;
    } rows[] = {
        {"between two keyframes", &stretched, 5, 2.5f},
        {"past the last keyframe", &stretched, 12, 7},
        {"on a keyframe", &stretched, 10, 5},
        {"before the first keyframe", &stretched, -1, -1},
        {"no keyframes", &none, 3, -1},
        {"a last keyframe of length 0", &lone, 2, 5},
        {"only the next keyframe has data", &nextOnly, 5, 4},
        {"inside a keyframe ending at the end", &ending, 10, 2.5f},
        {"at the end", &ending, 20, -1},
    };
    for (const auto& r : rows) EXPECT_FLOAT_EQ(SpriteFramesTrack_GetFrameAt(r.track, r.x), r.frame) << r.name;
    // The same track and position give -1 above and 2 here, because KeyframeImageAt is told the
    // sequence's end and counts a keyframe that ends there as covering it. The two lookups are not
    // interchangeable at the last frame.
    EXPECT_FLOAT_EQ(SpriteFramesTrack_KeyframeImageAt(&ending, 20, 20), 2) << "drawing keeps the end rule";
}

// A node's textEffects do not share the outline default of a plain FontEffectParams: 0xFF000000
// against 0xFFFFFFFF. They also start disabled, so the other defaults matter once something
// enables them.
TEST(SequenceNodeTest, TextEffectsStartWithABlackOutlineFontsWithAWhiteOne)
{
    SequenceEvalNode node;
    EXPECT_EQ(node.textEffects.outlineColour, 0xFF000000u);
    EXPECT_FALSE(node.textEffects.enabled);
    EXPECT_EQ(node.textEffects.glowEnd, 32);
    EXPECT_EQ(FontEffectParams{}.outlineColour, 0xFFFFFFFFu);
}

// ---- The loop rule -------------------------------------------------------------------

TEST(SequenceLoopTest, TheThreeModes)
{
    const struct {
        int32_t mode;
        float length, head, direction;
        float newHead, newDirection;
        bool finished, wrapped;
    } rows[] = {
        {0, 30, 30, 1, 30, 1, true, true},      {0, 30, -1, -1, 0, -1, true, true},  {0, 30, -1, 1, 0, 1, false, false},
        {0, 30, 12, 1, 12, 1, false, false},    {1, 30, 30.25f, 1, 0.25f, 1, false, true},
        {1, 30, -0.25f, -1, 29.75f, -1, false, true}, {1, 30, 30, 1, 0, 1, false, true},
        {2, 10, 12, 1, 8, -1, false, true},     {2, 10, 21, -1, 1, 1, false, true},  {2, 10, -3, -1, 3, 1, false, true},
    };
    for (const auto& r : rows) {
        auto* s = new Sequence();
        s->loopmode = r.mode;
        s->length = r.length;
        float head = r.head, direction = r.direction;
        bool finished = false, wrapped = false;
        Sequence_ApplyLoopMode(s, &head, &direction, &finished, &wrapped);
        EXPECT_FLOAT_EQ(head, r.newHead) << "mode " << r.mode << " head " << r.head;
        EXPECT_EQ(direction, r.newDirection) << "mode " << r.mode << " head " << r.head;
        EXPECT_EQ(finished, r.finished) << "mode " << r.mode << " head " << r.head;
        EXPECT_EQ(wrapped, r.wrapped) << "mode " << r.mode << " head " << r.head;
        s->Release();
    }
}

// Heads far past the end (a huge speed, or a position a script set) have
// more passes than any integer holds: they still land inside the sequence.
TEST(SequenceLoopTest, HeadsFarOutLandInsideTheSequence)
{
    for (const int32_t mode : {1, 2}) {
        for (const float far : {3e19f, 1e30f, -1e30f, 3.4e38f}) {
            auto* s = new Sequence();
            s->loopmode = mode;
            s->length = 10;
            float head = far, direction = far > 0 ? 1.0f : -1.0f;
            bool finished = false, wrapped = false;
            Sequence_ApplyLoopMode(s, &head, &direction, &finished, &wrapped);
            EXPECT_GE(head, 0.0f) << "mode " << mode << " head " << far;
            EXPECT_LE(head, 10.0f) << "mode " << mode << " head " << far;
            EXPECT_TRUE(direction == 1.0f || direction == -1.0f) << "mode " << mode << " head " << far;
            EXPECT_TRUE(wrapped) << "mode " << mode << " head " << far;
            EXPECT_FALSE(finished) << "mode " << mode << " head " << far;
            s->Release();
        }
    }
}

// Upper, lower and mixed case reach the same id. 0 is the answer for an unknown name and for a
// null pointer, so callers can pass null and must treat 0 as not found.
TEST(SequenceParameterTest, NamesGiveIdsWhateverTheirCase)
{
    EXPECT_EQ(SeqParameter_IdOfName("position"), 14);
    EXPECT_EQ(SeqParameter_IdOfName("POSITION"), 14);
    EXPECT_EQ(SeqParameter_IdOfName("image_blend"), 10);
    EXPECT_EQ(SeqParameter_IdOfName("frame_size"), 20);
    EXPECT_EQ(SeqParameter_IdOfName("audioEffect_tremolo"), 45);
    EXPECT_EQ(SeqParameter_IdOfName("nothing"), 0);
    EXPECT_EQ(SeqParameter_IdOfName(nullptr), 0);
}

} // namespace
} // namespace sequence_model_test
