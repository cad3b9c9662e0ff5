#include "tests/support/SequenceWriter.h"
#include "tests/support/BytePut.h"

std::vector<uint8_t> SequenceWriter_Body(const std::vector<WriterSequence>& sequences, std::vector<CGameWriter::ChunkFix>& fixes)
{
    std::vector<uint8_t> b;
    Put32(b, 1);
    Put32(b, uint32_t(sequences.size()));
    const size_t slots = b.size();
    for (size_t i = 0; i < sequences.size(); ++i) Put32(b, 0);
    for (size_t i = 0; i < sequences.size(); ++i) {
        const WriterSequence& s = sequences[i];
        if (s.empty) continue;
        fixes.push_back({uint32_t(slots + 4 * i), false, "", uint32_t(b.size())});
        fixes.push_back({uint32_t(b.size()), true, s.name, 0});
        Put32(b, 0);
        Put32(b, uint32_t(s.loopmode));
        PutF(b, s.playbackSpeed);
        Put32(b, uint32_t(s.playbackSpeedType));
        PutF(b, s.length);
        Put32(b, uint32_t(s.xorigin));
        Put32(b, uint32_t(s.yorigin));
        PutF(b, s.volume);
        Put32(b, 0);
        Put32(b, 0);
        // Message events, tracks, event functions, moments: none.
        for (int list = 0; list < 4; ++list) Put32(b, 0);
    }
    return b;
}

void SequenceWriter_Write(CGameWriter& writer, const std::vector<WriterSequence>& sequences)
{
    std::vector<CGameWriter::ChunkFix> fixes;
    std::vector<uint8_t> body = SequenceWriter_Body(sequences, fixes);
    writer.SetChunkWithFixes("SEQN", std::move(body), std::move(fixes));
}
