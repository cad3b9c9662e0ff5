// The SEQN chunk of test games: sequence entries with their fixed part,
// message-event keyframes, tracks with full keyframe data (values, colours,
// curve references and embedded curves, audio, text, bool and string
// fields), event functions and moments naming scripts; and the ACRV chunk
// (AnimCurveWriter). The same entry layout is what a sprite's own sequence
// holds.
#pragma once
#include "tests/support/GameWriter.h"
#include <string>
#include <utility>
#include <vector>

// An animation curve: channels of points {posx, value, in handle x, y, out
// handle x, y}.
struct WriterCurveChannel {
    std::string name;
    int32_t type = 0;        // 1 Catmull-Rom, 2 Bezier, else linear
    int32_t iterations = 16;
    std::vector<std::vector<float>> points;   // 2 or 6 floats each (missing handles 0)
};
struct WriterCurve {
    std::string name;
    bool empty = false;      // ACRV: an empty slot
    std::vector<WriterCurveChannel> channels;
};

// One channel record of a keyframe with every field a kind may hold; which
// fields are written follows the track's kind.
struct WriterChannel {
    int32_t channel = 0;
    int32_t index = 0;                 // sprite, sequence, image, object, particle system, sound, font
    int32_t emitter = 0, mode = 0;     // audio
    float value = 0;                   // real, audio effect
    uint32_t colour = 0xFFFFFFFF;      // colour
    uint32_t word = 0;                 // bool (its low byte), text: the wrap word
    uint32_t curveEmbedded = 0;        // real, colour, audio effect
    int32_t curveIndex = -1;
    WriterCurve curve;                 // written after the record when curveEmbedded is not 0
    std::string text;                  // string value, text
    int32_t alignment = 0, wrapMode = 0, origin = 0;
};

struct WriterKeyframe {
    float position = 0, length = 1;
    bool stretch = false;
    int32_t channels = 1;        // channel records written: channel c, value `value`
    int32_t value = 0;
    bool embeddedCurve = false;  // real, colour and audio-effect records: a curve follows each
    // Kinds of 8-byte records: when not empty, these (channel, value)
    // records are written in place of the ones above.
    std::vector<std::pair<int32_t, int32_t>> records;
    // When not empty: these full records are written in place of both.
    std::vector<WriterChannel> data;
};

// A moment keyframe: channel records naming a script function each (an
// empty name is written as a record of no names).
struct WriterMomentKey {
    float position = 0, length = 0;
    std::vector<std::pair<int32_t, std::string>> channels;
};

// A message-event keyframe: channel records with their messages (an empty
// text is written as no text, offset 0).
struct WriterMessageChannel {
    int32_t channel = 0;
    std::vector<std::string> messages;
};
struct WriterMessageKey {
    float position = 0, length = 0;
    bool stretch = false;
    std::vector<WriterMessageChannel> channels;
};

struct WriterTrack {
    std::string type = "TWSpriteFramesTrack";   // two prefix characters, then the kind's name
    std::string name;
    std::vector<uint32_t> linkTags;              // tag 0 is followed by a linked track id
    int32_t linkId = 7;                          // the id a tag 0 names
    int32_t subType = 0, traits = 0;
    bool creation = false;
    int32_t interpolation = 0;                   // real, colour and audio-effect tracks
    int32_t curveResources = 0;                  // "TWAnimCurve" resources, each with its curve
    std::vector<WriterCurve> curves;             // more resources: these curves
    std::vector<WriterKeyframe> keys;
    std::vector<WriterTrack> children;
};

// A track of the kind named (without the two prefix characters), with one
// keyframe of one channel per (position, length).
WriterTrack SequenceWriter_Track(const std::string& kind, const std::string& name,
                                 const std::vector<std::pair<float, float>>& keys = {});

struct WriterSequence {
    std::string name;
    bool empty = false;            // an empty slot
    int32_t loopmode = 0;
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    float length = 60;
    int32_t xorigin = 0, yorigin = 0;
    float volume = 1;
    float width = 0, height = 0;
    int32_t messageEvents = 0;     // message-event keyframes of one channel with two messages
    std::vector<WriterMessageKey> messageKeys;   // written after those
    std::vector<WriterTrack> tracks;
    std::vector<std::pair<int32_t, std::string>> eventFunctions;   // event number, script name
    std::vector<WriterMomentKey> moments;
    int32_t skew = 0;              // zero bytes before the entry, which then starts off the file's 4-byte grid
};

// Appends one sequence entry to a chunk body (string and local fixes into
// that body). Keyframe lists are aligned to 4 bytes from the body's start,
// which is their file alignment when the body starts on a multiple of 4.
void SequenceWriter_PutEntry(std::vector<uint8_t>& body, const WriterSequence& sequence,
                             std::vector<CGameWriter::ChunkFix>& fixes);

std::vector<uint8_t> SequenceWriter_Body(const std::vector<WriterSequence>& sequences, std::vector<CGameWriter::ChunkFix>& fixes);
void SequenceWriter_Write(CGameWriter& writer, const std::vector<WriterSequence>& sequences);

// The ACRV chunk: one slot per curve.
void AnimCurveWriter_Write(CGameWriter& writer, const std::vector<WriterCurve>& curves);
// A curve entry's channels (after its name or unused word).
void AnimCurveWriter_PutChannels(std::vector<uint8_t>& body, const WriterCurve& curve, std::vector<CGameWriter::ChunkFix>& fixes);
