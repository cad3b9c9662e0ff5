// The SEQN chunk of test games: sequence entries with their fixed part and
// empty keyframe, track, event-function and moment lists.
#pragma once
#include "tests/support/GameWriter.h"
#include <string>
#include <vector>

struct WriterSequence {
    std::string name;
    bool empty = false;            // an empty slot
    int32_t loopmode = 0;
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    float length = 60;
    int32_t xorigin = 0, yorigin = 0;
    float volume = 1;
};

std::vector<uint8_t> SequenceWriter_Body(const std::vector<WriterSequence>& sequences, std::vector<CGameWriter::ChunkFix>& fixes);
void SequenceWriter_Write(CGameWriter& writer, const std::vector<WriterSequence>& sequences);
