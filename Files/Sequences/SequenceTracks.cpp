// The lists of a sequence entry in the game file: message-event keyframes,
// then the tracks, each with its link items, resource strings (embedded
// animation curves among them), child tracks and keyframe list. Every count
// and length is checked against the file before it is used; the walk keeps
// the message-event keyframes with their messages and, of each track, its
// type, name and keyframe times (and the image indices of sprite frames).
#include "Files/Sequences/Sequences.h"
#include "Files/GameData/GameData.h"
#include "Platform/Bytes.h"
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace {

constexpr uint64_t kEntryHeader = 0x28;   // the fixed part before the lists
constexpr uint64_t kKeyHeader = 20;       // position, length, stretch, unused word, channel count
constexpr uint64_t kTrackHeader = 0x20;
constexpr uint64_t kCurvePoint = 24;
// Child tracks nest; a damaged file could nest them without end.
constexpr int kMaxDepth = 64;

struct TrackKind {
    const char* name;
    int32_t type;
};
// Compared from the third character of the stored type name, in this order.
constexpr TrackKind kKinds[] = {
    {"RealTrack", 3},        {"GraphicTrack", 1},   {"InstanceTrack", 14},  {"ParticleTrack", 18},
    {"ColourTrack", 4},      {"SpriteFramesTrack", 13}, {"SequenceTrack", 7}, {"AudioTrack", 2},
    {"TextTrack", 17},       {"GroupTrack", 11},    {"ClipMaskTrack", 8},   {"ClipMask_Mask", 9},
    {"ClipMask_Subject", 10}, {"StringTrack", 6},   {"BoolTrack", 5},       {"AudioEffectTrack", 19},
};

int32_t TrackType(const char* typeName)
{
    if (!typeName || std::strlen(typeName) < 2) return -1;
    for (const TrackKind& k : kKinds)
        if (std::strcmp(typeName + 2, k.name) == 0) return k.type;
    return -1;
}

// Bytes of one channel record of a track type's keyframes (before an
// embedded curve); 0 for types without keyframes.
uint64_t RecordSize(int32_t type)
{
    switch (type) {
    case 1: case 7: case 13: case 14: case 18: case 5: case 6: return 8;
    case 2: case 3: case 4: case 19: return 16;
    case 17: return 28;
    default: return 0;
    }
}

bool HasCurves(int32_t type) { return type == 3 || type == 4 || type == 19; }

// A keyframe's channel records go into the engine's map from channel to
// data (EngineHashMap, starting with one bucket), and the keyframe's data is
// what the map's first used bucket holds: buckets follow the hashes, not the
// channels (channels 0 and 1 in a map of 2 come as 1, 0), and a later record
// of a channel replaces the earlier one. The walk replays those inserts.
template <typename T>
struct ChannelRecords {
    std::deque<T> records;   // a deque: the map points at records already stored
    EngineHashMap<T> map;
    ChannelRecords() { map.Init(1); }
    void Add(int32_t channel, T record)
    {
        records.push_back(std::move(record));
        map.Insert(channel, &records.back());
    }
    T* First() const { return map.First(); }
};

class Walker {
public:
    Walker(const uint8_t* image, uint64_t size, uint64_t at) : m_image(image), m_size(size), m_at(at) {}

    uint64_t failAt = 0;
    std::string message;

    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        failAt = m_at;
        message = text;
        return false;
    }

    bool Need(uint64_t bytes, const char* what)
    {
        if (m_at <= m_size && bytes <= m_size - m_at) return true;
        return Fail("%s lies outside the file", what);
    }
    // A count of items of at least minBytes each: it must fit what is left.
    bool Count(uint64_t count, uint64_t minBytes, const char* what)
    {
        if (minBytes == 0 || count <= (m_size - std::min(m_at, m_size)) / minBytes) return true;
        return Fail("%llu %s do not fit in the file", (unsigned long long)count, what);
    }
    uint32_t U32()
    {
        const uint32_t v = Rd32(m_image + m_at);
        m_at += 4;
        return v;
    }
    int32_t S32() { return int32_t(U32()); }
    float F32()
    {
        const float v = RdF32(m_image + m_at);
        m_at += 4;
        return v;
    }
    void Skip(uint64_t bytes) { m_at += bytes; }
    void AlignTo4() { m_at = (m_at + 3) & ~uint64_t(3); }
    uint64_t At() const { return m_at; }

    // The message-event keyframes: a keyframe just short of the sequence's
    // end (by less than 0.0002) is put at the end, and every one lasts 0
    // frames whatever the file says.
    bool MessageEvents(Sequence* sequence)
    {
        if (!Need(4, "the message-event keyframe count")) return false;
        const uint32_t count = U32();
        if (!Count(count, kKeyHeader, "message-event keyframes")) return false;
        for (uint32_t k = 0; k < count; ++k) {
            if (!Need(kKeyHeader, "a message-event keyframe")) return false;
            SequenceMessageKey key;
            key.position = F32();
            Skip(4);
            key.stretch = U32() != 0;
            Skip(4);
            const int32_t channels = S32();
            if (channels < 0 || !Count(uint64_t(channels), 8, "message-event channels"))
                return channels < 0 ? Fail("message-event keyframe %u has %d channels", k, channels) : false;
            ChannelRecords<std::vector<std::shared_ptr<const std::string>>> records;
            for (int32_t c = 0; c < channels; ++c) {
                if (!Need(8, "a message-event channel")) return false;
                const int32_t channel = S32();
                const int32_t messages = S32();
                if (messages < 0) return Fail("a message-event channel holds %d messages", messages);
                if (!Count(uint64_t(messages), 4, "messages") || !Need(4ull * uint64_t(messages), "the messages"))
                    return false;
                std::vector<std::shared_ptr<const std::string>> texts;
                for (int32_t m = 0; m < messages; ++m) {
                    const uint64_t textAt = At();
                    const uint32_t offset = U32();
                    texts.push_back(offset ? Text(offset) : nullptr);
                    if (offset && !texts.back()) {
                        m_at = textAt;
                        return Fail("a message's text lies outside the file");
                    }
                }
                records.Add(channel, std::move(texts));
            }
            if (sequence->length - 0.0002f < key.position && key.position < sequence->length) key.position = sequence->length;
            if (auto* first = records.First()) key.messages = std::move(*first);
            Sequence_AddMessageKey(sequence, std::move(key));
        }
        return true;
    }

    // An embedded animation curve: an unused word, the channel count, then
    // each channel's name, type, iterations, point count and points.
    bool EmbeddedCurve()
    {
        if (!Need(8, "an embedded curve")) return false;
        Skip(4);
        const int32_t channels = S32();
        if (channels < 0) return Fail("an embedded curve has %d channels", channels);
        if (!Count(uint64_t(channels), 16, "curve channels")) return false;
        for (int32_t c = 0; c < channels; ++c) {
            if (!Need(16, "a curve channel")) return false;
            Skip(12);
            const int32_t points = S32();
            if (points < 0) return Fail("a curve channel has %d points", points);
            if (!Count(uint64_t(points), kCurvePoint, "curve points") ||
                !Need(kCurvePoint * uint64_t(points), "the curve points"))
                return false;
            Skip(kCurvePoint * uint64_t(points));
        }
        return true;
    }

    bool Keyframes(SequenceTrack* track, int32_t type)
    {
        AlignTo4();
        if (HasCurves(type)) {
            if (!Need(4, "the track's interpolation")) return false;
            Skip(4);
        }
        if (!Need(4, "the keyframe count")) return false;
        const uint32_t count = U32();
        if (!Count(count, kKeyHeader, "keyframes")) return false;
        const uint64_t record = RecordSize(type);
        for (uint32_t k = 0; k < count; ++k) {
            if (!Need(kKeyHeader, "a keyframe")) return false;
            const float position = F32();
            const float length = F32();
            const bool stretch = U32() != 0;
            Skip(4);
            const int32_t channels = S32();
            if (channels < 0) return Fail("keyframe %u has %d channels", k, channels);
            if (!Count(uint64_t(channels), record, "keyframe channels")) return false;
            ChannelRecords<int32_t> images;
            for (int32_t c = 0; c < channels; ++c) {
                if (!Need(record, "a keyframe channel")) return false;
                const uint64_t start = At();
                Skip(record);
                if (type == SEQUENCE_TRACK_SPRITE_FRAMES) {
                    images.Add(RdS32(m_image + start), RdS32(m_image + start + 4));
                }
                if (HasCurves(type) && Rd32(m_image + start + 8) != 0 && !EmbeddedCurve()) return false;
            }
            std::optional<int32_t> image;
            if (const int32_t* first = images.First()) image = *first;
            if (track) SequenceTrack_AddKey(track, position, length, stretch, image);
        }
        return true;
    }

    // A track entry and its children. Null with the failure recorded, or a
    // track; a type name that names no track makes none (its entry is still
    // read through, it has no keyframe list).
    bool Track(int depth, std::unique_ptr<SequenceTrack>* out)
    {
        if (depth > kMaxDepth) return Fail("tracks nest deeper than %d", kMaxDepth);
        if (!Need(kTrackHeader, "a track entry")) return false;
        const uint64_t entry = At();
        const uint32_t typeAt = U32();
        const uint32_t nameAt = U32();
        const char* typeName = typeAt ? GameFile_String(typeAt) : nullptr;
        const char* name = nameAt ? GameFile_String(nameAt) : nullptr;
        if ((typeAt && !typeName) || (nameAt && !name)) {
            m_at = entry;
            return Fail("a track's name lies outside the file");
        }
        const int32_t type = TrackType(typeName);
        auto track = type >= 0 ? std::make_unique<SequenceTrack>() : nullptr;
        const int32_t subType = S32();
        const int32_t traits = S32();
        const bool creation = U32() != 0;
        const int32_t links = S32();
        const int32_t resources = S32();
        const int32_t children = S32();
        if (links < 0 || resources < 0 || children < 0) {
            m_at = entry + 0x14;
            return Fail("a track has %d links, %d resources and %d child tracks", links, resources, children);
        }
        if (track) {
            track->type = type;
            if (name) track->name = name;
            track->subType = subType;
            track->traits = traits;
            track->isCreationTrack = creation;
        }
        if (!Count(uint64_t(links), 4, "track links")) return false;
        for (int32_t l = 0; l < links; ++l) {
            if (!Need(4, "a track link")) return false;
            if (U32() == 0) {
                if (!Need(4, "a linked track id")) return false;
                Skip(4);
            }
        }
        if (!Count(uint64_t(resources), 4, "track resources")) return false;
        for (int32_t r = 0; r < resources; ++r) {
            if (!Need(4, "a track resource")) return false;
            const uint32_t textAt = U32();
            if (!textAt) continue;
            const char* text = GameFile_String(textAt);
            if (!text) return Fail("a track resource's text lies outside the file");
            if (std::strcmp(text, "TWAnimCurve") == 0 && !EmbeddedCurve()) return false;
        }
        if (!Count(uint64_t(children), kTrackHeader, "child tracks")) return false;
        for (int32_t c = 0; c < children; ++c) {
            std::unique_ptr<SequenceTrack> child;
            if (!Track(depth + 1, &child)) return false;
            if (child && track) track->children.push_back(std::move(child));
        }
        if (track) {
            std::reverse(track->children.begin(), track->children.end());
            if (RecordSize(type) && !Keyframes(track.get(), type)) return false;
        }
        *out = std::move(track);
        return true;
    }

private:
    // A string of the file, copied once however many messages name it (a
    // file naming one long text over and over costs no more than the text).
    std::shared_ptr<const std::string> Text(uint32_t offset)
    {
        auto& text = m_texts[offset];
        if (!text) {
            const char* at = GameFile_String(offset);
            if (at) text = std::make_shared<const std::string>(at);
        }
        return text;
    }

    std::unordered_map<uint32_t, std::shared_ptr<const std::string>> m_texts;
    const uint8_t* m_image;
    uint64_t m_size;
    uint64_t m_at;
};

} // namespace

bool Sequence_LoadTracks(Sequence* sequence, uint64_t entryAt, uint64_t* failAt, std::string* message)
{
    Walker w(g_GameFile.image, g_GameFile.size, entryAt + kEntryHeader);
    std::vector<std::unique_ptr<SequenceTrack>> tracks;
    sequence->messageEvents.clear();
    bool ok = w.MessageEvents(sequence) && w.Need(4, "the track count");
    if (ok) {
        const uint32_t count = w.U32();
        ok = w.Count(count, kTrackHeader, "tracks");
        for (uint32_t t = 0; ok && t < count; ++t) {
            std::unique_ptr<SequenceTrack> track;
            ok = w.Track(0, &track);
            if (ok && track) tracks.push_back(std::move(track));
        }
    }
    if (!ok) {
        sequence->messageEvents.clear();
        if (failAt) *failAt = w.failAt;
        if (message) *message = w.message;
        return false;
    }
    std::reverse(tracks.begin(), tracks.end());
    sequence->tracks = std::move(tracks);
    return true;
}

bool SequenceTrack_HasKeyframes(int32_t type) { return RecordSize(type) != 0; }

namespace {

// The index at which a keyframe at position goes in a list kept in
// ascending position; false when the position is used or is no position.
template <typename List, typename Position>
bool InsertAt(const List& list, float position, Position of, size_t* at)
{
    if (std::isnan(position)) return false;
    const auto found = std::lower_bound(list.begin(), list.end(), position,
                                        [&of](const auto& k, float p) { return of(k) < p; });
    if (found != list.end() && of(*found) == position) return false;
    *at = size_t(found - list.begin());
    return true;
}

} // namespace

bool SequenceTrack_AddKey(SequenceTrack* track, float position, float length, bool stretch, std::optional<int32_t> image)
{
    size_t at = 0;
    if (!track || !InsertAt(track->keys, position, [](const SequenceKeyTime& k) { return k.position; }, &at)) return false;
    track->keys.insert(track->keys.begin() + ptrdiff_t(at), SequenceKeyTime{position, length});
    track->stretch.insert(track->stretch.begin() + ptrdiff_t(at), stretch);
    if (track->type == SEQUENCE_TRACK_SPRITE_FRAMES) track->images.insert(track->images.begin() + ptrdiff_t(at), image);
    return true;
}

bool Sequence_AddMessageKey(Sequence* sequence, SequenceMessageKey key)
{
    size_t at = 0;
    if (!sequence || !InsertAt(sequence->messageEvents, key.position, [](const SequenceMessageKey& k) { return k.position; }, &at))
        return false;
    sequence->messageEvents.insert(sequence->messageEvents.begin() + ptrdiff_t(at), std::move(key));
    return true;
}
