// The PSEM and PSYS chunks of test games: emitter entries of 236 bytes
// (each with the particle type it emits) and particle-system entries, each
// a list of emitter indices.
#pragma once
#include "tests/support/GameWriter.h"
#include <string>
#include <vector>

struct WriterParticleEmitter {
    bool empty = false;            // an empty slot (offset 0)
    std::string name = "em";       // "" writes the name offset 0
    bool enabled = true;
    int32_t mode = 0;              // 0 stream, 1 burst
    float number = 1;
    bool relative = false;
    float delayMin = 0, delayMax = 0;
    int32_t delayUnit = 1;
    float intervalMin = 0, intervalMax = 0;
    int32_t intervalUnit = 1;
    int32_t distribution = 0, regionShape = 0;
    float cx = 0, cy = 0, w = 0, h = 0;   // the region's centre and size
    int32_t sprite = -1, shape = 0;
    float frame = 0;
    bool animate = false, stretch = false, random = false;
    uint32_t colour[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};   // alpha in the top byte
    bool additive = false;
    float lifeMin = 100, lifeMax = 100;
    float xscale = 1, yscale = 1;
    float sizeXMin = 1, sizeXMax = 1, sizeYMin = 1, sizeYMax = 1, sizeXIncr = 0, sizeYIncr = 0, sizeXWiggle = 0, sizeYWiggle = 0;
    float speedMin = 0, speedMax = 0, speedIncr = 0, speedWiggle = 0;
    float gravAmount = 0, gravDir = 270;
    float dirMin = 0, dirMax = 0, dirIncr = 0, dirWiggle = 0;
    float angMin = 0, angMax = 0, angIncr = 0, angWiggle = 0;
    bool angRelative = false;
    int32_t deathType = 0, deathNumber = 0, stepType = 0, stepNumber = 0;
};

struct WriterParticleSystem {
    bool empty = false;
    std::string name = "ps";       // "" writes the name offset 0
    int32_t xorigin = 0, yorigin = 0, drawOrder = 0;
    bool globalSpace = false;
    std::vector<int32_t> emitters;
};

std::vector<uint8_t> ParticleWriter_EmitterBody(const std::vector<WriterParticleEmitter>& emitters,
                                                std::vector<CGameWriter::ChunkFix>& fixes);
std::vector<uint8_t> ParticleWriter_SystemBody(const std::vector<WriterParticleSystem>& systems,
                                               std::vector<CGameWriter::ChunkFix>& fixes);
// Sets PSEM and PSYS of the writer.
void ParticleWriter_Write(CGameWriter& writer, const std::vector<WriterParticleEmitter>& emitters,
                          const std::vector<WriterParticleSystem>& systems);
