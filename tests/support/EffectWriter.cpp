/*
 * Builds the FEDS chunk with zeros where offsets belong and records a fix for each, which the game
 * writer receives together with the body.
 */
#include "tests/support/EffectWriter.h"
#include "tests/support/BytePut.h"

std::vector<uint8_t> EffectWriter_Body(const std::vector<WriterEffect>& effects, std::vector<CGameWriter::ChunkFix>& fixes)
{
    std::vector<uint8_t> b;
    Put32(b, 1);
    Put32(b, uint32_t(effects.size()));
    const size_t offsets = b.size();
    for (size_t i = 0; i < effects.size(); ++i) Put32(b, 0);
    for (size_t i = 0; i < effects.size(); ++i) {
        // Without a fix the slot keeps its 0.
        if (effects[i].empty) continue;
        // Taken before the entry's words are added, so the size is the entry's start.
        fixes.push_back({uint32_t(offsets + 4 * i), false, "", uint32_t(b.size())});
        fixes.push_back({uint32_t(b.size()), true, effects[i].name, 0});
        Put32(b, 0);
        fixes.push_back({uint32_t(b.size()), true, effects[i].info, 0});
        Put32(b, 0);
    }
    return b;
}

void EffectWriter_Write(CGameWriter& writer, const std::vector<WriterEffect>& effects)
{
    std::vector<CGameWriter::ChunkFix> fixes;
    std::vector<uint8_t> body = EffectWriter_Body(effects, fixes);
    writer.SetChunkWithFixes("FEDS", std::move(body), std::move(fixes));
}
