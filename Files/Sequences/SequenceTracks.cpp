// The lists of a sequence entry in the game file: message-event keyframes,
// then the tracks, each with its link items, resource strings (embedded
// animation curves among them), child tracks and keyframe list. Every count
// and length is checked against the file before it is used (a curve, a
// text, an event function or a moment too); the walk builds the tracks with
// their keyframe stores and the keyframes' data, the message-event and
// moment stores and the event-function names of the sequence.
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

// A single cursor over the game image drives the load: Sequence_LoadTracks places it just past the
// fixed part of an entry, and the Walker methods consume the lists strictly in file order, each
// starting where the previous one stopped. Sizes are checked first with Need or Count, because the
// reads that follow do no checking themselves. The first failure records its offset and text and
// passes back as false through every caller. Message events and moments go straight into the
// sequence's stores, while tracks collect in a local list until everything has been read.
constexpr uint64_t kEntryHeader = 0x28;   // the fixed part before the lists
// Five words of 4 bytes. It also serves as the smallest size of a keyframe when a keyframe count
// is checked against the bytes left.
constexpr uint64_t kKeyHeader = 20;       // position, length, stretch, unused word, channel count
// Eight words of 4 bytes: type name, name, sub type, traits, creation flag, then the link,
// resource and child counts. Track reads them all after a single Need.
constexpr uint64_t kTrackHeader = 0x20;
constexpr uint64_t kCurvePoint = 24;
// Child tracks nest; a damaged file could nest them without end.
constexpr int kMaxDepth = 64;

// Pairs a type name, without its first two characters, with the number that SeqTrack, RecordSize
// and the switch in Keyframes work with.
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
    // The length test keeps typeName + 2 inside the string. Any two leading characters are
    // accepted, so "xxRealTrack" gives 3, while "xx" leaves an empty name that matches nothing and
    // gives -1.
    if (!typeName || std::strlen(typeName) < 2) return -1;
    for (const TrackKind& k : kKinds)
        if (std::strcmp(typeName + 2, k.name) == 0) return k.type;
    return -1;
}

// Bytes of one channel record of a track type's keyframes (before an
// embedded curve); 0 for types without keyframes.
uint64_t RecordSize(int32_t type)
{
    // The sizes count the channel number too: 8 is the channel and one word, 16 the channel and
    // three, 28 the channel and six. They must agree with the switch in Keyframes, which checks a
    // whole record once and then reads its words unchecked.
    switch (type) {
    case 1: case 7: case 13: case 14: case 18: case 5: case 6: return 8;
    case 2: case 3: case 4: case 19: return 16;
    case 17: return 28;
    default: return 0;
    }
}

// Types with curves differ in two places of the file: an interpolation word precedes their
// keyframe count, and a curve may follow each channel record.
bool HasCurves(int32_t type) { return type == 3 || type == 4 || type == 19; }

// Reads forward through the image, keeping the position in m_at. U32, S32, F32 and Skip move it
// without a check, so a new read needs a Need or Count before it that covers its bytes.
class Walker {
public:
    // The image is neither copied nor owned, so it has to outlive the walker. The offset at counts
    // from the start of the image.
    Walker(const uint8_t* image, uint64_t size, uint64_t at) : m_image(image), m_size(size), m_at(at) {}

    // Holds the cursor's offset at the time of the failure; it means something only once a method
    // has returned false.
    uint64_t failAt = 0;
    std::string message;

    // Always returns false, so a caller can record the failure and leave in one statement. The
    // offset is taken from m_at, which is why callers move the cursor back to the offending field
    // before calling this.
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[256];
        va_list args;
        va_start(args, format);
        // The text is cut at 255 characters if it is longer, and is still terminated.
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        failAt = m_at;
        message = text;
        return false;
    }

    bool Need(uint64_t bytes, const char* what)
    {
        // Compares by subtraction because m_at + bytes could wrap around. The first test matters
        // since AlignTo4 can carry the cursor past the end, where m_size - m_at would itself wrap.
        if (m_at <= m_size && bytes <= m_size - m_at) return true;
        return Fail("%s lies outside the file", what);
    }
    // A count of items of at least minBytes each: it must fit what is left.
    bool Count(uint64_t count, uint64_t minBytes, const char* what)
    {
        // With 40 bytes left and 20 per item, 2 items pass and 3 fail. This is only a lower bound,
        // as items may carry more data, so larger items are still checked one by one. A minimum of
        // 0 skips the test and the division.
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
    // Rounds up to a multiple of 4: 0x101 becomes 0x104, and 0x104 stays.
    void AlignTo4() { m_at = (m_at + 3) & ~uint64_t(3); }
    uint64_t At() const { return m_at; }


    // A string field at the cursor: null for offset 0; false when the text
    // lies outside the file.
    bool String(const char* what, bool* has, std::string* text)
    {
        // Kept so that a failure points at the offset field rather than at the word after it. The
        // caller must already have checked the field's 4 bytes.
        const uint64_t at = At();
        const uint32_t offset = U32();
        *has = false;
        if (!offset) return true;
        const char* t = GameFile_String(offset);
        if (!t) {
            m_at = at;
            return Fail("%s lies outside the file", what);
        }
        *has = true;
        *text = t;
        return true;
    }

    // Message-event or moment keyframes: a keyframe just short of the
    // sequence's end (by less than 0.0002) is put at the end, and every one
    // lasts 0 frames whatever the file says.
    bool EventKeys(Sequence* sequence, bool moments)
    {
        const char* what = moments ? "moment" : "message-event";
        if (!Need(4, moments ? "the moment keyframe count" : "the message-event keyframe count")) return false;
        const uint32_t count = U32();
        if (!Count(count, kKeyHeader, moments ? "moment keyframes" : "message-event keyframes")) return false;
        // Sequence_ClearContents replaces both stores, so the pointer is fetched here, after the
        // clearing, and not kept beyond this call.
        SeqKeyframeStore* store = moments ? sequence->momentKeyframes.get() : sequence->messageEventKeyframes.get();
        for (uint32_t k = 0; k < count; ++k) {
            if (!Need(kKeyHeader, moments ? "a moment keyframe" : "a message-event keyframe")) return false;
            float position = F32();
            Skip(4);
            const bool stretch = U32() != 0;
            Skip(4);
            const int32_t channels = S32();
            if (channels < 0) return Fail("%s keyframe %u has %d channels", what, k, channels);
            if (!Count(uint64_t(channels), 8, moments ? "moment channels" : "message-event channels")) return false;
            std::vector<std::unique_ptr<SeqKeyData>> data;
            for (int32_t c = 0; c < channels; ++c) {
                if (!Need(8, moments ? "a moment channel" : "a message-event channel")) return false;
                auto d = std::make_unique<SeqKeyData>();
                d->kind = moments ? KEYDATA_MOMENT : KEYDATA_MESSAGE;
                d->channel = S32();
                // For message events this is the number of text offsets that follow. For moments
                // any count above 0 is followed by a single function name, and 0 by nothing.
                const int32_t messages = S32();
                if (messages < 0) return Fail("a %s channel holds %d messages", what, messages);
                if (moments) {
                    if (messages > 0) {
                        if (!Need(4, "a moment's function name")) return false;
                        if (!String("a moment's function name", &d->hasText, &d->text)) return false;
                    }
                } else {
                    if (!Count(uint64_t(messages), 4, "messages") || !Need(4ull * uint64_t(messages), "the messages")) return false;
                    for (int32_t m = 0; m < messages; ++m) {
                        const uint64_t textAt = At();
                        const uint32_t offset = U32();
                        // A message with offset 0 keeps its place in the list as null. Only a null
                        // from a nonzero offset is a failure, which the next test tells apart.
                        d->events.push_back(offset ? Text(offset) : nullptr);
                        if (offset && !d->events.back()) {
                            m_at = textAt;
                            return Fail("a message's text lies outside the file");
                        }
                    }
                }
                data.push_back(std::move(d));
            }
            // With a length of 60, a keyframe at 59.9999 moves to 60 and one at 59.9 stays. The
            // length must therefore be set on the sequence before its lists are loaded.
            if (sequence->length - 0.0002f < position && position < sequence->length) position = sequence->length;
            store->Add(position, 0, stretch, std::move(data));
        }
        return true;
    }

    // The curve loader works on the walker's own cursor, so reading goes on behind the curve. On
    // failure the loader's offset is put into m_at first, since Fail reports from there.
    bool Curve(bool registered, std::shared_ptr<AnimCurve>* out)
    {
        std::string why;
        uint64_t failAt = 0;
        if (AnimCurve_LoadEmbedded(m_image, m_size, &m_at, registered, out, &failAt, &why)) return true;
        m_at = failAt;
        return Fail("%s", why.c_str());
    }

    bool Keyframes(SeqTrack* track, int32_t type)
    {
        // What precedes the list can end off a 4-byte boundary; without this step the
        // interpolation or the count would be read from the wrong bytes.
        AlignTo4();
        if (HasCurves(type)) {
            if (!Need(4, "the track's interpolation")) return false;
            const int32_t interpolation = S32();
            if (track) track->interpolation = interpolation;
        }
        if (!Need(4, "the keyframe count")) return false;
        const uint32_t count = U32();
        if (!Count(count, kKeyHeader, "keyframes")) return false;
        const uint64_t record = RecordSize(type);
        SeqKeyframeStore* store = track ? track->GetRoot() : nullptr;
        for (uint32_t k = 0; k < count; ++k) {
            if (!Need(kKeyHeader, "a keyframe")) return false;
            const float position = F32();
            const float length = F32();
            const bool stretch = U32() != 0;
            Skip(4);
            const int32_t channels = S32();
            if (channels < 0) return Fail("keyframe %u has %d channels", k, channels);
            // Checked before the loop so that a huge channel count is refused at once. The record
            // size is nonzero here because Track calls this only for types that have one.
            if (!Count(uint64_t(channels), record, "keyframe channels")) return false;
            std::vector<std::unique_ptr<SeqKeyData>> data;
            for (int32_t c = 0; c < channels; ++c) {
                if (!Need(record, "a keyframe channel")) return false;
                auto d = std::make_unique<SeqKeyData>();
                d->kind = type;
                d->channel = S32();
                switch (type) {
                case 2:
                    d->index = S32();
                    d->emitterIndex = S32();
                    d->playbackMode = S32();
                    break;
                case 3: case 19:
                    d->value = F32();
                    d->curveEmbedded = U32() != 0;
                    d->curveIndex = S32();
                    break;
                case 4:
                    d->colour = U32();
                    d->curveEmbedded = U32() != 0;
                    d->curveIndex = S32();
                    break;
                // Only the low byte counts: a word of 0x100 reads as false.
                case 5: d->boolValue = (U32() & 0xFF) != 0; break;
                case 6:
                    if (!String("a string keyframe's text", &d->hasText, &d->text)) return false;
                    break;
                case 17:
                    if (!String("a text keyframe's text", &d->hasText, &d->text)) return false;
                    // Exactly 1 turns wrapping on; any other value, 2 included, leaves it off.
                    d->wrap = U32() == 1;
                    d->alignment = S32();
                    d->index = S32();
                    d->wrapMode = S32();
                    d->origin = S32();
                    break;
                // Types 1, 7, 13, 14 and 18 hold one index beside the channel, which makes up
                // their 8 bytes.
                default: d->index = S32(); break;
                }
                // An embedded curve lies directly behind its channel record, so it has to be read
                // before the next channel or that channel would start inside the curve's data.
                if (HasCurves(type) && d->curveEmbedded && !Curve(false, &d->embeddedCurve)) return false;
                data.push_back(std::move(d));
            }
            if (store) store->Add(position, length, stretch, std::move(data));
        }
        return true;
    }

    // A track entry and its children. Null with the failure recorded, or a
    // track; a type name that names no track makes none (its entry is still
    // read through, it has no keyframe list).
    bool Track(int depth, void* parent, std::unique_ptr<SeqTrack>* out)
    {
        // Top-level tracks are at depth 0, so depth 64 still loads and 65 is refused. The limit
        // bounds the recursion and with it the stack used.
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
        auto track = type >= 0 ? std::make_unique<SeqTrack>(type) : nullptr;
        const int32_t subType = S32();
        const int32_t traits = S32();
        const bool creation = U32() != 0;
        const int32_t links = S32();
        const int32_t resources = S32();
        const int32_t children = S32();
        if (links < 0 || resources < 0 || children < 0) {
            // Points at the link count, the first of the three counts, behind five words of 4
            // bytes.
            m_at = entry + 0x14;
            return Fail("a track has %d links, %d resources and %d child tracks", links, resources, children);
        }
        if (track) {
            if (name) track->name = name;
            track->subType = subType;
            track->traits = traits;
            track->isCreationTrack = creation;
            // The parent is the sequence at depth 0 and a SeqTrack below that. The pointer has no
            // type, so parentIsTrack has to be set along with it.
            track->parent = parent;
            track->parentIsTrack = depth > 0;
        }
        if (!Count(uint64_t(links), 4, "track links")) return false;
        for (int32_t l = 0; l < links; ++l) {
            if (!Need(4, "a track link")) return false;
            const uint32_t tag = U32();
            // Tag 0 is followed by a track id, which is consumed even when no track is made, to
            // keep the cursor in step. Other tags are a single word. If several ids occur, the
            // last one stays.
            if (tag == 0) {
                if (!Need(4, "a linked track id")) return false;
                const int32_t id = S32();
                if (track) {
                    track->hasLink = true;
                    track->linkId = id;
                }
            } else if (track && tag == 1) {
                track->hidden = true;
            } else if (track && tag == 2) {
                track->disabled = true;
            }
        }
        if (!Count(uint64_t(resources), 4, "track resources")) return false;
        for (int32_t r = 0; r < resources; ++r) {
            if (!Need(4, "a track resource")) return false;
            const uint32_t textAt = U32();
            if (!textAt) continue;
            const char* text = GameFile_String(textAt);
            if (!text) return Fail("a track resource's text lies outside the file");
            // This text announces a curve stored right behind it within the resource list. The
            // curve is read even without a track, because the next resource begins after it. Other
            // texts are only checked.
            if (std::strcmp(text, "TWAnimCurve") == 0) {
                std::shared_ptr<AnimCurve> curve;
                if (!Curve(true, &curve)) return false;
                if (track) track->curves.push_back(std::move(curve));
            }
        }
        if (!Count(uint64_t(children), kTrackHeader, "child tracks")) return false;
        for (int32_t c = 0; c < children; ++c) {
            std::unique_ptr<SeqTrack> child;
            // The raw parent pointer stays valid when the unique_ptr is moved later, since the
            // track itself does not move. Under an entry of unknown type the children are read and
            // then dropped.
            if (!Track(depth + 1, track.get(), &child)) return false;
            if (child && track) track->children.push_back(std::move(child));
        }
        if (track) {
            // Children stored as A, B, C end up as C, B, A, the same turn Sequence_LoadTracks
            // gives the top-level tracks.
            std::reverse(track->children.begin(), track->children.end());
            // The keyframe list comes after all child tracks in the file, so it can be read only
            // now.
            if (RecordSize(type) && !Keyframes(track.get(), type)) return false;
        }
        *out = std::move(track);
        return true;
    }

    // The event functions: {event number, name}; names are kept for the
    // binding after every chunk is read.
    bool EventFunctions(Sequence* sequence)
    {
        if (!Need(4, "the event function count")) return false;
        const uint32_t count = U32();
        // Each entry is exactly two words, so this one check covers every read in the loop.
        if (!Count(count, 8, "event functions")) return false;
        for (uint32_t e = 0; e < count; ++e) {
            const int32_t event = S32();
            bool has = false;
            std::string name;
            if (!String("an event function's name", &has, &name)) return false;
            // Tested after both words are read, so a skipped entry still moves the cursor on to
            // the next one.
            if (!has || name.empty() || event == -1) continue;
            sequence->eventFunctionNames.emplace_back(event, name);
        }
        return true;
    }

private:
    // A string of the file, copied once however many messages name it (a
    // file naming one long text over and over costs no more than the text).
    std::shared_ptr<const std::string> Text(uint32_t offset)
    {
        auto& text = m_texts[offset];
        if (!text) {
            // If the offset lies outside the file the entry stays null, and EventKeys turns that
            // null into its failure.
            const char* at = GameFile_String(offset);
            if (at) text = std::make_shared<const std::string>(at);
        }
        return text;
    }

    // Keyed by file offset. The strings are shared with the keyframe data and so live on after the
    // walker is gone.
    std::unordered_map<uint32_t, std::shared_ptr<const std::string>> m_texts;
    const uint8_t* m_image;
    uint64_t m_size;
    uint64_t m_at;
};

} // namespace

bool Sequence_LoadTracks(Sequence* sequence, uint64_t entryAt, uint64_t* failAt, std::string* message)
{
    Walker w(g_GameFile.image, g_GameFile.size, entryAt + kEntryHeader);
    std::vector<std::shared_ptr<SeqTrack>> tracks;
    // Has to come before the first EventKeys: it empties what an earlier load left and creates the
    // stores that the walk fills.
    Sequence_ClearContents(sequence);
    bool ok = w.EventKeys(sequence, false) && w.Need(4, "the track count");
    if (ok) {
        const uint32_t count = w.U32();
        ok = w.Count(count, kTrackHeader, "tracks");
        for (uint32_t t = 0; ok && t < count; ++t) {
            std::unique_ptr<SeqTrack> track;
            ok = w.Track(0, sequence, &track);
            if (ok && track) tracks.push_back(std::move(track));
        }
    }
    // The order is that of the file: event functions, then moments. The short circuit keeps a
    // failed walk from reading on and overwriting the first failure's offset and text.
    ok = ok && w.EventFunctions(sequence) && w.EventKeys(sequence, true);
    if (!ok) {
        tracks.clear();
        // The event stores and function names may already be partly filled, so they are emptied
        // and the caller gets a sequence without half-read lists.
        Sequence_ClearContents(sequence);
        if (failAt) *failAt = w.failAt;
        if (message) *message = w.message;
        return false;
    }
    // The last track in the file becomes the front one, which is where the sprite code looks for
    // the sprite-frames track.
    std::reverse(tracks.begin(), tracks.end());
    sequence->tracks = std::move(tracks);
    // Must follow the assignment, because it rebuilds the frame key times from the sequence's
    // front track.
    Sequence_NoteTracksChanged(sequence);
    return true;
}
