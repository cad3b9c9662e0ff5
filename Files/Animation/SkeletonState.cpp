// The animation state: tracks of entries that hold an animation, a track
// time and a mix from the entry they replaced. Applying a track poses the
// skeleton from its timelines; a mixing entry blends from the previous
// entry's pose to its own over its mix duration, and properties only the
// previous entry keyed fade back to the setup pose. Event keys crossed since
// the last apply reach the listener once, after the pose is applied.
#include "Files/Animation/SkeletonModel.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace skel {

namespace {

// How a timeline's value meets the pose: Setup blends from the setup value,
// Current from the value the pose holds now.
enum class Base { Setup, Current };

uint64_t PropertyKey(const Timeline& t, int32_t channel)
{
    int32_t prop = 0;
    switch (t.kind) {
    case TimelineKind::Rotate: prop = 0; break;
    case TimelineKind::Translate: prop = 1 + channel; break;
    case TimelineKind::TranslateX: prop = 1; break;
    case TimelineKind::TranslateY: prop = 2; break;
    case TimelineKind::Scale: prop = 3 + channel; break;
    case TimelineKind::ScaleX: prop = 3; break;
    case TimelineKind::ScaleY: prop = 4; break;
    case TimelineKind::Shear: prop = 5 + channel; break;
    case TimelineKind::ShearX: prop = 5; break;
    case TimelineKind::ShearY: prop = 6; break;
    case TimelineKind::Rgba: case TimelineKind::Rgb: case TimelineKind::Alpha:
    case TimelineKind::Rgba2: case TimelineKind::Rgb2: prop = 10 + channel; break;
    case TimelineKind::Attachment: prop = 20; break;
    case TimelineKind::DrawOrder: return 1ull << 40;
    case TimelineKind::Event: return 2ull << 40;
    }
    return (uint64_t(uint32_t(t.target)) << 8) | uint64_t(prop);
}

float Wrap180(float d)
{
    d = std::fmod(d, 360.0f);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

float Mix(float base, float target, float alpha) { return base + (target - base) * alpha; }

// The channel names of colour timelines, in their value order.
float* ColorChannel(Slot& s, TimelineKind kind, int32_t c)
{
    float* light[4] = {&s.color.r, &s.color.g, &s.color.b, &s.color.a};
    float* dark[3] = {&s.dark.r, &s.dark.g, &s.dark.b};
    switch (kind) {
    case TimelineKind::Alpha: return &s.color.a;
    case TimelineKind::Rgb: return light[c];
    case TimelineKind::Rgba: return light[c];
    case TimelineKind::Rgba2: return c < 4 ? light[c] : dark[c - 4];
    default: return c < 3 ? light[c] : dark[c - 3];
    }
}

const float* SetupColorChannel(const SlotData& s, TimelineKind kind, int32_t c)
{
    const float* light[4] = {&s.color.r, &s.color.g, &s.color.b, &s.color.a};
    const float* dark[3] = {&s.dark.r, &s.dark.g, &s.dark.b};
    switch (kind) {
    case TimelineKind::Alpha: return &s.color.a;
    case TimelineKind::Rgb: case TimelineKind::Rgba: return light[c];
    case TimelineKind::Rgba2: return c < 4 ? light[c] : dark[c - 4];
    default: return c < 3 ? light[c] : dark[c - 3];
    }
}

// Poses one value timeline at time t. keep(channel) says whether the channel
// blends from the current pose rather than from setup.
template <typename KeepFn>
void ApplyValues(const Timeline& tl, Skeleton& sk, float t, float alpha, KeepFn keep)
{
    const bool before = t < tl.times.front();
    for (int32_t c = 0; c < tl.channels; ++c) {
        const Base base = keep(c) ? Base::Current : Base::Setup;
        float* value = nullptr;
        float setup = 0;
        bool angle = false;
        if (tl.kind <= TimelineKind::ShearY) {
            Bone& b = sk.bones[size_t(tl.target)];
            const BoneData& d = sk.data->bones[size_t(tl.target)];
            switch (tl.kind) {
            case TimelineKind::Rotate: value = &b.rotation, setup = d.rotation, angle = true; break;
            case TimelineKind::Translate: value = c == 0 ? &b.x : &b.y, setup = c == 0 ? d.x : d.y; break;
            case TimelineKind::TranslateX: value = &b.x, setup = d.x; break;
            case TimelineKind::TranslateY: value = &b.y, setup = d.y; break;
            case TimelineKind::Scale: value = c == 0 ? &b.scaleX : &b.scaleY, setup = c == 0 ? d.scaleX : d.scaleY; break;
            case TimelineKind::ScaleX: value = &b.scaleX, setup = d.scaleX; break;
            case TimelineKind::ScaleY: value = &b.scaleY, setup = d.scaleY; break;
            case TimelineKind::Shear: value = c == 0 ? &b.shearX : &b.shearY, setup = c == 0 ? d.shearX : d.shearY; break;
            case TimelineKind::ShearX: value = &b.shearX, setup = d.shearX; break;
            default: value = &b.shearY, setup = d.shearY; break;
            }
        } else {
            value = ColorChannel(sk.slots[size_t(tl.target)], tl.kind, c);
            setup = *SetupColorChannel(sk.data->slots[size_t(tl.target)], tl.kind, c);
        }
        // Before the first key a timeline holds the setup value (blending
        // from the current pose it changes nothing).
        if (before) {
            if (base == Base::Setup) *value = setup;
            continue;
        }
        float keyed = tl.Sample(c, t);
        if (tl.kind == TimelineKind::Rotate) keyed += setup;
        else if (tl.kind >= TimelineKind::Translate && tl.kind <= TimelineKind::TranslateY) keyed += setup;
        else if (tl.kind >= TimelineKind::Scale && tl.kind <= TimelineKind::ScaleY) keyed *= setup;
        else if (tl.kind >= TimelineKind::Shear && tl.kind <= TimelineKind::ShearY) keyed += setup;
        const float from = base == Base::Setup ? setup : *value;
        if (angle) *value = from + Wrap180(keyed - from) * alpha;
        else *value = Mix(from, keyed, alpha);
        if (tl.kind > TimelineKind::ShearY) *value = std::clamp(*value, 0.0f, 1.0f);
    }
}

void ApplyAttachment(const Timeline& tl, Skeleton& sk, float t)
{
    const int32_t k = tl.KeyAt(t);
    const SlotData& sd = sk.data->slots[size_t(tl.target)];
    const std::string& name = k < 0 ? sd.attachment : tl.names[size_t(k)];
    sk.SetAttachment(tl.target, name.empty() ? nullptr : sk.GetAttachment(tl.target, name));
}

void ApplyDrawOrder(const Timeline& tl, Skeleton& sk, float t)
{
    const int32_t k = tl.KeyAt(t);
    const std::vector<int32_t>* order = k < 0 ? nullptr : &tl.drawOrders[size_t(k)];
    for (size_t i = 0; i < sk.drawOrder.size(); ++i)
        sk.drawOrder[i] = order && !order->empty() ? (*order)[i] : int32_t(i);
}

// Event keys in (last, now]; a wrap (last > now) takes (last, end] then
// [start, now]. last < 0 takes keys at the first time too.
void CollectEvents(const Timeline& tl, float last, float now, TrackEntry* entry, std::vector<std::pair<TrackEntry*, Event>>* out)
{
    auto take = [&](float from, float to) {
        for (size_t i = 0; i < tl.times.size(); ++i) {
            const float at = tl.times[i];
            if ((from < 0 ? at >= 0 : at > from) && at <= to) out->push_back({entry, tl.events[i]});
        }
    };
    if (last > now) {
        take(last, std::numeric_limits<float>::max());
        take(-1, now);
    } else {
        take(last, now);
    }
}

const Animation kEmpty{"<empty>", 0, {}};

} // namespace

const Animation* Animation_Empty() { return &kEmpty; }

float TrackEntry::AnimationTime() const
{
    const float duration = animation ? animation->duration : 0;
    if (loop) return duration > 0 ? std::fmod(trackTime, duration) : 0;
    return std::min(trackTime, duration);
}

float MixTable::Get(const Animation* from, const Animation* to) const
{
    auto it = durations.find({from, to});
    return it == durations.end() ? defaultMix : it->second;
}

AnimationState::~AnimationState()
{
    for (auto& t : m_tracks)
        if (t) Dispose(std::move(t));
}

void AnimationState::Dispose(std::unique_ptr<TrackEntry> entry)
{
    while (entry) {
        std::unique_ptr<TrackEntry> from = std::move(entry->mixingFrom);
        if (listener) listener(StateNotice::Dispose, entry.get(), nullptr);
        entry = std::move(from);
    }
}

TrackEntry* AnimationState::SetAnimation(int32_t track, const Animation* animation, bool loop)
{
    if (track < 0 || track > 1000 || !animation) return nullptr;
    if (size_t(track) >= m_tracks.size()) m_tracks.resize(size_t(track) + 1);
    auto entry = std::make_unique<TrackEntry>();
    entry->animation = animation;
    entry->track = track;
    entry->loop = loop;
    entry->trackEnd = std::numeric_limits<float>::max();
    std::unique_ptr<TrackEntry> current = std::move(m_tracks[size_t(track)]);
    if (current) {
        entry->mixDuration = m_mixes ? m_mixes->Get(current->animation, animation) : 0;
        if (entry->mixDuration > 0 && current->animation != &kEmpty) {
            if (listener) listener(StateNotice::Interrupt, current.get(), nullptr);
            // A chain deeper than a few mixes adds nothing visible: the
            // oldest entries are let go.
            int depth = 0;
            for (TrackEntry* e = current.get(); e; e = e->mixingFrom.get())
                if (++depth >= 4 && e->mixingFrom) Dispose(std::move(e->mixingFrom));
            entry->mixingFrom = std::move(current);
        } else {
            if (current->animation == &kEmpty && current->mixingFrom && entry->mixDuration > 0)
                entry->mixingFrom = std::move(current->mixingFrom);
            Dispose(std::move(current));
        }
    }
    TrackEntry* out = entry.get();
    m_tracks[size_t(track)] = std::move(entry);
    if (listener) listener(StateNotice::Start, out, nullptr);
    return out;
}

TrackEntry* AnimationState::SetEmptyAnimation(int32_t track, float mixDuration)
{
    TrackEntry* e = SetAnimation(track, &kEmpty, false);
    if (e) {
        e->mixDuration = std::isfinite(mixDuration) ? std::max(mixDuration, 0.0f) : 0;
        e->trackEnd = e->mixDuration;
        if (e->mixDuration == 0 && e->mixingFrom) Dispose(std::move(e->mixingFrom));
    }
    return e;
}

void AnimationState::ClearTrack(int32_t track)
{
    if (track < 0 || size_t(track) >= m_tracks.size() || !m_tracks[size_t(track)]) return;
    if (listener) listener(StateNotice::End, m_tracks[size_t(track)].get(), nullptr);
    Dispose(std::move(m_tracks[size_t(track)]));
}

void AnimationState::Update(float delta)
{
    if (!std::isfinite(delta)) return;
    for (auto& slot : m_tracks) {
        TrackEntry* e = slot.get();
        if (!e) continue;
        e->animationLast = e->nextAnimationLast;
        e->trackTime += delta * e->timeScale;
        for (TrackEntry* to = e; to->mixingFrom;) {
            TrackEntry* from = to->mixingFrom.get();
            from->animationLast = from->nextAnimationLast;
            from->trackTime += delta * from->timeScale;
            to->mixTime += delta;
            // The outgoing entry goes once it was applied at the full mix,
            // so that what only it keyed is back at setup.
            if (to->mixTime >= to->mixDuration && from->fadedOut) {
                if (listener) listener(StateNotice::End, from, nullptr);
                Dispose(std::move(to->mixingFrom));
                break;
            }
            to = from;
        }
        // An empty entry whose mix has ended leaves the track.
        if (e->animation == &kEmpty && !e->mixingFrom && e->trackTime >= e->trackEnd) {
            if (listener) listener(StateNotice::End, e, nullptr);
            Dispose(std::move(slot));
        }
    }
}

float AnimationState::ApplyMixingFrom(TrackEntry* to, Skeleton& sk, std::vector<uint64_t>* fromKeys)
{
    TrackEntry* from = to->mixingFrom.get();
    std::vector<uint64_t> deeper;
    const float fromAlpha = from->mixingFrom ? ApplyMixingFrom(from, sk, &deeper) : 1.0f;
    const float mix = to->mixDuration > 0 ? std::min(1.0f, to->mixTime / to->mixDuration) : 1.0f;
    std::vector<uint64_t> toKeys;
    for (const auto& tl : to->animation->timelines)
        for (int32_t c = 0; c < tl.channels; ++c) toKeys.push_back(PropertyKey(tl, c));
    std::sort(toKeys.begin(), toKeys.end());
    // The outgoing entry poses fully (blending from its own outgoing entry
    // where that one keyed the same property); attachments, draw order and
    // events of an outgoing entry are left to the incoming one.
    const float t = from->AnimationTime();
    const bool layered = to->track > 0;
    for (const auto& tl : from->animation->timelines) {
        if (tl.kind > TimelineKind::Rgb2 || tl.kind == TimelineKind::Attachment) continue;
        for (int32_t c = 0; c < tl.channels; ++c) fromKeys->push_back(PropertyKey(tl, c));
        ApplyValues(tl, sk, t, fromAlpha, [&](int32_t c) {
            return layered || std::binary_search(deeper.begin(), deeper.end(), PropertyKey(tl, c));
        });
    }
    // Fade what only the outgoing entry keyed: blend the current values
    // towards setup by mix.
    for (const auto& tl : from->animation->timelines) {
        if (tl.kind > TimelineKind::Rgb2 || tl.kind == TimelineKind::Attachment) continue;
        for (int32_t c = 0; c < tl.channels; ++c) {
            if (std::binary_search(toKeys.begin(), toKeys.end(), PropertyKey(tl, c))) continue;
            float* value = nullptr;
            float setup = 0;
            if (tl.kind <= TimelineKind::ShearY) {
                Bone& b = sk.bones[size_t(tl.target)];
                const BoneData& d = sk.data->bones[size_t(tl.target)];
                const bool second = c == 1;
                switch (tl.kind) {
                case TimelineKind::Rotate: value = &b.rotation, setup = d.rotation; break;
                case TimelineKind::Translate: value = second ? &b.y : &b.x, setup = second ? d.y : d.x; break;
                case TimelineKind::TranslateX: value = &b.x, setup = d.x; break;
                case TimelineKind::TranslateY: value = &b.y, setup = d.y; break;
                case TimelineKind::Scale: value = second ? &b.scaleY : &b.scaleX, setup = second ? d.scaleY : d.scaleX; break;
                case TimelineKind::ScaleX: value = &b.scaleX, setup = d.scaleX; break;
                case TimelineKind::ScaleY: value = &b.scaleY, setup = d.scaleY; break;
                case TimelineKind::Shear: value = second ? &b.shearY : &b.shearX, setup = second ? d.shearY : d.shearX; break;
                case TimelineKind::ShearX: value = &b.shearX, setup = d.shearX; break;
                default: value = &b.shearY, setup = d.shearY; break;
                }
                if (tl.kind == TimelineKind::Rotate) {
                    *value += Wrap180(setup - *value) * mix;
                    continue;
                }
            } else {
                value = ColorChannel(sk.slots[size_t(tl.target)], tl.kind, c);
                setup = *SetupColorChannel(sk.data->slots[size_t(tl.target)], tl.kind, c);
            }
            *value = Mix(*value, setup, mix);
        }
    }
    from->nextAnimationLast = t;
    from->fadedOut = mix >= 1;
    std::sort(fromKeys->begin(), fromKeys->end());
    fromKeys->insert(fromKeys->end(), deeper.begin(), deeper.end());
    std::sort(fromKeys->begin(), fromKeys->end());
    return mix;
}

void AnimationState::Apply(Skeleton& sk)
{
    m_events.clear();
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        TrackEntry* e = m_tracks[i].get();
        if (!e) continue;
        float alpha = e->alpha;
        std::vector<uint64_t> fromKeys;
        if (e->mixingFrom) alpha *= ApplyMixingFrom(e, sk, &fromKeys);
        const float t = e->AnimationTime();
        // Track 0 poses from setup unless a mix left a value to blend from;
        // higher tracks blend over what the lower ones posed.
        for (const auto& tl : e->animation->timelines) {
            switch (tl.kind) {
            case TimelineKind::Attachment:
                if (t >= tl.times.front() || i == 0) ApplyAttachment(tl, sk, t);
                break;
            case TimelineKind::DrawOrder:
                if (t >= tl.times.front() || i == 0) ApplyDrawOrder(tl, sk, t);
                break;
            case TimelineKind::Event:
                CollectEvents(tl, e->animationLast, t, e, &m_events);
                break;
            default:
                ApplyValues(tl, sk, t, alpha, [&](int32_t c) {
                    return i > 0 || std::binary_search(fromKeys.begin(), fromKeys.end(), PropertyKey(tl, c));
                });
                break;
            }
        }
        // A looping entry that wrapped since the last apply, or an entry
        // that reached its end, completes.
        if (listener && e->animation->duration > 0 && e->animationLast >= 0 &&
            (e->loop ? e->animationLast > t : (e->animationLast < e->animation->duration && t >= e->animation->duration)))
            listener(StateNotice::Complete, e, nullptr);
        e->nextAnimationLast = t;
    }
    // Events go out after the whole pose is applied; a listener may change
    // the state, so the queue is taken first.
    std::vector<std::pair<TrackEntry*, Event>> events;
    events.swap(m_events);
    if (listener)
        for (auto& [entry, ev] : events) listener(StateNotice::Event, entry, &ev);
}

} // namespace skel
