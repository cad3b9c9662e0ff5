// The SEQN chunk of test games: sequence entries with their fixed part,
// message-event keyframes and tracks (event functions and moments empty).
// The same entry layout is what a sprite's own sequence holds.
#pragma once
#include "tests/support/GameWriter.h"
#include <string>
#include <utility>
#include <vector>

struct WriterKeyframe {
    float position = 0, length = 1;
    bool stretch = false;
    int32_t channels = 1;        // channel records written: channel c, value `value`
    int32_t value = 0;
    bool embeddedCurve = false;  // real, colour and audio-effect records: a curve follows each
    // Kinds of 8-byte records: when not empty, these (channel, value)
    // records are written in place of the ones above.
    std::vector<std::pair<int32_t, int32_t>> records;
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
    int32_t curveResources = 0;                  // "TWAnimCurve" resources, each with its curve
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
    int32_t messageEvents = 0;     // message-event keyframes of one channel with two messages
    std::vector<WriterMessageKey> messageKeys;   // written after those
    std::vector<WriterTrack> tracks;
};

// Appends one sequence entry to a chunk body (string and local fixes into
// that body). Keyframe lists are aligned to 4 bytes from the body's start,
// which is their file alignment when the body starts on a multiple of 4.
void SequenceWriter_PutEntry(std::vector<uint8_t>& body, const WriterSequence& sequence,
                             std::vector<CGameWriter::ChunkFix>& fixes);

std::vector<uint8_t> SequenceWriter_Body(const std::vector<WriterSequence>& sequences, std::vector<CGameWriter::ChunkFix>& fixes);
void SequenceWriter_Write(CGameWriter& writer, const std::vector<WriterSequence>& sequences);
