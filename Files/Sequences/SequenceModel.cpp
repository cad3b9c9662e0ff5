// Curves and their tessellation, keyframe stores and their queries, tracks
// with their links and sample rows, the parameter-id table and the matrix
// helpers of evaluation.
#include "Files/Sequences/SequenceModel.h"
#include "Files/GameData/GameData.h"
#include "Platform/Bytes.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <strings.h>

namespace {

// Clock of all changes. A cache whose refreshStamp equals it knows that nothing has changed
// anywhere since it last looked, and can skip scanning its points or keyframes.
int64_t s_changeCounter = 1;
// The next track id. The constructor only counts it up, so a number is not handed out again when
// its track goes.
int32_t s_trackCounter = 0;
// Holds bare pointers and owns nothing: the track constructor inserts and the destructor removes,
// which lets a stale id be recognised by a failed look-up.
EngineHashMap<SeqTrack> s_trackIds;
std::vector<std::shared_ptr<AnimCurve>> s_curves;   // by index; null: empty slot
// The number of filled slots, not the size of the table. AnimCurve_Create grows the table only
// when the two are equal, so whatever fills or empties a slot has to keep this in step.
int32_t s_curveCount = 0;

} // namespace

// Hands out the current number and steps past it, so no two calls return the same stamp: at 7 it
// returns 7 and leaves 8.
int64_t SeqChange_Take() { return s_changeCounter++; }

// ---- Curves -----------------------------------------------------------------------

namespace {

// Samples live in two parallel arrays. Adding to both in one place keeps them the same length,
// which the readers rely on when they test only sampleX.
void Append(AnimCurveChannel* c, float x, float y)
{
    c->sampleX.push_back(x);
    c->sampleY.push_back(y);
}

// Limits the count without changing the channel's own field. Zero and negative counts come back as
// they are, and both tessellators then produce just the closing sample.
int32_t Iterations(const AnimCurveChannel* c)
{
    // One line per tessellation: a channel is tessellated again only when
    // one of its points changed.
    if (c->iterations > kCurveMaxIterations) {
        DebugConsole.Output("Animation curve channel iterations %d tessellate as %d\n", c->iterations, kCurveMaxIterations);
        return kCurveMaxIterations;
    }
    return c->iterations;
}

void TessellateBezier(AnimCurveChannel* c)
{
    const size_t n = c->points.size();
    // A curve needs two ends. The sample arrays stay empty here, and AnimCurveChannel_Evaluate
    // then returns false.
    if (n < 2) {
        DebugConsole.Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
        return;
    }
    const int32_t iterations = Iterations(c);
    // Each span gets two samples per iteration, counted in 64 bits so that the doubling cannot
    // overflow. With 3 points and 4 iterations that is 8 per span, 17 in all with the closing one.
    const int64_t perSpan = iterations > 0 ? 2 * int64_t(iterations) : 0;
    c->sampleX.reserve(size_t(perSpan) * (n - 1) + 1);
    c->sampleY.reserve(size_t(perSpan) * (n - 1) + 1);
    const float step = perSpan > 0 ? 1.0f / float(perSpan) : 0.0f;
    for (size_t i = 0; i + 1 < n; ++i) {
        const CurvePoint& a = *c->points[i];
        const CurvePoint& b = *c->points[i + 1];
        const float p0x = a.posx, p0y = a.value;
        // Handles are offsets from their point, not positions: a point at 0.2 with an out handle
        // of 0.1 has its control point at 0.3.
        const float p1x = a.posx + a.outHandleX, p1y = a.value + a.outHandleY;
        const float p2x = b.posx + b.inHandleX, p2y = b.value + b.inHandleY;
        const float p3x = b.posx, p3y = b.value;
        // t runs from 0 up to but not including 1. The end of a span is the start of the next, so
        // including it would store that point twice.
        for (int64_t j = 0; j < perSpan; ++j) {
            const float t = float(j) * step, u = 1.0f - t;
            const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
            Append(c, w0 * p0x + w1 * p1x + w2 * p2x + w3 * p3x, w0 * p0y + w1 * p1y + w2 * p2y + w3 * p3y);
        }
    }
    // Closes the curve exactly on its last point, which the loops above never reach. Without
    // iterations this is the only sample, and the channel is constant.
    Append(c, c->points.back()->posx, c->points.back()->value);
}

struct WorkPoint {
    float x, y;
};
// Shared by the Catmull-Rom tessellations, so its contents hold only for the call that filled
// them.
std::vector<WorkPoint> s_catmullScratch;   // grows, never shrinks

// The value at t on the line through (t0, a) and (t1, b): for t0 = 0, t1 = 2, t = 0.5, a = 10 and
// b = 20 it is 12.5. A t outside the two extends the line. t0 and t1 must differ.
float Lerp(double ta, double tb, double t, float a, float b, double t0, double t1)
{
    (void)ta;
    (void)tb;
    return float(((t1 - t) * double(a) + (t - t0) * double(b)) / (t1 - t0));
}

void TessellateCatmullRom(AnimCurveChannel* c)
{
    const size_t n = c->points.size();
    if (n < 2) {
        DebugConsole.Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
        return;
    }
    float lo = 3.4028235e38f, hi = 1.1754944e-38f;
    for (const auto& p : c->points) {
        lo = std::min(lo, p->value);
        hi = std::max(hi, p->value);
    }
    // Never below 1, so a flat curve does not divide by zero. Values from 0 to 200 are scaled down
    // to 0..1, while values from 0 to 0.5 keep their scale.
    const float range = hi - lo > 1 ? hi - lo : 1.0f;
    // Two entries more than there are points: one before the first and one after the last, so that
    // the outer spans also find four points to work from.
    if (s_catmullScratch.size() < n + 2) s_catmullScratch.resize(n + 2);
    WorkPoint* w = s_catmullScratch.data();
    w[0] = {c->points[0]->posx, c->points[0]->value};
    for (size_t i = 0; i < n; ++i) w[i + 1] = {c->points[i]->posx, (c->points[i]->value - lo) * (1.0f / range)};
    w[n + 1] = {c->points[n - 1]->posx, c->points[n - 1]->value};
    const int32_t iterations = Iterations(c);
    if (iterations > 0) {
        c->sampleX.reserve(size_t(iterations) * (n - 1) + 1);
        c->sampleY.reserve(size_t(iterations) * (n - 1) + 1);
    }
    // The fourth root of the squared distance is the square root of the distance: points 0.25
    // apart give 0.5. Points that coincide give 0.1 instead of 0, because Lerp divides by the
    // difference of these parameters.
    auto interval = [](const WorkPoint& a, const WorkPoint& b) {
        float d2 = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
        if (d2 == 0) d2 = 0.0001f;
        return std::sqrt(std::sqrt(d2));
    };
    for (size_t s = 0; s + 1 < n; ++s) {
        const WorkPoint p0 = w[s], p1 = w[s + 1], p2 = w[s + 2], p3 = w[s + 3];
        const float t0 = 0, t1 = interval(p0, p1), t2 = t1 + interval(p1, p2), t3 = t2 + interval(p2, p3);
        float previousX = p1.x;
        for (int32_t j = 0; j < iterations; ++j) {
            // Only the middle span, from t1 to t2, is sampled; p0 and p3 merely bend it. The end
            // t2 is left to the next span or to the closing sample.
            const double t = double(t1) + double(j) * double(t2 - t1) / double(iterations);
            auto mix = [t](const WorkPoint& a, const WorkPoint& b, double ta, double tb) {
                return WorkPoint{Lerp(0, 0, t, a.x, b.x, ta, tb), Lerp(0, 0, t, a.y, b.y, ta, tb)};
            };
            // Three rounds of linear mixing: neighbouring points give a1 to a3, those give b1 and
            // b2, and those the result. At t = t1 each round comes down to p1, so the curve passes
            // through its points.
            const WorkPoint a1 = mix(p0, p1, t0, t1), a2 = mix(p1, p2, t1, t2), a3 = mix(p2, p3, t2, t3);
            const WorkPoint b1 = mix(a1, a2, t0, t2), b2 = mix(a2, a3, t1, t3);
            const WorkPoint cc = mix(b1, b2, t1, t2);
            float x = cc.x;
            // The spline can swing back or overshoot in x. Holding x between the previous sample
            // and the end of the span keeps sampleX in order, which the binary search in
            // AnimCurveChannel_Evaluate needs.
            if (x < previousX) x = previousX;
            if (x > p2.x) x = p2.x;
            previousX = x;
            // Takes the value back from the scaled range to the channel's own units.
            Append(c, x, cc.y * range + lo);
        }
    }
    Append(c, c->points.back()->posx, c->points.back()->value);
}

} // namespace

// The old samples go first, so a curve that cannot be tessellated ends up empty instead of keeping
// an outdated shape. Stamps are left alone; AnimCurveChannel_Update sets the channel's afterwards.
void AnimCurveChannel_Tessellate(AnimCurveChannel* c)
{
    c->sampleX.clear();
    c->sampleY.clear();
    switch (c->type) {
    case CURVE_BEZIER: TessellateBezier(c); break;
    case CURVE_CATMULL_ROM: TessellateCatmullRom(c); break;
    default:
        // Other types use the points themselves as samples, and the evaluation joins them with
        // straight lines.
        for (const auto& p : c->points) Append(c, p->posx, p->value);
        break;
    }
}

bool AnimCurveChannel_NeedsRebuild(AnimCurveChannel* c)
{
    // Tested before the stamps, since a channel with no samples may never have been tessellated,
    // whatever its stamps say.
    if (c->sampleX.empty()) return true;
    // The points are scanned at most once per counter value. A channel found unchanged stays on
    // this quick path until something, anywhere, takes a new stamp.
    if (c->refreshStamp == s_changeCounter) return false;
    c->refreshStamp = s_changeCounter;
    for (const auto& p : c->points)
        if (p && p->ChangedSince(c->changeStamp)) return true;
    return false;
}

// The channel's stamp is taken from the counter and the counter advanced, so
// that a point changed afterwards always carries a newer stamp.
void AnimCurveChannel_Update(AnimCurveChannel* c)
{
    if (!AnimCurveChannel_NeedsRebuild(c)) return;
    AnimCurveChannel_Tessellate(c);
    c->changeStamp = SeqChange_Take();
}

bool AnimCurveChannel_Evaluate(AnimCurveChannel* c, float x, float* value)
{
    AnimCurveChannel_Update(c);
    const int32_t n = int32_t(c->sampleX.size());
    // A single sample has no neighbour to blend with, so its value holds for any x.
    if (n == 1) {
        *value = c->sampleY[0];
        return true;
    }
    if (n < 2) return false;
    x = std::clamp(x, 0.0f, 1.0f);
    // Narrows down to the last sample not above x. With samples at 0, 0.25, 0.5 and 1 and x = 0.6,
    // low ends at 2, and the blend below is (0.6 - 0.5) / 0.5 = 0.2 of the way to the last sample.
    int32_t low = 0, high = n - 1, middle = (low + high) / 2;
    while (low != middle) {
        if (!(x < c->sampleX[size_t(middle)])) low = middle;
        else high = middle;
        middle = (low + high) / 2;
    }
    // Keeps k + 1 inside the arrays. An x equal to the last sample's uses the final pair with a g
    // of 1.
    const int32_t k = std::min(low, n - 2);
    const float x0 = c->sampleX[size_t(k)], x1 = c->sampleX[size_t(k + 1)];
    // Two samples at the same x mark a jump. The earlier value is taken, because the division
    // below would have a width of zero.
    if (x0 == x1) {
        *value = c->sampleY[size_t(k)];
        return true;
    }
    const float g = (x - x0) / (x1 - x0);
    *value = c->sampleY[size_t(k)] + g * (c->sampleY[size_t(k + 1)] - c->sampleY[size_t(k)]);
    return true;
}

// The size of the table with its empty slots, which makes it the upper bound for an index and not
// the number of curves.
int32_t AnimCurves_Count() { return int32_t(s_curves.size()); }

// The pointer is borrowed from the table, so it stays valid only as long as the table or another
// owner holds the curve. Code that keeps a curve takes the shared form.
AnimCurve* AnimCurve_Get(int32_t index) { return AnimCurve_GetShared(index).get(); }

std::shared_ptr<AnimCurve> AnimCurve_GetShared(int32_t index)
{
    // An index outside the table gives null just as an empty slot does, so callers may pass -1 for
    // "no curve".
    return index >= 0 && size_t(index) < s_curves.size() ? s_curves[size_t(index)] : nullptr;
}

std::shared_ptr<AnimCurve> AnimCurve_Create()
{
    // Grows only when every slot is filled, doubling from 1 to 2, 4 and so on. With 4 of 4 filled
    // the table becomes 8 long and the new curve takes slot 4; otherwise the lowest empty slot is
    // used again.
    if (s_curveCount == int32_t(s_curves.size())) s_curves.resize(s_curves.empty() ? 1 : s_curves.size() * 2);
    for (size_t i = 0; i < s_curves.size(); ++i) {
        if (s_curves[i]) continue;
        auto curve = std::make_shared<AnimCurve>();
        curve->index = int32_t(i);
        s_curves[i] = curve;
        ++s_curveCount;
        return curve;
    }
    return nullptr;
}

// The caller needs a shared pointer of its own, because the table's is dropped before the index is
// written. False means the curve was not the one in its slot, and nothing changed.
bool AnimCurve_Unregister(AnimCurve* curve)
{
    if (!curve || curve->index < 0 || AnimCurve_Get(curve->index) != curve) return false;
    s_curves[size_t(curve->index)] = nullptr;
    --s_curveCount;
    curve->index = -1;
    return true;
}

void AnimCurves_FreeAll()
{
    // Curves can outlive the table through other owners. Without an index they no longer claim a
    // slot that a later load may fill.
    for (auto& c : s_curves)
        if (c) c->index = -1;
    s_curves.clear();
    s_curveCount = 0;
}

namespace {

// Six floats of four bytes each: the position, the value and the x and y of both handles.
constexpr uint64_t kPointBytes = 24;

// A curve's channels at the cursor, every count checked against the file.
bool ReadChannels(AnimCurve* curve, const uint8_t* image, uint64_t size, uint64_t* at, uint64_t* failAt, std::string* why)
{
    auto fail = [&](uint64_t where, const char* text) {
        *failAt = where;
        *why = text;
        return false;
    };
    // The first comparison has to come before the subtraction, which is unsigned and would wrap
    // for a cursor past the end.
    if (*at > size || size - *at < 4) return fail(*at, "the channel count lies outside the file");
    const int32_t channels = RdS32(image + *at);
    // Each channel takes at least 16 bytes, so the remaining bytes bound the count before anything
    // is reserved. With 100 bytes left, 4 go to the count and at most 6 channels can follow.
    // Dividing avoids a product that could overflow.
    if (channels < 0 || uint64_t(channels) > (size - *at - 4) / 16) return fail(*at, "the channel count does not fit in the file");
    *at += 4;
    curve->channels.reserve(size_t(channels));
    for (int32_t c = 0; c < channels; ++c) {
        // Needed for each channel in turn: the count test above allowed for the fixed 16 bytes
        // only, and the points of earlier channels have moved the cursor on since.
        if (size - *at < 16) return fail(*at, "a curve channel lies outside the file");
        auto channel = std::make_shared<AnimCurveChannel>();
        const uint32_t nameAt = Rd32(image + *at);
        // A name offset of 0 means the channel has no name. Its string stays empty, and look-ups
        // by name pass over it.
        if (nameAt) {
            const char* name = GameFile_String(nameAt);
            if (!name) return fail(*at, "a curve channel's name lies outside the file");
            channel->name = name;
        }
        channel->type = RdS32(image + *at + 4);
        channel->iterations = RdS32(image + *at + 8);
        const int32_t points = RdS32(image + *at + 12);
        if (points < 0 || uint64_t(points) > (size - *at - 16) / kPointBytes)
            return fail(*at + 12, "the point count does not fit in the file");
        *at += 16;
        channel->points.reserve(size_t(points));
        // The point count was checked against the bytes left, so the loop reads without a test of
        // its own.
        for (int32_t p = 0; p < points; ++p) {
            auto point = std::make_shared<CurvePoint>();
            const uint8_t* q = image + *at;
            point->posx = RdF32(q);
            point->value = RdF32(q + 4);
            point->inHandleX = RdF32(q + 8);
            point->inHandleY = RdF32(q + 12);
            point->outHandleX = RdF32(q + 16);
            point->outHandleY = RdF32(q + 20);
            channel->points.push_back(std::move(point));
            *at += kPointBytes;
        }
        channel->MarkChanged();
        curve->channels.push_back(std::move(channel));
    }
    curve->MarkChanged();
    return true;
}

bool LoadCurves(const uint8_t* body, uint32_t length, uint8_t* image, size_t size)
{
    const uint64_t chunkAt = uint64_t(body - image);
    s_curves.clear();
    s_curveCount = 0;
    // A body of the unused word alone holds no curves.
    if (length == 4) return true;
    // Has to precede the count test, where length - 8 would wrap for a shorter body.
    if (length < 8) return GameFile_Fail("ACRV", chunkAt, "a body of %u bytes holds no curve count", length);
    const int32_t count = RdS32(body + 4);
    if (count < 0 || uint64_t(count) * 4 > length - 8)
        return GameFile_Fail("ACRV", chunkAt + 4, "%d curve offsets do not fit in a body of %u bytes", count, length);
    s_curves.assign(size_t(count), nullptr);
    s_curveCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t at = Rd32(body + 8 + 4ull * uint64_t(i));
        // An offset of 0 leaves the slot empty but uses up its index, so the curves after it keep
        // their numbers.
        if (at == 0) continue;
        // The 8 bytes are the name offset and a word that is not read; the channel count follows
        // them.
        if (!GameFile_InImage(at, 8)) return GameFile_Fail("ACRV", chunkAt + 8 + 4ull * uint64_t(i), "curve %d at 0x%x lies outside the file", i, at);
        auto curve = std::make_shared<AnimCurve>();
        const uint32_t nameAt = Rd32(image + at);
        if (nameAt) {
            const char* name = GameFile_String(nameAt);
            if (!name) return GameFile_Fail("ACRV", at, "the name of curve %d lies outside the file", i);
            curve->name = name;
        }
        uint64_t cursor = uint64_t(at) + 8, failAt = 0;
        std::string why;
        if (!ReadChannels(curve.get(), image, size, &cursor, &failAt, &why)) return GameFile_Fail("ACRV", failAt, "curve %d: %s", i, why.c_str());
        curve->index = i;
        // This mark is what makes animcurve_destroy refuse the curve.
        curve->fromGameFile = true;
        s_curves[size_t(i)] = std::move(curve);
        ++s_curveCount;
    }
    return true;
}

} // namespace

bool AnimCurve_LoadEmbedded(const uint8_t* image, uint64_t size, uint64_t* at, bool registered, std::shared_ptr<AnimCurve>* out,
                            uint64_t* failAt, std::string* why)
{
    // Bounds are tested first, since four bytes are skipped before the channel list starts. On
    // success the cursor stands just behind the curve, so the caller can read on from there.
    if (*at > size || size - *at < 4) {
        *failAt = *at;
        *why = "an embedded curve lies outside the file";
        return false;
    }
    *at += 4;
    auto curve = std::make_shared<AnimCurve>();
    if (!ReadChannels(curve.get(), image, size, at, failAt, why)) return false;
    if (registered) {
        // Reached only after the channels were read, so a failed read takes no slot.
        // AnimCurve_Create supplies a blank curve to claim one, and the curve just read replaces
        // it. The filled count already includes the slot and must not be raised again.
        std::shared_ptr<AnimCurve> slot = AnimCurve_Create();
        if (slot) {
            curve->index = slot->index;
            s_curves[size_t(slot->index)] = curve;
        }
    }
    *out = std::move(curve);
    return true;
}

bool AnimCurves_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t size)
{
    if (LoadCurves(body, length, image, size)) return true;
    // A load can fail after some slots are filled. Clearing the table here means that no
    // half-loaded set is left.
    AnimCurves_FreeAll();
    return false;
}

void AnimCurves_RegisterChunkReader() { GameData_SetChunkReader("ACRV", {AnimCurves_Load, AnimCurves_FreeAll}); }

// ---- Keyframe data, keyframes, stores ---------------------------------------------------

SeqKeyData::~SeqKeyData() { ValueFree(&method); }

AnimCurve* SeqKeyData::Curve() const
{
    // The embedded curve wins over the index. When the flag is set but no curve is attached, the
    // index is tried, and the result can be null, which BuildRow checks.
    if (curveEmbedded && embeddedCurve) return embeddedCurve.get();
    return AnimCurve_Get(curveIndex);
}

std::shared_ptr<SeqKeyData> SeqKeyData_Create(int32_t kind)
{
    auto d = std::make_shared<SeqKeyData>();
    d->kind = kind;
    if (kind == TRACK_SPRITE_FRAMES) d->index = 0;
    return d;
}

// The map holds bare pointers to data that the owned list keeps alive, so the map is emptied
// before the list. It is initialised again to be ready for SetChannel.
void SeqKeyframe::ClearChannels()
{
    channels.Free();
    channels.Init(1);
    owned.clear();
}

// The map finds data by channel number and the owned list keeps it alive, so both have to change
// together. The data must not be null.
void SeqKeyframe::SetChannel(std::shared_ptr<SeqKeyData> data)
{
    SeqKeyData* d = data.get();
    // Looked up before the insertion replaces the entry. Afterwards the old pointer could no
    // longer be found, and its data would stay in the owned list.
    SeqKeyData* old = channels.Find(d->channel);
    channels.Insert(d->channel, d);
    if (old)
        owned.erase(std::remove_if(owned.begin(), owned.end(), [old](const auto& p) { return p.get() == old; }), owned.end());
    owned.push_back(std::move(data));
}

bool SeqKeyframeStore::Add(float position, float length, bool stretch, std::vector<std::unique_ptr<SeqKeyData>> data)
{
    // No head position ever reaches a keyframe at no position (NaN).
    if (std::isnan(position)) return false;
    // Two keyframes never share a position through this call. The data passed in is released when
    // the call returns false.
    for (const auto& k : keys)
        if (k->frame == position) return false;
    // Finds the first keyframe after the position, which keeps the list sorted for the binary
    // searches: with keyframes at 0, 10 and 20, a new one at 15 goes in at index 2.
    size_t at = 0;
    while (at < keys.size() && !(keys[at]->frame > position)) ++at;
    auto key = std::make_shared<SeqKeyframe>();
    key->frame = position;
    key->length = length;
    key->stretch = stretch;
    for (auto& d : data) key->SetChannel(std::move(d));
    key->MarkChanged();
    keys.insert(keys.begin() + ptrdiff_t(at), std::move(key));
    MarkChanged();
    return true;
}

namespace {

// How far a keyframe reaches. A stretched one runs to the next keyframe, so with keyframes at 0
// and 30 the first has 30; a stretched last one has no end. Others use their own length.
float Extent(const SeqKeyframeStore& s, int32_t i)
{
    const SeqKeyframe* k = s.keys[size_t(i)].get();
    if (!k->stretch) return k->length;
    if (i + 1 < s.Count()) return s.keys[size_t(i) + 1]->frame - k->frame;
    return FLT_MAX;
}

// The start belongs to the keyframe and the end does not: one at 10 with length 5 covers 10 up to
// just below 15. A length of 0 covers nothing.
bool Covers(const SeqKeyframeStore& s, int32_t i, float x)
{
    const SeqKeyframe* k = s.keys[size_t(i)].get();
    return k->frame <= x && x < k->frame + Extent(s, i);
}

} // namespace

// A binary search over the sorted keyframes that stops early when the middle one covers x. The
// result is -1 in a gap between keyframes as well as before the first.
int32_t SeqKeyframeStore::FindIndexAt(float x, float endPosition) const
{
    const int32_t n = Count();
    if (n == 0) return -1;
    int32_t lo = 0, hi = n, mid = n / 2;
    while (mid != lo) {
        if (Covers(*this, mid, x)) return mid;
        const float p = keys[size_t(mid)]->frame;
        if (p <= x || std::isnan(p) || std::isnan(x)) lo = mid;
        else hi = mid;
        mid = (lo + hi) / 2;
    }
    if (Covers(*this, mid, x)) return mid;
    // The end position of a sequence still belongs to a last keyframe that finishes exactly there:
    // one at 50 with length 10 answers for x = 60 in a sequence 60 long, although Covers excludes
    // it.
    if (mid == n - 1 && x == endPosition && keys[size_t(mid)]->frame + Extent(*this, mid) == endPosition) return mid;
    return -1;
}

// A stretched keyframe's length stops one frame short of the next: keyframes at 10 and 20 give 9,
// where Extent gives 10. The last one is measured to endPosition instead. A bad index gives 0.
float SeqKeyframeStore::GetKeyframeLength(int32_t index, float endPosition) const
{
    if (index < 0 || index >= Count()) return 0;
    const SeqKeyframe* k = keys[size_t(index)].get();
    if (!k->stretch) return k->length;
    const float next = index + 1 < Count() ? keys[size_t(index) + 1]->frame : endPosition;
    return next - k->frame - 1;
}

bool SeqKeyframeStore::GetRange(float from, float to, int32_t* outA, int32_t* outB, float direction, bool atEnds, float endPosition) const
{
    const int32_t n = Count();
    if (n == 0) return false;
    const float lo = std::min(from, to), hi = std::max(from, to);
    bool lowInclusive, highInclusive;
    // The end a step leaves from is included and the one it arrives at is not. Two forward steps 0
    // to 5 and 5 to 10 therefore meet a keyframe at 5 once. With atEnds the arrival end counts too
    // when it is the edge of the sequence, as no later step would start there.
    if (direction > 0) {
        lowInclusive = true;
        highInclusive = atEnds && hi == endPosition;
    } else {
        highInclusive = true;
        lowInclusive = atEnds && lo == 0;
    }
    const float firstPos = keys[0]->frame;
    // The keyframes are sorted, so when the first one starts beyond the range, none can lie in it.
    if (!(firstPos < hi || (highInclusive && firstPos <= hi))) return false;
    const SeqKeyframe* last = keys[size_t(n) - 1].get();
    // Likewise nothing is met when the last keyframe has ended before the range begins. A
    // stretched last one has no end and skips this test.
    if (!last->stretch) {
        const float end = last->frame + last->length;
        if (end < lo || (end == lo && !lowInclusive)) return false;
    }
    // Gives the last keyframe that starts within the limit, or 0 when none does. That 0 is right
    // for the lower limit, where the first keyframe is then the first candidate.
    auto search = [&](float x, bool inclusive) {
        int32_t l = 0, h = n, mid = n / 2;
        auto ok = [&](int32_t i) { return inclusive ? keys[size_t(i)]->frame <= x : keys[size_t(i)]->frame < x; };
        while (mid != l) {
            if (ok(mid)) l = mid;
            else h = mid;
            mid = (l + h) / 2;
        }
        return l;
    };
    int32_t first = search(lo, true);
    {
        const SeqKeyframe* k = keys[size_t(first)].get();
        const float end = k->frame + k->length;
        // The keyframe found may have ended before the range starts: one at 10 with length 5 is
        // over at 15 and does not count for 20 to 30, so the next one leads.
        if (end < lo || (end == lo && !lowInclusive)) ++first;
    }
    const int32_t lastIndex = search(hi, highInclusive);
    if (lastIndex < first) return false;
    // The two indexes follow the direction of travel, so going from outA to outB visits the
    // keyframes in the order the head meets them, downwards when it moves back.
    if (from <= to) {
        *outA = first;
        *outB = lastIndex;
    } else {
        *outA = lastIndex;
        *outB = first;
    }
    return true;
}

bool SeqKeyframeStore::GetCrossed(int32_t loopMode, float stepReciprocal, float length, float from, float to, float direction,
                                  int32_t first[2], int32_t last[2], bool atEnds, bool forceSplit) const
{
    // A step is split into at most two ranges, one before and one after a wrap or turn. GetRange
    // leaves its outputs alone when it finds nothing, so -1 marks an unused part.
    first[0] = first[1] = last[0] = last[1] = -1;
    bool any = false;
    auto range = [&](int r, float a, float b, float d, bool ends, float end) {
        if (GetRange(a, b, &first[r], &last[r], d, ends, end)) any = true;
    };
    switch (loopMode) {
    case 0: range(0, from, to, direction, atEnds, length); break;
    case 1:
        if (direction > 0) {
            // When playing forward, a head that ends up behind its start has wrapped: from 50 to 5
            // in a length of 60 becomes 50 to 60 and then 0 to 5. forceSplit asks for the two
            // parts even where the positions look like a plain step.
            if (!forceSplit && from <= to) range(0, from, to, direction, atEnds, length);
            else {
                // A head already standing on the end has no distance left before the wrap, so with
                // atEnds that part is skipped and only the part after it remains.
                if (!(atEnds && from == length)) range(0, from, length, direction, atEnds, length);
                range(1, 0, to, direction, atEnds, length);
            }
        } else {
            if (!forceSplit && to <= from) range(0, from, to, direction, atEnds, length);
            else {
                if (!(atEnds && from == 0)) range(0, from, 0, direction, atEnds, length);
                range(1, length, to, direction, atEnds, length);
            }
        }
        break;
    case 2: {
        const float step = stepReciprocal > 0 ? 1.0f / stepReciprocal : 0.0f;
        // A move clearly shorter than a step reveals a turn even when its positions are in order.
        // With a step of 1, going from 0.3 to 0.7 covers only 0.4: the head went down to 0 and
        // came back up. The 0.99 leaves room for rounding.
        const float threshold = step * 0.99f;
        if (direction > 0) {
            if (!forceSplit && from <= to && to - from >= threshold) range(0, from, to, direction, false, -1.0f);
            else {
                // The direction given is the one after the turn, so the part before it is searched
                // with the opposite sign.
                if (!(atEnds && from <= 0)) range(0, from, 0, -direction, false, -1.0f);
                range(1, 0, to, direction, atEnds, length);
            }
        } else {
            if (!forceSplit && to <= from && from - to >= threshold) range(0, from, to, direction, false, -1.0f);
            else {
                if (!(atEnds && from >= length)) range(0, from, length, -direction, false, -1.0f);
                range(1, length, to, direction, atEnds, length);
            }
        }
        break;
    }
    default: return false;
    }
    return any;
}

// Carries the newest stamps upward, from data to keyframe to store. Data stamped 12 in a keyframe
// of 9 and a store of 10 raises both to 12, after which the store's stamp alone tells whether
// anything in it changed.
void SeqKeyframeStore::Refresh()
{
    const int64_t s = changeStamp;
    for (const auto& k : keys) {
        for (const auto& d : k->owned)
            if (d->changeStamp > k->changeStamp) k->changeStamp = d->changeStamp;
        if (k->ChangedSince(s)) changeStamp = std::max(changeStamp, k->changeStamp);
    }
}

bool SeqKeyframeStore::StoreChangedSince(int64_t stamp)
{
    // The keyframes are walked at most once per counter value, however many rows or tracks ask.
    if (refreshStamp < s_changeCounter) {
        Refresh();
        refreshStamp = s_changeCounter;
    }
    return ChangedSince(stamp);
}

// ---- Tracks -------------------------------------------------------------------------

bool SeqTrackType_HasKeyframes(int32_t type)
{
    switch (type) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 13: case 14: case 17: case 18: case 19: return true;
    default: return false;
    }
}


SeqTrack::SeqTrack(int32_t t) : type(t)
{
    id = s_trackCounter;
    s_trackCounter = s_trackCounter + 1;
    // The table keeps a bare pointer, so the entry must be gone before the track's memory is; the
    // destructor sees to that.
    s_trackIds.Insert(id, this);
    if (SeqTrackType_HasKeyframes(t)) store = std::make_unique<SeqKeyframeStore>(t);
}

namespace {

// Accepts null, and objects that are not rooted, so callers need not track whether there is
// something to undo.
void Unroot(CScriptObject* object)
{
    if (object && GCRoots_Contains(object)) GCRoots_Remove(object);
}

} // namespace

// Keeps the object alive as a garbage-collection root while the track refers to it, letting go of
// the one it replaces; null just clears the slot. The destructor unroots effectBus and effect
// only, so the slot has to be one of those.
void SeqTrack::HoldAudio(CScriptObject** slot, CScriptObject* object)
{
    if (*slot == object) return;
    Unroot(*slot);
    *slot = object;
    if (object) GCRoots_Add(object);
}

SeqTrack::~SeqTrack()
{
    Unroot(effectBus);
    Unroot(effect);
    // Children are shared and can outlive this track, so their pointer back is cleared, but only
    // where it still means this track.
    for (const auto& c : children)
        if (c->parent == this) c->parent = nullptr;
    // The entry is removed only when it leads to this track, since the id may meanwhile stand for
    // another.
    if (s_trackIds.Find(id) == this) s_trackIds.Remove(id);
    // Gives back the table slots of curves that belong to the track. The track's own shared
    // pointers keep each curve alive while its index is reset.
    for (const auto& c : curves)
        if (c && c->index >= 0 && AnimCurve_Get(c->index) == c.get()) {
            s_curves[size_t(c->index)] = nullptr;
            --s_curveCount;
            c->index = -1;
        }
}

SeqTrack* SeqTrack_FindById(int32_t id) { return s_trackIds.Find(id); }

SeqTrack* SeqTrack::GetLinkedParent()
{
    if (!hasLink) return nullptr;
    // The cached pointer is only compared, not followed, until the id table confirms it. A linked
    // track that was destroyed is gone from the table, and the next line then looks the id up
    // afresh.
    if (linkCache && SeqTrack_FindById(linkId) == linkCache) return linkCache;
    linkCache = SeqTrack_FindById(linkId);
    return linkCache;
}

// Follows the links to the track whose keyframes are really used and returns its store, null when
// it has none. The comparison with this catches a loop back to the start; one further along the
// chain is stopped by the limit of 256 steps.
SeqKeyframeStore* SeqTrack::GetRoot()
{
    SeqTrack* t = this;
    // A chain that comes back on itself ends where it would repeat.
    for (int guard = 0; guard < 256; ++guard) {
        SeqTrack* next = t->GetLinkedParent();
        if (!next || next == this) break;
        t = next;
    }
    return t->store.get();
}

// Turns the keyframes into one list of samples for channel r, with x in frames. The keyframes come
// from the root of the links, so a linked track builds its own rows from another track's store.
// The row counts as built even when it ends up empty.
void SeqTrack::BuildRow(int32_t r, float end)
{
    if (r >= int32_t(rows.size())) rows.resize(size_t(r) + 1);
    Row& row = rows[size_t(r)];
    row.built = true;
    row.x.clear();
    row.y.clear();
    const bool colour = type == TRACK_COLOUR;
    // One frame past the end, where the last stretched keyframe stops.
    const float E = end + 1;
    SeqKeyframeStore* s = GetRoot();
    if (!s) return;
    for (int32_t k = 0; k < s->Count(); ++k) {
        const SeqKeyframe* key = s->keys[size_t(k)].get();
        const float P = key->frame, L = key->length;
        const bool S = key->stretch;
        SeqKeyData* d = key->channels.Find(r);
        const bool own = d != nullptr;
        // A channel without data of its own falls back on the keyframe's first one. That serves
        // colours, whose single word holds all four rows, and curves, where r picks the curve's
        // channel.
        if (!d) d = key->FirstChannel();
        if (!d) continue;
        // Another kind of data in a keyframe is no data.
        const int32_t wantKind = colour ? TRACK_COLOUR : type;
        if (d->kind != wantKind) continue;
        // Any other constant belongs to its own channel only: a value set for x must not turn up
        // as the value of y.
        if (!own && !colour && d->IsConstant()) continue;
        const SeqKeyframe* next = k + 1 < s->Count() ? s->keys[size_t(k) + 1].get() : nullptr;
        if (d->IsConstant()) {
            float v;
            if (colour) {
                // Row 0 reads the top byte and rows 1 to 3 the low bytes upwards, at shifts 0, 8
                // and 16. EvaluateColour puts them back in the same order. In 0x80FF0000 row 0 is
                // 128 / 255 and row 3 is 1.
                const int shift = r == 0 ? 24 : (r - 1) * 8;
                v = float((d->colour >> shift) & 0xFF) / 255.0f;
            } else {
                v = d->value;
            }
            row.x.push_back(P);
            row.y.push_back(v);
            if (!S) {
                // A second sample with the same value holds the constant for the keyframe's
                // length. At 10 with length 5 it stands at 15, for a colour at 14, its last frame.
                // A length of 1 or less needs no second sample.
                if (L > 1) {
                    row.x.push_back(colour ? P + L - 1 : P + L);
                    row.y.push_back(v);
                }
            } else if (!next) {
                if (E - P > 1) {
                    row.x.push_back(E);
                    row.y.push_back(v);
                }
            } else if (colour ? P + 1 < next->frame : next->frame > P + 1) {
                // The hold ends at the next keyframe, for colours one frame earlier: between 10
                // and 20 it ends at 20, or at 19. Without this sample, interpolation would ramp
                // across the whole gap instead of holding.
                row.x.push_back(colour ? next->frame - 1 : next->frame);
                row.y.push_back(v);
            }
            continue;
        }
        float w = std::trunc(L);
        if (S) {
            if (!next) {
                if (!(E > 0)) continue;
                // A stretched curve is spread over the frames up to its end, in whole frames; the
                // same is done below up to the next keyframe.
                w = std::trunc(E - P);
            } else if (next->frame > P) {
                w = std::trunc(next->frame - P);
            }
        }
        AnimCurve* curve = d->Curve();
        if (!curve) {
            DebugConsole.Output("Could not find anim curve.\n");
            continue;
        }
        if (curve->channels.empty()) continue;
        // A curve with fewer channels than the track has rows uses its last channel for the rest,
        // so a single channel drives both x and y.
        AnimCurveChannel* ch = curve->channels[std::min(size_t(r), curve->channels.size() - 1)].get();
        if (!ch) continue;
        // The points may have changed since the last evaluation, and the samples are read directly
        // below, so they have to be brought up to date here.
        AnimCurveChannel_Update(ch);
        const float yScale = colour ? 1.0f / 255.0f : 1.0f;
        for (size_t i = 0; i < ch->sampleX.size(); ++i) {
            // Curve positions run from 0 to 1 and are spread over the keyframe: with w = 20 and P
            // = 10, a sample at 0.25 lands on frame 15.
            row.x.push_back(w * ch->sampleX[i] + P);
            row.y.push_back(yScale * ch->sampleY[i]);
        }
    }
}

namespace {

// PrepareRow past its quick test: the store is asked whether it changed
// (once per counter value) and the rows are built again when it did.
[[gnu::noinline]] void RefreshRows(SeqTrack* t, int32_t r, float end)
{
    bool rebuild = r >= int32_t(t->rows.size()) || !t->rows[size_t(r)].built;
    SeqKeyframeStore* s = t->GetRoot();
    if (!rebuild) {
        // Noted whether or not the store has changed, so that later reads at the same counter
        // value pass the quick test in ReadyRow.
        t->refreshStamp = s_changeCounter;
        rebuild = s && s->StoreChangedSince(t->rowStamp);
    }
    if (rebuild) {
        const int32_t count = std::max(int32_t(t->rows.size()), r + 1);
        // All rows built so far are built again together, because they share one rowStamp: redoing
        // only r would leave the others outdated but apparently current. Rows nobody asked for
        // stay unbuilt.
        for (int32_t i = 0; i < count; ++i)
            if (i >= int32_t(t->rows.size()) || t->rows[size_t(i)].built || i == r) t->BuildRow(i, end);
        if (s) t->rowStamp = std::max(t->rowStamp, s->changeStamp);
        t->rowStamp = std::max(t->rowStamp, t->changeStamp);
    }
}

// A built row stays right while nothing anywhere changed since the rows
// were last looked at; otherwise it is brought up to date. False for a
// negative row.
[[gnu::always_inline]] inline bool ReadyRow(SeqTrack* t, int32_t r, float end)
{
    if (r < 0) return false;
    if (!(r < int32_t(t->rows.size()) && t->rows[size_t(r)].built && t->refreshStamp == s_changeCounter)) RefreshRows(t, r, end);
    return true;
}

} // namespace

bool SeqTrack::PrepareRow(int32_t r, float end) { return ReadyRow(this, r, end); }

namespace {

// The last sample of the row whose x is not above p (0 before the first).
int32_t RowSampleAt(const SeqTrack::Row& row, float p)
{
    // The row must hold at least one sample. When several share an x, the last one wins: for 10,
    // 20, 20, 30 and p = 20 the answer is 2, so a value that jumps at 20 already has its new level
    // there.
    const int32_t n = int32_t(row.x.size());
    int32_t low = 0, high = n, middle = n / 2;
    while (low != middle) {
        if (!(p < row.x[size_t(middle)])) low = middle;
        else high = middle;
        middle = (low + high) / 2;
    }
    return middle;
}

} // namespace

// Differs from Sample in front of the first sample, where the default value stands instead of that
// sample's. False leaves the value untouched.
bool SeqTrack::SampleEffect(int32_t r, float p, float end, float defaultValue, bool integer, float* value)
{
    if (!value || !PrepareRow(r, end)) return false;
    const Row& row = rows[size_t(r)];
    const int32_t n = int32_t(row.x.size());
    if (n <= 0) return false;
    if (p > row.x[size_t(n) - 1]) {
        *value = row.y[size_t(n) - 1];
        return true;
    }
    const bool before = p < row.x[0];
    const int32_t k = before ? 0 : RowSampleAt(row, p);
    if (interpolation != 0 && k + 1 < n) {
        // Before the first sample the ramp starts from the default at 0.
        const float ax = before ? 0.0f : row.x[size_t(k)], ay = before ? defaultValue : row.y[size_t(k)];
        const float bx = before ? row.x[0] : row.x[size_t(k) + 1], by = before ? row.y[0] : row.y[size_t(k) + 1];
        // Row 0 steps from sample to sample whatever the interpolation. For the other rows the
        // width test also keeps the division below from a zero.
        if (r == 0 || !(bx - ax > 0)) {
            *value = ay;
            return true;
        }
        // With a default of 2 and a first sample of 4 at frame 10, p = 5 gives g = 0.5 and a value
        // of 3.
        const float g = (p - ax) / (bx - ax);
        float v = (1 - g) * ay + g * by;
        // Rounds down, not towards zero: -0.5 becomes -1.
        if (integer) v = std::floor(v);
        *value = v;
        return true;
    }
    *value = before ? defaultValue : row.y[size_t(k)];
    return true;
}

namespace {

// Sample's body, for the track's own readers to take in place.
[[gnu::always_inline]] inline bool SampleRow(SeqTrack* t, int32_t r, float p, float end, float* value)
{
    if (!ReadyRow(t, r, end)) return false;
    const SeqTrack::Row& row = t->rows[size_t(r)];
    const int32_t n = int32_t(row.x.size());
    if (n <= 0) return false;
    // Outside the samples the nearest one holds, here and after the last below, so a value never
    // runs on past its keyframes.
    if (p < row.x[0]) {
        *value = row.y[0];
        return true;
    }
    if (p > row.x[size_t(n) - 1]) {
        *value = row.y[size_t(n) - 1];
        return true;
    }
    const int32_t k = RowSampleAt(row, p);
    if (t->interpolation != 0 && k + 1 < n) {
        const float width = row.x[size_t(k) + 1] - row.x[size_t(k)];
        // Samples at the same x give a width of 0; a g of 0 then takes the earlier value instead
        // of dividing by it.
        const float g = width > 0 ? (p - row.x[size_t(k)]) / width : 0.0f;
        *value = (1 - g) * row.y[size_t(k)] + g * row.y[size_t(k) + 1];
    } else {
        *value = row.y[size_t(k)];
    }
    return true;
}

} // namespace

bool SeqTrack::Sample(int32_t r, float p, float end, float* value) { return SampleRow(this, r, p, end, value); }

// A disabled track or one without keyframes returns false and leaves the value alone, so a caller
// can keep its own default.
bool SeqTrack::EvaluateReal(int32_t row, float position, float end, float* value)
{
    SeqKeyframeStore* s = store.get();
    if (disabled || !s || s->Count() == 0) return false;
    return SampleRow(this, row, position, end, value);
}

bool SeqTrack::EvaluateColour(float position, float end, uint32_t* colour)
{
    SeqKeyframeStore* s = store.get();
    if (disabled || !s || s->Count() == 0) return false;
    uint32_t word = 0;
    // Where each row goes in the colour word, matching the shifts BuildRow reads the bytes with.
    const int shifts[4] = {24, 0, 8, 16};
    for (int r = 0; r < 4; ++r) {
        float v = 1;
        // One row without samples fails the whole colour. The output is written only after the
        // loop, so it is never half filled.
        if (!SampleRow(this, r, position, end, &v)) return false;
        int32_t byte = int32_t(v * 255.0f);
        if (byte < 0 || byte > 255) byte = 255;
        word |= uint32_t(byte) << shifts[r];
    }
    *colour = word;
    return true;
}

// The area under row 0 between a and b, built from the stretch before the first sample, the
// segments in between and the stretch after the last. A negative total is cut to 0.
bool SeqTrack::Integrate(float a, float b, float* result)
{
    SeqKeyframeStore* s = store.get();
    if (disabled || !s || s->Count() == 0) return false;
    float dummy;
    Sample(0, a, 0, &dummy);   // brings the rows up to date
    if (rows.empty() || rows[0].x.empty()) return false;
    const Row& row = rows[0];
    if (!(b - a > 0)) {
        *result = 0;
        return true;
    }
    const size_t n = row.x.size();
    // One sample means a constant, so the area is a plain rectangle.
    if (n == 1) {
        *result = std::max(0.0f, (b - a) * row.y[0]);
        return true;
    }
    double sum = 0;
    // Before the first sample its value holds backwards: with a first sample of 2 at frame 10, a =
    // 4 and b = 20, this part adds 6 * 2 = 12.
    const float before = std::min(row.x[0], b) - a;
    if (before > 0) sum += double(before) * row.y[0];
    size_t k = 1;
    for (; k < n && b > row.x[k - 1]; ++k) {
        const float x0 = row.x[k - 1], x1 = row.x[k];
        // Each segment is cut to the part that lies between a and b; one wholly before a has no
        // width left and is passed over.
        const float start = std::max(a, x0);
        const float h = std::min(x1, b) - start;
        if (!(h > 0)) continue;
        if (interpolation == 1) {
            // The line is integrated exactly: its height at the start times the width, plus the
            // triangle above. With ys = 1, m = 0.5 and h = 4 that is 4 + 4 = 8.
            const float m = x1 > x0 ? (row.y[k] - row.y[k - 1]) / (x1 - x0) : 0.0f;
            const float ys = row.y[k - 1] + m * (start - x0);
            sum += double(m) * h * h / 2 + double(ys) * h;
        } else {
            sum += double(h) * row.y[k - 1];
        }
    }
    // The loop stops one past the last sample it looked at. When b lies beyond that one, no
    // further samples follow.
    const size_t reached = k - 1;
    // Past the last sample reached the value holds (from a, when a lies
    // past that sample too).
    if (b > row.x[reached]) sum += double(b - std::max(a, row.x[reached])) * row.y[reached];
    *result = float(std::max(0.0, sum));
    return true;
}

// Gives the image number of the covering keyframe unblended, or -1 for another track type, a gap
// or other data. Passing the length lets the last keyframe answer at the very end of the sequence.
float SpriteFramesTrack_KeyframeImageAt(const SeqTrack* track, float x, float length)
{
    const SeqKeyframeStore* s = track && track->type == TRACK_SPRITE_FRAMES ? track->store.get() : nullptr;
    const int32_t k = s ? s->FindIndexAt(x, length) : -1;
    const SeqKeyData* d = k >= 0 ? s->At(k)->FirstChannel() : nullptr;
    return d && d->kind == TRACK_SPRITE_FRAMES ? float(d->index) : -1.0f;
}

float SpriteFramesTrack_GetFrameAt(const SeqTrack* track, float x)
{
    const SeqKeyframeStore* s = track && track->type == TRACK_SPRITE_FRAMES ? track->store.get() : nullptr;
    // The covering keyframe without the end-of-sequence rule: no position
    // equals NaN.
    const int32_t k = s ? s->FindIndexAt(x, std::numeric_limits<float>::quiet_NaN()) : -1;
    if (k < 0) return -1.0f;
    // A keyframe's image: its first channel's, when that is sprite-frames
    // data (any other class is no data).
    auto image = [](const SeqKeyframe* key, float* out) {
        const SeqKeyData* d = key ? key->FirstChannel() : nullptr;
        if (!d || d->kind != TRACK_SPRITE_FRAMES) return false;
        *out = float(d->index);
        return true;
    };
    const SeqKeyframe* K = s->At(k);
    // The last keyframe has no successor; image accepts a null keyframe and reports no data for
    // it.
    const SeqKeyframe* N = s->At(k + 1);
    float atK = 0, atN = 0;
    const bool hasK = image(K, &atK), hasN = image(N, &atN);
    if (hasK && hasN) {
        // Towards the next keyframe's image; a list a script left out of
        // order can put the next one at the same frame or before.
        const float gap = N->frame - K->frame;
        // Images 2 and 6 at frames 10 and 20 give 4 at frame 15, so the result can be a fraction.
        return gap > 0 ? atK + (x - K->frame) / gap * (atN - atK) : atK;
    }
    if (hasK) {
        // One image per frame of the keyframe's length (of 1 when it has none).
        const float span = K->length == 0 ? 1.0f : K->length;
        // Image 3 at frame 0 with length 10 gives 3.5 at frame 5: over its whole length the
        // keyframe moves on by one image.
        return atK + (x - K->frame) / span;
    }
    return hasN ? atN : -1.0f;
}

SequenceEvalNode::~SequenceEvalNode()
{
    SeqNode_Forget(this);
    // Takes the chain of siblings apart in a loop. Left to the member's own destructor, each node
    // would destroy the next from within, and a long chain would use up the stack.
    std::unique_ptr<SequenceEvalNode> next = std::move(nextSibling);
    while (next) next = std::move(next->nextSibling);
}

FontEffectParams SeqNode_TextEffectDefaults()
{
    FontEffectParams e;
    e.outlineColour = 0xFF000000;
    return e;
}

// ---- Parameter ids ---------------------------------------------------------------------

int32_t SeqParameter_IdOfName(const char* name)
{
    struct Entry {
        const char* name;
        int32_t id;
    };
    // Several spellings can share an id, such as "rotation" and "image_angle" for 8. Upper and
    // lower case are treated alike.
    static const Entry kNames[] = {
        {"position", 14}, {"scale", 15}, {"gain", 5}, {"pitch", 6}, {"falloff", 7}, {"rotation", 8}, {"blend_add", 9},
        {"blend_multiply", 10}, {"mask", 12}, {"subject", 13}, {"origin", 16}, {"image_speed", 17}, {"image_index", 18},
        {"image_angle", 8}, {"image_blend", 10}, {"frameSize", 20}, {"characterSpacing", 21}, {"lineSpacing", 22},
        {"paragraphSpacing", 23}, {"frame_size", 20}, {"character_spacing", 21}, {"line_spacing", 22},
        {"paragraph_spacing", 23}, {"texteffect_thickness", 24}, {"texteffect_coreColour", 25}, {"texteffect_glowStart", 26},
        {"texteffect_glowEnd", 27}, {"texteffect_glowColour", 28}, {"texteffect_outlineDist", 29},
        {"texteffect_outlineColour", 30}, {"textEffect_shadowSoftness", 31}, {"textEffect_shadowOffset", 32},
        {"textEffect_shadowColour", 33}, {"audioEffect_bus", 34}, {"audioEffect_bitcrusher", 35},
        {"audioEffect_compressor", 36}, {"audioEffect_delay", 37}, {"audioEffect_gain", 38}, {"audioEffect_hishelf", 39},
        {"audioEffect_hpf2", 40}, {"audioEffect_loshelf", 41}, {"audioEffect_lpf2", 42}, {"audioEffect_peakeq", 43},
        {"audioEffect_reverb1", 44}, {"audioEffect_tremolo", 45},
    };
    // Ids in the table start above 0, so 0 is free to mean a null or unknown name.
    if (!name) return 0;
    for (const Entry& e : kNames)
        if (strcasecmp(name, e.name) == 0) return e.id;
    return 0;
}

// ---- Matrices ------------------------------------------------------------------------------

void SeqMatrix_Identity(float m[16])
{
    std::fill(m, m + 16, 0.0f);
    m[0] = m[5] = m[10] = m[15] = 1;
}

void SeqMatrix_Multiply(float out[16], const float a[16], const float b[16])
{
    // A row of the result at a time, four columns at once; each element is
    // summed in the same order as a[i0] b[0j] + a[i1] b[1j] + a[i2] b[2j] +
    // a[i3] b[3j], so the values are those of the element-by-element form.
    typedef float Row __attribute__((vector_size(16)));
    Row rows[4], r[4];
    // Both inputs are fully read before out is written at the end, so out may be the same matrix
    // as a or b. EvalNode_ComposeMatrix relies on this when it multiplies m into itself.
    std::memcpy(rows, b, sizeof(rows));
    for (int i = 0; i < 4; ++i) {
        Row sum = a[i * 4 + 0] * rows[0];
        sum = sum + a[i * 4 + 1] * rows[1];
        sum = sum + a[i * 4 + 2] * rows[2];
        sum = sum + a[i * 4 + 3] * rows[3];
        r[i] = sum;
    }
    std::memcpy(out, r, sizeof(r));
}

// Applies origin, scale, rotation and position in that order, each multiplied on the right of m,
// so m must already hold a matrix. Starting from the identity with origin (8, 8), scale 2, no
// rotation and position (100, 50), the point (10, 8) becomes (2, 0), then (4, 0), then (104, 50).
void EvalNode_ComposeMatrix(float m[16], float px, float py, float sx, float sy, float degrees, float ox, float oy)
{
    float t[16];
    // Moves the origin to zero first, so that scaling and rotation turn about it. Without an
    // origin the step would change nothing and is skipped.
    if (ox != 0 || oy != 0) {
        SeqMatrix_Identity(t);
        t[12] = -ox;
        t[13] = -oy;
        SeqMatrix_Multiply(m, m, t);
    }
    SeqMatrix_Identity(t);
    t[0] = sx;
    t[5] = sy;
    SeqMatrix_Multiply(m, m, t);
    // Degrees to radians, kept in double until the sine and cosine are taken.
    const double a = double(degrees) * 0.017453292519943295;
    const float c = float(std::cos(a)), s = float(std::sin(a));
    SeqMatrix_Identity(t);
    t[0] = c;
    // With the row-vector layout used here, 90 degrees takes (1, 0) to (0, -1), which is
    // counter-clockwise where y grows downwards. Swapping the signs of this entry and the next
    // would reverse the turn.
    t[1] = -s;
    t[4] = s;
    t[5] = c;
    SeqMatrix_Multiply(m, m, t);
    SeqMatrix_Identity(t);
    t[12] = px;
    t[13] = py;
    SeqMatrix_Multiply(m, m, t);
}
