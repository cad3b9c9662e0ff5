/*
 * Lays out the bodies of the emitter and particle-system chunks and hands them to the game writer.
 * Each body is a count and a table of entry offsets followed by the entries, with all numbers
 * little-endian. Offsets are not final here: their words are written as 0, and a list of fixes
 * built alongside records where each one sits and what it refers to, either a name or a position
 * in the same body. Body and fixes therefore have to reach the writer together.
 */
#include "tests/support/ParticleWriter.h"

#include <cstring>

namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}
// Stores the float's bit pattern unchanged: 1.0f becomes the bytes 00 00 80 3F.
void PutF(std::vector<uint8_t>& b, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Put32(b, u);
}

// The common head: a word not read, the count, then the entry offsets
// (local fixes, 0 for an empty entry); returns where the table starts.
size_t Head(std::vector<uint8_t>& b, size_t count)
{
    Put32(b, 1);
    Put32(b, uint32_t(count));
    const size_t table = b.size();
    for (size_t i = 0; i < count; ++i) Put32(b, 0);
    return table;
}

// The fix takes the position of the word about to be written, so it is added before the word. An
// empty name adds no fix and its word stays 0.
void Name(std::vector<uint8_t>& b, const std::string& name, std::vector<CGameWriter::ChunkFix>& fixes)
{
    if (!name.empty()) fixes.push_back({uint32_t(b.size()), true, name, 0});
    Put32(b, 0);
}

} // namespace

// With two filled emitters the table starts at 8 and the entries at 16 and 252, so the fixes join
// word 8 to 16 and word 12 to 252.
std::vector<uint8_t> ParticleWriter_EmitterBody(const std::vector<WriterParticleEmitter>& emitters,
                                                std::vector<CGameWriter::ChunkFix>& fixes)
{
    std::vector<uint8_t> b;
    const size_t table = Head(b, emitters.size());
    for (size_t i = 0; i < emitters.size(); ++i) {
        const WriterParticleEmitter& e = emitters[i];
        // An empty slot gets neither entry nor fix, but keeps its table word, so the emitters
        // after it keep their indices.
        if (e.empty) continue;
        fixes.push_back({uint32_t(table + 4 * i), false, "", uint32_t(b.size())});
        // 59 words of four bytes follow, flags included, which makes the 236; a field added or
        // dropped shifts every later one.
        const size_t start = b.size();
        Name(b, e.name, fixes);
        Put32(b, e.enabled);
        Put32(b, uint32_t(e.mode));
        PutF(b, e.number);
        Put32(b, e.relative);
        PutF(b, e.delayMin);
        PutF(b, e.delayMax);
        Put32(b, uint32_t(e.delayUnit));
        PutF(b, e.intervalMin);
        PutF(b, e.intervalMax);
        Put32(b, uint32_t(e.intervalUnit));
        Put32(b, uint32_t(e.distribution));
        Put32(b, uint32_t(e.regionShape));
        for (float f : {e.cx, e.cy, e.w, e.h}) PutF(b, f);
        // No field feeds this word, yet it holds its place in the layout before the sprite.
        Put32(b, 0);
        Put32(b, uint32_t(e.sprite));
        Put32(b, uint32_t(e.shape));
        PutF(b, e.frame);
        Put32(b, e.animate);
        Put32(b, e.stretch);
        Put32(b, e.random);
        for (uint32_t c : e.colour) Put32(b, c);
        Put32(b, e.additive);
        // The order of this list is the order in the entry, not a matter of style.
        for (float f : {e.lifeMin, e.lifeMax, e.xscale, e.yscale, e.sizeXMin, e.sizeXMax, e.sizeYMin, e.sizeYMax, e.sizeXIncr, e.sizeYIncr,
                        e.sizeXWiggle, e.sizeYWiggle, e.speedMin, e.speedMax, e.speedIncr, e.speedWiggle, e.gravAmount, e.gravDir, e.dirMin,
                        e.dirMax, e.dirIncr, e.dirWiggle, e.angMin, e.angMax, e.angIncr, e.angWiggle})
            PutF(b, f);
        Put32(b, e.angRelative);
        for (int32_t v : {e.deathType, e.deathNumber, e.stepType, e.stepNumber}) Put32(b, uint32_t(v));
        if (b.size() - start != 236) b.resize(start + 236);   // the layout is 236 bytes; never reached
    }
    return b;
}

// Unlike emitters, system entries vary in size: 24 bytes plus 4 for each emitter index, so one
// with three emitters takes 36.
std::vector<uint8_t> ParticleWriter_SystemBody(const std::vector<WriterParticleSystem>& systems, std::vector<CGameWriter::ChunkFix>& fixes)
{
    std::vector<uint8_t> b;
    const size_t table = Head(b, systems.size());
    for (size_t i = 0; i < systems.size(); ++i) {
        const WriterParticleSystem& s = systems[i];
        if (s.empty) continue;
        fixes.push_back({uint32_t(table + 4 * i), false, "", uint32_t(b.size())});
        Name(b, s.name, fixes);
        Put32(b, uint32_t(s.xorigin));
        Put32(b, uint32_t(s.yorigin));
        Put32(b, uint32_t(s.drawOrder));
        Put32(b, s.globalSpace);
        // The count must come right before the indices. They are written as given, with no check
        // against the emitter list.
        Put32(b, uint32_t(s.emitters.size()));
        for (int32_t e : s.emitters) Put32(b, uint32_t(e));
    }
    return b;
}

void ParticleWriter_Write(CGameWriter& writer, const std::vector<WriterParticleEmitter>& emitters,
                          const std::vector<WriterParticleSystem>& systems)
{
    // One fix list per chunk, because positions count from the start of that chunk's own body.
    std::vector<CGameWriter::ChunkFix> ef, sf;
    std::vector<uint8_t> eb = ParticleWriter_EmitterBody(emitters, ef);
    std::vector<uint8_t> sb = ParticleWriter_SystemBody(systems, sf);
    writer.SetChunkWithFixes("PSEM", std::move(eb), std::move(ef));
    writer.SetChunkWithFixes("PSYS", std::move(sb), std::move(sf));
}
