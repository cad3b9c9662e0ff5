/*
 * Serialises texture groups into the TGIN chunk. Offset and string words are written as zeros,
 * with fixes collected beside the body, and each group's four lists follow its record directly.
 */
#include "tests/support/TextureGroupWriter.h"
#include "tests/support/BytePut.h"

std::vector<uint8_t> TextureGroupWriter_Body(const std::vector<WriterTextureGroup>& groups, std::vector<CGameWriter::ChunkFix>& fixes,
                                             int32_t version)
{
    std::vector<uint8_t> b;
    Put32(b, uint32_t(version));
    Put32(b, uint32_t(groups.size()));
    const size_t offsets = b.size();
    for (size_t i = 0; i < groups.size(); ++i) Put32(b, 0);
    for (size_t i = 0; i < groups.size(); ++i) {
        const WriterTextureGroup& g = groups[i];
        fixes.push_back({uint32_t(offsets + 4 * i), false, "", uint32_t(b.size())});
        for (const std::string* text : {&g.name, &g.directory, &g.extension}) {
            // An empty text gets no fix, so its word stays 0.
            if (!text->empty()) fixes.push_back({uint32_t(b.size()), true, *text, 0});
            Put32(b, 0);
        }
        Put32(b, uint32_t(g.loadType));
        const size_t lists = b.size();
        // All four list slots come before the first list. With slots at 100 the first list starts
        // at 116; if it holds two values, it takes 12 bytes and the second starts at 128.
        for (int k = 0; k < 4; ++k) Put32(b, 0);
        const std::vector<int32_t>* all[4] = {&g.textures, &g.sprites, &g.fonts, &g.tilesets};
        for (int k = 0; k < 4; ++k) {
            fixes.push_back({uint32_t(lists + 4 * k), false, "", uint32_t(b.size())});
            Put32(b, uint32_t(all[k]->size()));
            for (int32_t v : *all[k]) Put32(b, uint32_t(v));
        }
    }
    return b;
}

void TextureGroupWriter_Write(CGameWriter& writer, const std::vector<WriterTextureGroup>& groups, int32_t version)
{
    std::vector<CGameWriter::ChunkFix> fixes;
    std::vector<uint8_t> body = TextureGroupWriter_Body(groups, fixes, version);
    writer.SetChunkWithFixes("TGIN", std::move(body), std::move(fixes));
}
