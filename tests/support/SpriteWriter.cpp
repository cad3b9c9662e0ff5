/*
 * Builds the SPRT, TPAG and TXTR chunk bodies of a test game. An offset that is not filled in yet
 * is written as a zero word, and a fix pairs that slot with its target, so a body and its fixes
 * have to reach the writer together. SpriteWriter_Body lets a frame carry its page entry inside
 * SPRT or point into TPAG; SpriteWriter_WritePages makes the chunks the second form needs. The
 * other builders return ready-made sprites for these two.
 */
#include "tests/support/SpriteWriter.h"
#include <algorithm>
#include "tests/support/BytePut.h"
#include <cstring>

// Each row starts on a new byte: a row of 10 columns takes 2 bytes, and column 9 sets 0x80 >> 1 =
// 0x40 in the second. Rows may differ in length, and an empty row adds nothing.
std::vector<uint8_t> SpriteWriter_PackMask(const std::vector<std::vector<bool>>& grid)
{
    std::vector<uint8_t> out;
    for (const auto& row : grid) {
        std::vector<uint8_t> bytes((row.size() + 7) / 8, 0);
        for (size_t c = 0; c < row.size(); ++c)
            if (row[c]) bytes[c / 8] |= uint8_t(0x80 >> (c % 8));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

std::vector<uint8_t> SpriteWriter_Body(const std::vector<WriterSprite>& sprites, std::vector<CGameWriter::ChunkFix>& fixes)
{
    // The fixes below use positions in b, so b must be the chunk body from its first byte, not a
    // buffer per sprite.
    return GameWriter_NamedList(sprites, fixes, [&fixes](std::vector<uint8_t>& b, const WriterSprite& s) {
        for (int32_t v : {s.width, s.height, s.left, s.right, s.bottom, s.top}) Put32(b, uint32_t(v));
        Put32(b, s.transparent);
        Put32(b, s.smooth);
        Put32(b, s.preload);
        for (int32_t v : {s.bboxMode, s.collisionKind, s.xOrigin, s.yOrigin}) Put32(b, uint32_t(v));
        size_t sequenceAt = 0, nineAt = 0;
        // The plain layouts write no kind word, so kind is ignored there and the sprite gets
        // masks.
        const bool vector = s.layout >= LAYOUT_V1 && (s.kind == 1 || s.kind == 3);
        const bool skeleton = s.layout >= LAYOUT_V1 && s.kind == 2;
        // The same word decides differently by kind: 5 gives a frame list for kind 3 but none for
        // kind 1.
        const bool list = s.kind == 1 ? s.vectorWord >= 8 : s.vectorWord > 0;
        if (s.layout == LAYOUT_PLAIN_56) {
            Put32(b, uint32_t(s.frames.size()));
        } else if (s.layout == LAYOUT_PLAIN_60) {
            // One extra word moves the frame count from 56 to 60.
            Put32(b, 0);
            Put32(b, uint32_t(s.frames.size()));
        } else {
            // Stands where LAYOUT_PLAIN_56 has its frame count. The version after it is computed
            // from the enum's order, LAYOUT_V1 giving 1 and LAYOUT_V3 giving 3.
            Put32(b, 0xFFFFFFFFu);
            Put32(b, uint32_t(s.layout - LAYOUT_V1 + 1));
            Put32(b, uint32_t(s.kind));
            PutF(b, s.speed);
            Put32(b, uint32_t(s.speedType));
            // Earlier words of the sprite are already in b, so a real slot is never at 0, and 0
            // can mean that the layout has no such slot.
            if (s.layout >= LAYOUT_V2) { sequenceAt = b.size(); Put32(b, 0); }
            if (s.layout >= LAYOUT_V3) { nineAt = b.size(); Put32(b, 0); }
            if (vector) Put32(b, s.vectorWord);
            if (!vector || list) Put32(b, uint32_t(s.frames.size()));
        }
        // Kept as an offset, not a pointer, because b grows and may move; the slot of frame f is
        // at frameList + 4 * f.
        const size_t frameList = b.size();
        if (!vector || list)
            for (size_t f = 0; f < s.frames.size(); ++f) Put32(b, 0);
        if (vector) {
            b.insert(b.end(), s.vectorData.begin(), s.vectorData.end());
        } else if (skeleton) {
            Put32(b, uint32_t(s.skeletonVersion));
            Put32(b, 0);
            Put32(b, uint32_t(s.skeletonJson.size()));
            Put32(b, uint32_t(s.skeletonAtlas.size()));
            if (s.skeletonVersion < 2) {
                const std::vector<uint32_t> page = s.skeletonPages.empty() ? std::vector<uint32_t>{0, 0, 0} : s.skeletonPages[0];
                // Below version 2 the page's third word goes first: {64, 32, 900} is written as
                // 900, 64, 32.
                Put32(b, page.size() > 2 ? page[2] : 0);
                Put32(b, page.size() > 0 ? page[0] : 0);
                Put32(b, page.size() > 1 ? page[1] : 0);
            } else {
                Put32(b, uint32_t(s.skeletonPages.size()));
            }
            b.insert(b.end(), s.skeletonJson.begin(), s.skeletonJson.end());
            b.insert(b.end(), s.skeletonAtlas.begin(), s.skeletonAtlas.end());
            if (s.skeletonVersion < 2) {
                b.insert(b.end(), s.skeletonPageImage.begin(), s.skeletonPageImage.end());
            } else {
                // Three words for each page, whatever its vector holds: a short one is filled up
                // with 0 and extra words are dropped.
                for (const auto& page : s.skeletonPages)
                    for (size_t k = 0; k < 3; ++k) Put32(b, k < page.size() ? page[k] : 0);
            }
        } else {
            Put32(b, uint32_t(s.masks.size()));
            for (const auto& m : s.masks) {
                const std::vector<uint8_t> packed = SpriteWriter_PackMask(m);
                b.insert(b.end(), packed.begin(), packed.end());
            }
        }
        // Repeats the condition of the frame list; without a list there are no slots, and these
        // fixes would land in the vector data.
        for (size_t f = 0; f < s.frames.size() && (!vector || list); ++f) {
            const WriterPageEntry& p = s.frames[f];
            // No fix, so the slot keeps its 0.
            if (p.missing) continue;
            if (p.tpagAt >= 0) {
                // The target is an offset inside the TPAG body, which the chunk name in the fix
                // tells apart from one in SPRT. No entry is written here.
                fixes.push_back({uint32_t(frameList + 4 * f), false, "", uint32_t(p.tpagAt), "TPAG"});
                continue;
            }
            fixes.push_back({uint32_t(frameList + 4 * f), false, "", uint32_t(b.size())});
            for (int16_t v : {p.x, p.y, p.width, p.height, p.xOffset, p.yOffset, p.cropWidth, p.cropHeight, p.fullWidth,
                              p.fullHeight, p.texture})
                Put16(b, v);
        }
        // Needs both the slot and the flag, so a sprite in LAYOUT_V1 or a plain layout drops its
        // sequence silently.
        if (sequenceAt && s.sequence) {
            fixes.push_back({uint32_t(sequenceAt), false, "", uint32_t(b.size())});
            Put32(b, 1);
            WriterSequence own = s.ownSequence;
            // An origin of (0, 0) counts as not set; with only one coordinate non-zero, both are
            // kept as given.
            if (own.xorigin == 0 && own.yorigin == 0) {
                own.xorigin = s.xOrigin;
                own.yorigin = s.yOrigin;
            }
            SequenceWriter_PutEntry(b, own, fixes);
        }
        if (nineAt && s.hasNineSlice) {
            fixes.push_back({uint32_t(nineAt), false, "", uint32_t(b.size())});
            for (int32_t v : s.nineSlice) Put32(b, uint32_t(v));
        }
    });
}

void SpriteWriter_Write(CGameWriter& writer, const std::vector<WriterSprite>& sprites)
{
    std::vector<CGameWriter::ChunkFix> fixes;
    // Has to run before the moves below, since it fills fixes as well as returning the body.
    std::vector<uint8_t> body = SpriteWriter_Body(sprites, fixes);
    writer.SetChunkWithFixes("SPRT", std::move(body), std::move(fixes));
}

void SpriteWriter_WritePages(CGameWriter& writer, const std::vector<WriterPageEntry>& entries,
                             const std::vector<WriterTexturePage>& pages)
{
    std::vector<uint8_t> tpag;
    std::vector<CGameWriter::ChunkFix> tpagFixes;
    Put32(tpag, uint32_t(entries.size()));
    for (size_t k = 0; k < entries.size(); ++k) {
        // Targets are computed before the entries exist: for two entries they are 4 + 8 = 12 and
        // 34. This holds only while the loop below writes exactly 22 bytes, eleven 16-bit fields,
        // per entry.
        tpagFixes.push_back({uint32_t(tpag.size()), false, "", uint32_t(SpriteWriter_TpagEntryAt(entries.size(), k))});
        Put32(tpag, 0);
    }
    // missing and tpagAt are not looked at here; skipping an entry would shift the later ones off
    // their computed offsets.
    for (const WriterPageEntry& p : entries)
        for (int16_t v : {p.x, p.y, p.width, p.height, p.xOffset, p.yOffset, p.cropWidth, p.cropHeight, p.fullWidth,
                          p.fullHeight, p.texture})
            Put16(tpag, v);
    writer.SetChunkWithFixes("TPAG", std::move(tpag), std::move(tpagFixes));

    std::vector<uint8_t> txtr;
    std::vector<CGameWriter::ChunkFix> txtrFixes;
    Put32(txtr, uint32_t(pages.size()));
    for (size_t i = 0; i < pages.size(); ++i) {
        // A page record is seven words, 28 bytes, so two pages have theirs at 12 and 40. A word
        // added to the records below must change the 28 too.
        txtrFixes.push_back({uint32_t(txtr.size()), false, "", uint32_t(4 + 4 * pages.size() + 28 * i)});
        Put32(txtr, 0);
    }
    std::vector<uint32_t> dataAt(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        const WriterTexturePage& p = pages[i];
        for (uint32_t v : {p.flags, p.mipLimit, uint32_t(p.image.size()), uint32_t(p.width), uint32_t(p.height), p.groupPage}) Put32(txtr, v);
        // Remembers the record's last word, as the image position is known only after all records
        // are written.
        dataAt[i] = uint32_t(txtr.size());
        Put32(txtr, 0);
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        // An external page keeps 0 as its data offset.
        if (pages[i].external) continue;
        while (txtr.size() % 4) txtr.push_back(0);
        // The padding above starts each image at a multiple of 4 within the body: an end at 101
        // moves to 104.
        txtrFixes.push_back({dataAt[i], false, "", uint32_t(txtr.size())});
        txtr.insert(txtr.end(), pages[i].image.begin(), pages[i].image.end());
    }
    writer.SetChunkWithFixes("TXTR", std::move(txtr), std::move(txtrFixes));
}

WriterSprite SpriteWriter_Frames(const std::string& name, int32_t size, int frames, WriterSpriteLayout layout)
{
    WriterPageEntry page;
    page.width = page.cropWidth = page.fullWidth = int16_t(size);
    page.height = page.cropHeight = page.fullHeight = int16_t(size);
    WriterSprite s;
    s.name = name;
    s.width = s.height = size;
    s.layout = layout;
    // A negative count gives a sprite without frames. The copies keep tpagAt at -1, so each gets
    // an entry of its own in SPRT.
    s.frames.assign(size_t(std::max(frames, 0)), page);
    return s;
}

WriterSprite SpriteWriter_Vector(const std::string& name, int32_t kind, uint32_t word, std::vector<uint8_t> data, int32_t size)
{
    WriterSprite s;
    s.name = name;
    // A versioned layout is required, or SpriteWriter_Body would ignore the word and the data.
    s.layout = LAYOUT_V1;
    s.kind = kind;
    s.vectorWord = word;
    s.vectorData = std::move(data);
    s.width = s.height = size;
    s.right = s.bottom = size - 1;
    s.collisionKind = 0;
    return s;
}

WriterSprite SpriteWriter_SolidBox(const std::string& name, int32_t size, int32_t origin)
{
    WriterSprite s;
    s.name = name;
    s.width = s.height = size;
    s.left = s.top = 0;
    s.right = s.bottom = size - 1;
    s.xOrigin = s.yOrigin = origin;
    s.collisionKind = 0;
    WriterPageEntry p;
    p.width = p.cropWidth = p.fullWidth = size;
    p.height = p.cropHeight = p.fullHeight = size;
    s.frames = {p};
    // The box edges are inclusive, so size 10 gives edges 0 to 9 and a mask of 10 rows, packed
    // into 20 bytes.
    s.masks = {std::vector<std::vector<bool>>(size_t(size), std::vector<bool>(size_t(size), true))};
    return s;
}

void SpriteWriter_WriteOnePageSprite(CGameWriter& writer, const std::string& name, int16_t size, const WriterTexturePage& page)
{
    WriterPageEntry entry;
    entry.width = entry.cropWidth = entry.fullWidth = size;
    entry.height = entry.cropHeight = entry.fullHeight = size;
    WriterSprite sprite;
    sprite.name = name;
    sprite.width = sprite.height = size;
    sprite.right = sprite.bottom = size - 1;
    WriterPageEntry frame;
    // Entry 0 of 1 lies at 8. The counts here must match the single entry passed to
    // SpriteWriter_WritePages, whose texture stays 0, the only page.
    frame.tpagAt = SpriteWriter_TpagEntryAt(1, 0);
    sprite.frames = {frame};
    SpriteWriter_Write(writer, {sprite});
    SpriteWriter_WritePages(writer, {entry}, {page});
}
