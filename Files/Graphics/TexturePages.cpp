// The TXTR chunk reader: one texture slot per texture page, made from the
// page's encoded image in the game file, and the page numbers in the TPAG
// chunk's texture-page entries turned into those slots' indices, so sprite
// frames name the textures they are drawn from.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/TextureGroups.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Platform/Bytes.h"
#include <algorithm>
#include <vector>

namespace {

const char kTag[] = "TXTR";

// The slots made for the pages, freed when the chunks are read again (a
// device restart empties the whole table first).
std::vector<int> s_pageSlots;
// The TPAG entries of the file, by address: the entries scripts may hand
// back as texture handles.
std::vector<const TexturePageEntry*> s_entries;

void ResetPages()
{
    for (int slot : s_pageSlots) Texture_Discard(slot);
    s_pageSlots.clear();
    s_entries.clear();
}

} // namespace

bool TexturePages_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize)
{
    const uint64_t chunkAt = uint64_t(body - image);
    auto has = [&](uint64_t at, uint64_t bytes) { return at <= imageSize && bytes <= imageSize - at; };
    const uint32_t count = length >= 4 ? Rd32(body) : 0;
    if (length < 4 || uint64_t(count) * 4 > length - 4)
        return GameFile_Fail(kTag, chunkAt, "%u page offsets do not fit in a body of %u bytes", count, length);
    ResetPages();
    std::vector<int32_t> groupPages;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = Rd32(body + 4 + 4ull * i);
        if (!has(at, 28)) return GameFile_Fail(kTag, chunkAt + 4 + 4ull * i, "page %u at 0x%x lies outside the file", i, at);
        const uint8_t* e = image + at;
        const uint32_t flags = Rd32(e), mipLimit = Rd32(e + 4), size = Rd32(e + 8), dataAt = Rd32(e + 24);
        if (dataAt && !has(dataAt, size))
            return GameFile_Fail(kTag, at + 24, "the %u bytes of page %u at 0x%x run past the file", size, i, dataAt);
        // A page outside the file has the size its entry announces (low 16 bits, signed) until it is loaded.
        const int slot = Texture_CreateFromTXTR(dataAt ? image + dataAt : nullptr, size, flags, int32_t(mipLimit), int16_t(Rd32(e + 12)),
                                                int16_t(Rd32(e + 16)));
        if (slot < 0) return GameFile_Fail(kTag, dataAt, "page %u holds no image", i);
        s_pageSlots.push_back(slot);
        groupPages.push_back(int32_t(Rd32(e + 20)));
    }
    TextureGroups_MapPages(s_pageSlots, groupPages);
    // Entries name their page by its number in this chunk: from now on by
    // its slot.
    const uint8_t* tpag = g_GameFile.tpag;
    const uint32_t entries = tpag && g_GameFile.tpagLength >= 4 ? Rd32(tpag) : 0;
    if (uint64_t(entries) * 4 > (tpag ? g_GameFile.tpagLength - 4 : 0))
        return GameFile_Fail("TPAG", uint64_t(tpag - image) - 8, "%u entry offsets do not fit in its body", entries);
    for (uint32_t k = 0; k < entries; ++k) {
        const uint32_t at = Rd32(tpag + 4 + 4ull * k);
        if (!has(at, sizeof(TexturePageEntry)))
            return GameFile_Fail("TPAG", uint64_t(tpag - image) + 4 + 4ull * k, "entry %u at 0x%x lies outside the file", k, at);
        TexturePageEntry* entry = reinterpret_cast<TexturePageEntry*>(image + at);
        const int16_t page = entry->Get(TexturePageEntry::TEXTURE);
        if (page >= 0 && uint32_t(page) < count) entry->Set(TexturePageEntry::TEXTURE, s_pageSlots[size_t(page)]);
        else DebugConsole.Output("what!!!!\n");
        s_entries.push_back(entry);
    }
    std::sort(s_entries.begin(), s_entries.end());
    return true;
}

bool TexturePages_HoldsEntry(const TexturePageEntry* entry) { return std::binary_search(s_entries.begin(), s_entries.end(), entry); }

void TexturePages_RegisterChunkReader() { GameData_SetChunkReader(kTag, {TexturePages_Load, ResetPages}); }
