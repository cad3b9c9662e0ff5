// The FEDS chunk for the game-file writer: a skipped word, the entry count,
// a file offset per entry, and each entry's name and info text (JSON) as
// strings of the file.
#pragma once
#include "tests/support/GameWriter.h"
#include <string>
#include <vector>

struct WriterEffect {
    std::string name;
    std::string info;    // the info text, written as given
    bool empty = false;  // an entry offset of 0
};

std::vector<uint8_t> EffectWriter_Body(const std::vector<WriterEffect>& effects, std::vector<CGameWriter::ChunkFix>& fixes);
void EffectWriter_Write(CGameWriter& writer, const std::vector<WriterEffect>& effects);
