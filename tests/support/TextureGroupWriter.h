// The TGIN chunk for the game-file writer: a version word, then per group
// its name, folder and extension, load type and the lists of its pages
// (TXTR numbers), sprites, fonts and tile sets.
#pragma once
#include "tests/support/GameWriter.h"
#include <cstdint>
#include <string>
#include <vector>

struct WriterTextureGroup {
    std::string name, directory, extension = ".png";
    int32_t loadType = 0;
    std::vector<int32_t> textures, sprites, fonts, tilesets;
};

std::vector<uint8_t> TextureGroupWriter_Body(const std::vector<WriterTextureGroup>& groups, std::vector<CGameWriter::ChunkFix>& fixes,
                                             int32_t version = 1);
void TextureGroupWriter_Write(CGameWriter& writer, const std::vector<WriterTextureGroup>& groups, int32_t version = 1);
