/*
 * Builds the bodies of the SEQN and ACRV chunks from plain descriptions of sequences and curves.
 * Both bodies open with two words, the second being the entry count, then a table of one slot per
 * entry, with the entries appended behind it. Strings and filled slots are written as 0 and
 * recorded in a fixes list, so the bytes and their fixes have to reach the writer together.
 * Recorded offsets count from the body's start, so bytes may only be appended: an insertion
 * further forward would shift what earlier fixes point at. Tracks recurse into their children, and
 * both chunks share one curve channel layout.
 */
#include "tests/support/SequenceWriter.h"
#include "tests/support/BytePut.h"
#include <algorithm>

namespace {

// How a track kind stores its keyframes. PutChannel picks the fields by the kind's name while
// PutTrack sizes its generated records by these numbers, so the two must agree: a text record is 7
// words, hence 28.
struct KindLayout {
    const char* name;
    uint32_t record;   // bytes of a channel record
    bool curves;       // interpolation word, records that may carry a curve
};
const KindLayout kLayouts[] = {
    {"RealTrack", 16, true},   {"GraphicTrack", 8, false}, {"InstanceTrack", 8, false},  {"ParticleTrack", 8, false},
    {"ColourTrack", 16, true}, {"SpriteFramesTrack", 8, false}, {"SequenceTrack", 8, false}, {"AudioTrack", 16, false},
    {"TextTrack", 28, false},  {"StringTrack", 8, false},  {"BoolTrack", 8, false},      {"AudioEffectTrack", 16, true},
};

// Compares from the third character on, so "TWRealTrack" finds "RealTrack". The length test comes
// first because compare throws when its start lies past the end of the text. Null means an unknown
// kind.
const KindLayout* Layout(const std::string& type)
{
    for (const KindLayout& k : kLayouts)
        if (type.size() > 2 && type.compare(2, std::string::npos, k.name) == 0) return &k;
    return nullptr;
}

// Writes the 4-byte place of a string's offset and notes it for the writer to fill. An empty text
// gets no fix, so its offset stays 0.
void PutString(std::vector<uint8_t>& b, const std::string& text, std::vector<CGameWriter::ChunkFix>& fixes)
{
    if (!text.empty()) fixes.push_back({uint32_t(b.size()), true, text, 0});
    Put32(b, 0);
}

// An embedded curve: one channel of two points.
void PutCurve(std::vector<uint8_t>& b)
{
    // The form a WriterCurve takes too: a word of 0, then the channel list. Two points of six
    // floats run from (0, 0) to (1, 1), which makes 72 bytes with the six words before them.
    Put32(b, 0);
    Put32(b, 1);
    Put32(b, 0);       // channel name: none
    Put32(b, 0);       // linear
    Put32(b, 16);
    Put32(b, 2);
    for (float f : {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 0.f, 0.f}) PutF(b, f);
}


// One full channel record of the kind.
void PutChannel(std::vector<uint8_t>& b, const KindLayout& k, const std::string& type, const WriterChannel& c,
                std::vector<CGameWriter::ChunkFix>& fixes)
{
    const std::string kind = type.substr(2);
    Put32(b, uint32_t(c.channel));
    // With the channel word, each branch comes to k.record bytes: three more words here and for
    // audio, six more for text, one more for the rest.
    if (k.curves) {
        if (kind == "ColourTrack") Put32(b, c.colour);
        else PutF(b, c.value);
        Put32(b, c.curveEmbedded);
        Put32(b, uint32_t(c.curveIndex));
        // The curve follows the 16-byte record and is not counted in it. The curve index is
        // written either way.
        if (c.curveEmbedded) {
            Put32(b, 0);
            AnimCurveWriter_PutChannels(b, c.curve, fixes);
        }
    } else if (kind == "AudioTrack") {
        Put32(b, uint32_t(c.index));
        Put32(b, uint32_t(c.emitter));
        Put32(b, uint32_t(c.mode));
    } else if (kind == "TextTrack") {
        PutString(b, c.text, fixes);
        Put32(b, c.word);
        Put32(b, uint32_t(c.alignment));
        Put32(b, uint32_t(c.index));
        Put32(b, uint32_t(c.wrapMode));
        Put32(b, uint32_t(c.origin));
    } else if (kind == "StringTrack") {
        PutString(b, c.text, fixes);
    } else if (kind == "BoolTrack") {
        Put32(b, c.word);
    } else {
        Put32(b, uint32_t(c.index));
    }
}

void PutTrack(std::vector<uint8_t>& b, const WriterTrack& t, std::vector<CGameWriter::ChunkFix>& fixes)
{
    PutString(b, t.type, fixes);
    PutString(b, t.name, fixes);
    Put32(b, uint32_t(t.subType));
    Put32(b, uint32_t(t.traits));
    Put32(b, t.creation);
    Put32(b, uint32_t(t.linkTags.size()));
    // One count covers both sources of curves, the generated ones and the given ones, which are
    // written in that order further down.
    Put32(b, uint32_t(t.curveResources) + uint32_t(t.curves.size()));
    Put32(b, uint32_t(t.children.size()));
    // The count above is of tags, not words: tags {0, 5} take three words, because the linked id
    // sits between them.
    for (uint32_t tag : t.linkTags) {
        Put32(b, tag);
        if (tag == 0) Put32(b, uint32_t(t.linkId));
    }
    for (int32_t r = 0; r < t.curveResources; ++r) {
        PutString(b, "TWAnimCurve", fixes);
        PutCurve(b);
    }
    for (const WriterCurve& c : t.curves) {
        PutString(b, "TWAnimCurve", fixes);
        Put32(b, 0);
        AnimCurveWriter_PutChannels(b, c, fixes);
    }
    // Children come whole, with their own keyframes, before this track's keyframe list.
    for (const WriterTrack& c : t.children) PutTrack(b, c, fixes);
    const KindLayout* k = Layout(t.type);
    // A track of an unknown kind ends here, with no keyframe count. For the others the padding
    // that follows matters only after a skewed start, as the rest is written in 4-byte units: a
    // skew of 2 gives the first keyframe list 2 zero bytes, and what comes later is back on the
    // grid.
    if (!k) return;
    while (b.size() % 4) b.push_back(0);
    if (k->curves) Put32(b, uint32_t(t.interpolation));
    Put32(b, uint32_t(t.keys.size()));
    for (const WriterKeyframe& key : t.keys) {
        PutF(b, key.position);
        PutF(b, key.length);
        Put32(b, key.stretch);
        Put32(b, 0);
        // Full records win over the short pairs, and those over the generated records. Each form
        // writes its own record count.
        if (!key.data.empty()) {
            Put32(b, uint32_t(key.data.size()));
            for (const WriterChannel& c : key.data) PutChannel(b, *k, t.type, c, fixes);
            continue;
        }
        // Pairs fit only kinds whose record is the channel and one value; for other kinds they are
        // ignored and the generated records are written.
        if (!key.records.empty() && k->record == 8) {
            Put32(b, uint32_t(key.records.size()));
            for (auto [channel, value] : key.records) {
                Put32(b, uint32_t(channel));
                Put32(b, uint32_t(value));
            }
            continue;
        }
        Put32(b, uint32_t(key.channels));
        for (int32_t c = 0; c < key.channels; ++c) {
            Put32(b, uint32_t(c));
            Put32(b, uint32_t(key.value));
            // Fills the record up to its size after the two words above: two more words make 16,
            // five more make 28. Audio shares the 16-byte case, and its third word stays 0 because
            // it carries no curves.
            if (k->record == 16) {
                Put32(b, k->curves && key.embeddedCurve);
                Put32(b, uint32_t(-1));
            } else if (k->record == 28) {
                for (int w = 0; w < 5; ++w) Put32(b, 0);
            }
            if (k->curves && key.embeddedCurve) PutCurve(b);
        }
    }
}

} // namespace

WriterTrack SequenceWriter_Track(const std::string& kind, const std::string& name, const std::vector<std::pair<float, float>>& keys)
{
    WriterTrack t;
    t.type = "TW" + kind;
    t.name = name;
    for (auto [position, length] : keys) {
        WriterKeyframe k;
        k.position = position;
        k.length = length;
        t.keys.push_back(k);
    }
    return t;
}

// Writes the fixed part, then the message events, tracks, event functions and moments, each list
// behind its own count. The order is the format, so a new field has to go in at its exact place.
void SequenceWriter_PutEntry(std::vector<uint8_t>& b, const WriterSequence& s, std::vector<CGameWriter::ChunkFix>& fixes)
{
    PutString(b, s.name, fixes);
    Put32(b, uint32_t(s.loopmode));
    PutF(b, s.playbackSpeed);
    Put32(b, uint32_t(s.playbackSpeedType));
    PutF(b, s.length);
    Put32(b, uint32_t(s.xorigin));
    Put32(b, uint32_t(s.yorigin));
    PutF(b, s.volume);
    PutF(b, s.width);
    PutF(b, s.height);
    // The count is the sum of both lists, so the two loops below must together write exactly that
    // many keyframes.
    Put32(b, uint32_t(s.messageEvents) + uint32_t(s.messageKeys.size()));
    for (int32_t m = 0; m < s.messageEvents; ++m) {
        // Generated event m lies at position m with length 0, so several of them do not share a
        // position.
        PutF(b, float(m));
        PutF(b, 0);
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, 1);
        Put32(b, 0);     // channel
        Put32(b, 2);     // messages
        PutString(b, "hello", fixes);
        PutString(b, "world", fixes);
    }
    for (const WriterMessageKey& key : s.messageKeys) {
        PutF(b, key.position);
        PutF(b, key.length);
        Put32(b, key.stretch);
        Put32(b, 0);
        Put32(b, uint32_t(key.channels.size()));
        for (const WriterMessageChannel& c : key.channels) {
            Put32(b, uint32_t(c.channel));
            Put32(b, uint32_t(c.messages.size()));
            for (const std::string& m : c.messages) PutString(b, m, fixes);
        }
    }
    Put32(b, uint32_t(s.tracks.size()));
    for (const WriterTrack& t : s.tracks) PutTrack(b, t, fixes);
    Put32(b, uint32_t(s.eventFunctions.size()));
    for (const auto& [event, name] : s.eventFunctions) {
        Put32(b, uint32_t(event));
        PutString(b, name, fixes);
    }
    Put32(b, uint32_t(s.moments.size()));
    for (const WriterMomentKey& key : s.moments) {
        PutF(b, key.position);
        PutF(b, key.length);
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, uint32_t(key.channels.size()));
        for (const auto& [channel, name] : key.channels) {
            Put32(b, uint32_t(channel));
            // The word is the number of names that follow, 0 or 1. An empty name therefore writes
            // no offset at all, unlike an empty message.
            Put32(b, name.empty() ? 0 : 1);
            if (!name.empty()) PutString(b, name, fixes);
        }
    }
}

std::vector<uint8_t> SequenceWriter_Body(const std::vector<WriterSequence>& sequences, std::vector<CGameWriter::ChunkFix>& fixes)
{
    std::vector<uint8_t> b;
    Put32(b, 1);
    Put32(b, uint32_t(sequences.size()));
    const size_t slots = b.size();
    // Reserves the slots before any entry is written, so their places are known. With two
    // sequences they lie at 8 and 12, and the first entry starts at 16 plus its skew.
    for (size_t i = 0; i < sequences.size(); ++i) Put32(b, 0);
    for (size_t i = 0; i < sequences.size(); ++i) {
        const WriterSequence& s = sequences[i];
        // An empty entry keeps its slot at 0 and adds no fix, but still counts, so later indices
        // do not move.
        if (s.empty) continue;
        // The clamp keeps a negative skew from turning into a huge size_t.
        b.insert(b.end(), size_t(std::max(0, s.skew)), 0);
        // Taken after the skew bytes, so that the slot points at the entry itself and not at its
        // padding.
        fixes.push_back({uint32_t(slots + 4 * i), false, "", uint32_t(b.size())});
        SequenceWriter_PutEntry(b, s, fixes);
    }
    return b;
}

void SequenceWriter_Write(CGameWriter& writer, const std::vector<WriterSequence>& sequences)
{
    std::vector<CGameWriter::ChunkFix> fixes;
    std::vector<uint8_t> body = SequenceWriter_Body(sequences, fixes);
    writer.SetChunkWithFixes("SEQN", std::move(body), std::move(fixes));
}

void AnimCurveWriter_PutChannels(std::vector<uint8_t>& b, const WriterCurve& curve, std::vector<CGameWriter::ChunkFix>& fixes)
{
    Put32(b, uint32_t(curve.channels.size()));
    for (const WriterCurveChannel& c : curve.channels) {
        PutString(b, c.name, fixes);
        Put32(b, uint32_t(c.type));
        Put32(b, uint32_t(c.iterations));
        Put32(b, uint32_t(c.points.size()));
        // Each point takes six floats whatever it was given: {0.5, 1} is written as 0.5, 1, 0, 0,
        // 0, 0, and values past the sixth are dropped.
        for (const std::vector<float>& p : c.points)
            for (size_t i = 0; i < 6; ++i) PutF(b, i < p.size() ? p[i] : 0.0f);
    }
}

void AnimCurveWriter_Write(CGameWriter& writer, const std::vector<WriterCurve>& curves)
{
    std::vector<CGameWriter::ChunkFix> fixes;
    std::vector<uint8_t> b;
    Put32(b, 1);
    Put32(b, uint32_t(curves.size()));
    const size_t slots = b.size();
    for (size_t i = 0; i < curves.size(); ++i) Put32(b, 0);
    for (size_t i = 0; i < curves.size(); ++i) {
        // Skipped as in SequenceWriter_Body: the slot stays 0 and the index is kept.
        if (curves[i].empty) continue;
        fixes.push_back({uint32_t(slots + 4 * i), false, "", uint32_t(b.size())});
        PutString(b, curves[i].name, fixes);
        Put32(b, 0);
        AnimCurveWriter_PutChannels(b, curves[i], fixes);
    }
    writer.SetChunkWithFixes("ACRV", std::move(b), std::move(fixes));
}
