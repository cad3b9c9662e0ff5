// Building a room asset's layers from its entry in the game file, and the
// packed tilemap cells. Names, texts and packed cells stay in the file,
// which lives for the whole run. Every offset, count and size is checked
// against the file before it is used; a damaged record refuses the room.
#include "Files/Layers/Structure/LayerStructureState.h"
#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"
#include "Files/World/World.h"
#include "Platform/Bytes.h"
#include "Platform/MemoryManager.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The largest tilemap a file may hold (cells); its unpacked copy is made at
// every room start.
constexpr uint64_t kMaxTilemapCells = uint64_t(1) << 24;

// Words of the game file at a file offset.
uint32_t U32(uint64_t at) { return Rd32(g_GameFile.image + at); }
// Neither this reader nor its two neighbours checks the offset; a caller has to pass
// GameFile_InImage for the whole record before reading words from it.
int32_t S32(uint64_t at) { return RdS32(g_GameFile.image + at); }
float F32(uint64_t at) { return RdF32(g_GameFile.image + at); }

// What every builder below needs: the room being filled and the caller's places for a failure
// (offset, message buffer and its size). The helpers return false after filling those places, so a
// builder only has to pass false on.
struct Build {
    CRoom* room;
    uint64_t* failAt;
    char* message;
    size_t size;

    // Records the file offset and the formatted reason, then returns false so that callers can
    // write "return b.Fail(...)". The format attribute counts the implicit this as argument 1,
    // which makes the format string 3 and its values 4.
    bool Fail(uint64_t at, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        *failAt = at;
        // vsnprintf cuts the text to the buffer, so a long message is shortened and still ends in
        // a zero.
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(message, size, format, ap);
        va_end(ap);
        return false;
    }

    // A text offset: 0 is none; anything else must name a whole string.
    bool Text(uint64_t at, const char** out, const char* what)
    {
        // The word at `at` itself is not checked here: it must lie in a record the caller has
        // already checked.
        const uint32_t off = U32(at);
        *out = off ? GameFile_String(off) : nullptr;
        // Only a non-zero offset without a string fails. Offset 0 succeeds with a null text, so
        // callers that need the text test for null themselves.
        if (off && !*out) return Fail(at, "%s lies outside the file", what);
        return true;
    }

    // A list {count, count offsets}: the offsets' place, or false.
    bool List(uint64_t at, uint32_t* count, uint64_t* items, const char* what)
    {
        *count = 0;
        *items = 0;
        const uint32_t off = U32(at);
        // Offset 0 is an absent list: success with a count of 0, and the caller's loop does not
        // run.
        if (off == 0) return true;
        if (!GameFile_InImage(off, 4)) return Fail(at, "%s list lies outside the file", what);
        const uint32_t n = U32(off);
        // The product is taken in 64 bits, so a damaged count near 2^32 cannot wrap to a small
        // size and pass the check.
        if (!GameFile_InImage(uint64_t(off) + 4, uint64_t(n) * 4)) return Fail(off, "%s list of %u entries does not fit in the file", what, n);
        *count = n;
        *items = uint64_t(off) + 4;
        return true;
    }

    // Record offset i of a list, the record `bytes` long inside the file.
    bool Record(uint64_t items, uint32_t i, uint64_t bytes, uint64_t* at, const char* what)
    {
        *at = U32(items + 4ull * i);
        // The failure is reported at the list slot holding the bad offset, not at the offset it
        // names.
        if (!GameFile_InImage(*at, bytes)) return Fail(items + 4ull * i, "%s %u lies outside the file", what, i);
        return true;
    }
};

// Cells the runs of packed bytes make and the bytes they take; false when
// the bytes end inside a run.
bool Packed_Measure(const uint8_t* p, uint64_t avail, uint64_t count, uint64_t* produced, uint64_t* used)
{
    // Each run starts with a control byte. With the top bit set, one 4-byte cell follows and is
    // repeated (low bits + 1) times; otherwise that many separate cells follow. So 0x83 makes 4
    // cells from 5 bytes and 0x03 makes 3 cells from 13 bytes. Nothing is written: this only
    // measures.
    uint64_t made = 0, pos = 0;
    while (made < count) {
        if (pos >= avail) break;
        const uint8_t c = p[pos++];
        // A control byte of 0x00 makes no cells but still uses up a byte, so the loop moves on and
        // ends at the latest when the bytes do.
        const uint64_t n = (c & 0x80) ? uint64_t(c & 0x7F) + 1 : uint64_t(c & 0x7F);
        const uint64_t bytes = (c & 0x80) ? 4 : 4 * n;
        // pos never exceeds avail here, so the subtraction cannot wrap below zero.
        if (avail - pos < bytes) {
            *produced = made;
            *used = pos;
            return false;
        }
        pos += bytes;
        made += n;
    }
    *produced = made;
    *used = pos;
    // The last run may make more cells than asked for and still give true; the caller compares
    // produced with count to find that out.
    return made >= count;
}


// Colour texts "#AABBGGRR" as four floats red, green, blue, alpha; any other
// text gives zeros.
void ColourValues(const char* text, float* out)
{
    // The zeros are set first, so the early return for a null text or one without '#' leaves a
    // defined result.
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!text || text[0] != '#') return;
    // Room for "0x", 14 copied characters and the closing zero, which strncpy does not write when
    // the text is longer than that.
    char hex[17] = "0x";
    std::strncpy(hex + 2, text + 1, 14);
    hex[16] = 0;
    // Parsing stops at the first character that is no hex digit, and the mask keeps the last eight
    // digits read. "#80FF4020" gives 0x80FF4020: red 0x20 (0.125), green 0x40 (0.251), blue 0xFF
    // (1.0), alpha 0x80 (0.502).
    const unsigned long long v = std::strtoull(hex, nullptr, 16) & 0xFFFFFFFFull;
    out[0] = float(v & 0xFF) / 255.0f;
    out[1] = float((v >> 8) & 0xFF) / 255.0f;
    out[2] = float((v >> 16) & 0xFF) / 255.0f;
    out[3] = float(v >> 24) / 255.0f;
}

// Effect parameters: texture parameters (".png", ".jpg" in the value) are
// not kept; one entry per run of parameters with the same name and value
// type.
bool BuildEffect(Build& b, CLayer* layer, uint64_t rec, const char* effectName, uint32_t n)
{
    // Attached to the layer before anything can fail, so an early return leaves the partly filled
    // parameters reachable through the layer.
    auto* params = new LayerEffectParams();
    layer->effectParams = params;
    params->effectName = String_Duplicate(effectName);
    // The name's file offset is kept beside its text because runs are told apart by offset: equal
    // names stored at two offsets count as different parameters.
    struct Kept { uint32_t nameOff; int32_t type; const char* name; const char* value; };
    std::vector<Kept> kept;
    for (uint32_t i = 0; i < n; ++i) {
        // Parameters follow the 48-byte layer header, 12 bytes each: type, name offset, value
        // offset. BuildLayer has checked that all n of them fit.
        const uint64_t p = rec + 48 + 12ull * i;
        const int32_t type = S32(p);
        const char *name, *value;
        if (!b.Text(p + 4, &name, "effect parameter name") || !b.Text(p + 8, &value, "effect parameter value")) return false;
        if (!name || !value) return b.Fail(p, "effect parameter %u has no name or value", i);
        // Types other than 0 (number), 1 (colour) and 2 (text) are skipped without failing the
        // room. Since runs are formed from the kept list, a skipped parameter between two of the
        // same name and type does not split their run.
        if (type < 0 || type > 2) continue;
        if (std::strstr(value, ".png") || std::strstr(value, ".jpg")) continue;
        kept.push_back({U32(p + 4), type, name, value});
    }
    int32_t entries = 0;
    // Counts the runs so that the entries can be allocated at once. The test must stay the same as
    // the one in the filling loop, or `at` would run past the allocated entries.
    for (size_t i = 0; i < kept.size(); ++i)
        if (i == 0 || kept[i].nameOff != kept[i - 1].nameOff || kept[i].type != kept[i - 1].type) ++entries;
    // With nothing kept, the effect still has its name, and the entries are left alone.
    if (entries == 0) return true;
    params->entries = static_cast<EffectParamEntry*>(MemMgr_Alloc(uint64_t(entries) * sizeof(EffectParamEntry)));
    if (!params->entries) return b.Fail(rec, "effect parameters: out of memory");
    params->count = entries;
    int32_t at = -1;
    for (size_t i = 0; i < kept.size(); ++i) {
        const Kept& k = kept[i];
        if (i == 0 || k.nameOff != kept[i - 1].nameOff || k.type != kept[i - 1].type) {
            ++at;
            params->entries[at].name = String_Duplicate(k.name);
            // Numbers and colours are both held as floats and share type 1; texts get type 4. A
            // number and a colour of the same name still become two entries, because runs compare
            // the file's type.
            params->entries[at].type = k.type == 2 ? 4 : 1;
        }
        EffectParamEntry& e = params->entries[at];
        // The count is in stored values, not parameters: a colour adds four floats. Two colours in
        // one run end with a count of 8 and 32 bytes; three numbers end with a count of 3 and 12
        // bytes.
        const int32_t step = k.type == 1 ? 4 : 1;
        const uint64_t width = k.type == 2 ? sizeof(char*) : 4;
        // The result goes to a separate pointer first, so a failed growth leaves the entry's
        // values and count as they were.
        void* grown = MemMgr_Realloc(e.values, uint64_t(e.count + step) * width);
        if (!grown) return b.Fail(rec, "effect parameters: out of memory");
        e.values = grown;
        if (k.type == 0) static_cast<float*>(e.values)[e.count] = std::strtof(k.value, nullptr);
        else if (k.type == 1) ColourValues(k.value, static_cast<float*>(e.values) + e.count);
        else static_cast<char**>(e.values)[e.count] = String_Duplicate(k.value);
        // Raised only after the value is written, since the lines above use the old count as the
        // write position.
        e.count += step;
    }
    return true;
}

// A file colour word: the colour in the low 24 bits, the alpha on top.
template <typename T>
void SetColourAlpha(T* e, uint32_t c)
{
    // 0x80FF4020 gives colour 0xFF4020 and alpha 128 / 255, about 0.5.
    e->colour = c & 0xFFFFFF;
    e->alpha = float(c >> 24) / 255.0f;
}

// Position, scale and colour with alpha: five words from `at`.
template <typename T>
void ReadPlacement(T* e, uint64_t at)
{
    // Positions are whole numbers in the file and are converted; the scales are stored as floats
    // and read as they are.
    e->x = float(S32(at));
    e->y = float(S32(at + 4));
    e->xScale = F32(at + 8);
    e->yScale = F32(at + 12);
    SetColourAlpha(e, U32(at + 16));
}

// The 44-byte record sprite and sequence elements share: name, asset index,
// position, scale, colour with alpha, speed, speed type, head and angle.
template <typename T>
bool ReadPlacedAsset(Build& b, uint64_t r, T* e, int32_t T::*index, float T::*speed, float T::*head, const char* what)
{
    // The member pointers let one reader fill two element types whose fields have different names:
    // the word at 36 becomes a sprite's imageIndex but a sequence's headPosition. On failure the
    // element belongs to the caller, which has to return it to the pool.
    if (!b.Text(r, &e->name, what)) return false;
    e->*index = S32(r + 4);
    ReadPlacement(e, r + 8);
    e->*speed = F32(r + 28);
    e->speedType = S32(r + 32);
    e->*head = F32(r + 36);
    e->angle = F32(r + 40);
    return true;
}

// The data opens with five list offsets, one word each, in the order of kLists. A list's place in
// that table also picks its case in the switch, and its byte size is what Record checks, so the
// table, the cases and the offsets read in them must change together.
bool BuildAssets(Build& b, CLayer* layer, uint64_t data)
{
    CRoom* room = b.room;
    static const struct { const char* what; uint64_t bytes; } kLists[5] = {
        {"legacy tile", 48}, {"sprite", 44}, {"sequence", 44}, {"particle system", 36}, {"text", 80}};
    for (int list = 0; list < 5; ++list) {
        uint32_t count;
        uint64_t items;
        if (!b.List(data + 4ull * list, &count, &items, kLists[list].what)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t r;
            if (!b.Record(items, i, kLists[list].bytes, &r, kLists[list].what)) return false;
            switch (list) {
            case 0: {
                LegacyTileRecord rec;
                // Copied out rather than read in place, because a file offset need not be aligned
                // for the record type.
                std::memcpy(&rec, g_GameFile.image + r, sizeof rec);
                auto* t = static_cast<CLayerTileElement*>(ElementPool_Take(LAYER_ELEMENT_TILE));
                t->x = float(rec.x);
                t->y = float(rec.y);
                t->spriteIndex = rec.spriteIndex;
                t->sourceLeft = rec.sourceLeft;
                t->sourceTop = rec.sourceTop;
                t->width = rec.width;
                t->height = rec.height;
                t->xScale = rec.xScale;
                t->yScale = rec.yScale;
                SetColourAlpha(t, rec.colour);
                t->tileVisible = true;
                Element_Add(room, layer, t);
                break;
            }
            case 1: {
                auto* e = static_cast<CLayerSpriteElement*>(ElementPool_Take(LAYER_ELEMENT_SPRITE));
                if (!ReadPlacedAsset(b, r, e, &CLayerSpriteElement::spriteIndex, &CLayerSpriteElement::imageSpeed,
                                     &CLayerSpriteElement::imageIndex, "sprite name")) {
                    // The element is in no layer yet, so nobody else would give it back. Once
                    // Element_Add has run, the cleanup in Layers_BuildRoom takes care of it.
                    ElementPool_Return(e);
                    return false;
                }
                // The head starts at the stored image index, the same rule SpriteCopy follows for
                // a copied element.
                e->headPosition = e->imageIndex;
                Element_Add(room, layer, e);
                break;
            }
            case 2: {
                auto* e = static_cast<CLayerSequenceElement*>(ElementPool_Take(LAYER_ELEMENT_SEQUENCE));
                if (!ReadPlacedAsset(b, r, e, &CLayerSequenceElement::sequenceIndex, &CLayerSequenceElement::speedScale,
                                     &CLayerSequenceElement::headPosition, "sequence name")) {
                    ElementPool_Return(e);
                    return false;
                }
                Element_Add(room, layer, e);
                break;
            }
            case 3: {
                const char* name;
                // Read before an element is taken from the pool, so that a failure has nothing to
                // give back; the text case does the same.
                if (!b.Text(r, &name, "particle system name")) return false;
                auto* p = static_cast<CLayerParticleElement*>(ElementPool_Take(LAYER_ELEMENT_PARTICLES));
                p->name = name;
                p->systemHandle = S32(r + 4);
                p->assetIndex = S32(r + 8);
                ReadPlacement(p, r + 12);
                p->angle = F32(r + 32);
                Element_Add(room, layer, p);
                break;
            }
            default: {
                const char *name, *text;
                // The two texts sit apart in the 80-byte record: the name at 0 and the shown text
                // at 40.
                if (!b.Text(r, &name, "text element name") || !b.Text(r + 40, &text, "text")) return false;
                auto* t = static_cast<CLayerTextElement*>(ElementPool_Take(LAYER_ELEMENT_TEXT));
                t->name = name;
                t->x = float(S32(r + 4));
                t->y = float(S32(r + 8));
                t->fontIndex = S32(r + 12);
                t->xScale = F32(r + 16);
                t->yScale = F32(r + 20);
                t->angle = F32(r + 24);
                SetColourAlpha(t, U32(r + 28));
                t->xOrigin = F32(r + 32);
                t->yOrigin = F32(r + 36);
                t->text = text;
                t->alignment = S32(r + 44);
                t->charSpacing = F32(r + 48);
                t->lineSpacing = F32(r + 52);
                t->paragraphSpacing = F32(r + 56);
                t->frameWidth = F32(r + 60);
                t->frameHeight = F32(r + 64);
                t->wrap = S32(r + 68) != 0;
                t->wrapMode = S32(r + 72);
                t->origin = S32(r + 76);
                Element_Add(room, layer, t);
                break;
            }
            }
        }
    }
    return true;
}

// Reads the fixed 48-byte header, then the effect parameters, then the data of the layer's kind,
// whose place depends on the parameter count. On false the layer may already hold elements and
// effect parameters; the caller clears it up.
bool BuildLayer(Build& b, CLayer* layer, uint64_t rec)
{
    CRoom* room = b.room;
    if (!GameFile_InImage(rec, 48)) return b.Fail(rec, "layer record lies outside the file");
    const char* name;
    if (!b.Text(rec, &name, "layer name")) return false;
    layer->name = name;
    layer->id = S32(rec + 4);
    const int32_t kind = S32(rec + 8);
    layer->depth = S32(rec + 12);
    layer->x = F32(rec + 16);
    layer->y = F32(rec + 20);
    layer->hSpeed = F32(rec + 24);
    layer->vSpeed = F32(rec + 28);
    layer->visible = S32(rec + 32) != 0;
    // Both the enabled flag and its requested copy start from the one file word, so they agree
    // when the layer is made.
    layer->effectEnabled = layer->effectEnabledRequested = S32(rec + 36) != 0;
    const char* effectName;
    if (!b.Text(rec + 40, &effectName, "effect name")) return false;
    const uint32_t params = U32(rec + 44);
    // Checked even for a layer without an effect name, because the count still decides where the
    // kind's data begins.
    if (!GameFile_InImage(rec + 48, 12ull * params))
        return b.Fail(rec + 44, "%u effect parameters do not fit in the file", params);
    if (effectName && !BuildEffect(b, layer, rec, effectName, params)) return false;
    // With two parameters the data starts at rec + 48 + 24, which is rec + 72.
    const uint64_t data = rec + 48 + 12ull * params;
    switch (kind) {
    case 1: {
        if (!GameFile_InImage(data, 40)) return b.Fail(data, "background data lies outside the file");
        auto* e = static_cast<CLayerBackgroundElement*>(ElementPool_Take(LAYER_ELEMENT_BACKGROUND));
        // The element owns these settings; BackgroundRelease deletes them.
        auto* s = new BackgroundSettings();
        e->settings = s;
        e->name = layer->name;
        s->visible = S32(data) != 0;
        s->foreground = S32(data + 4) != 0;
        s->spriteIndex = S32(data + 8);
        s->tileH = S32(data + 12) != 0;
        s->tileV = S32(data + 16) != 0;
        s->stretch = S32(data + 20) != 0;
        SetColourAlpha(s, U32(data + 24));
        s->imageIndex = F32(data + 28);
        s->imageSpeed = F32(data + 32);
        s->speedType = S32(data + 36);
        Element_Add(room, layer, e);
        break;
    }
    case 2: {
        if (!GameFile_InImage(data, 4)) return b.Fail(data, "instance list lies outside the file");
        const uint32_t n = U32(data);
        if (!GameFile_InImage(data + 4, 4ull * n)) return b.Fail(data, "instance list of %u ids does not fit in the file", n);
        // Only the ids are stored here, in file order, one element for each; no instance is looked
        // up.
        for (uint32_t i = 0; i < n; ++i) {
            auto* e = static_cast<CLayerInstanceElement*>(ElementPool_Take(LAYER_ELEMENT_INSTANCE));
            e->instanceId = S32(data + 4 + 4ull * i);
            Element_Add(room, layer, e);
        }
        break;
    }
    case 3:
        // 20 bytes are the five list offsets BuildAssets reads without a check of its own.
        if (!GameFile_InImage(data, 20)) return b.Fail(data, "asset lists lie outside the file");
        if (!BuildAssets(b, layer, data)) return false;
        break;
    case 4: {
        if (!GameFile_InImage(data, 12)) return b.Fail(data, "tile data lies outside the file");
        const int32_t tileSet = S32(data), w = S32(data + 4), h = S32(data + 8);
        // A negative tile set leaves the layer without a tilemap and is no failure. This comes
        // before the size checks, so the width and height do not matter then.
        if (tileSet < 0) break;
        // The signs are tested before the casts, which would turn a negative size into a huge one.
        // The limit is 16,777,216 cells, so 4096 x 4096 is just accepted.
        if (w < 0 || h < 0 || uint64_t(w) * uint64_t(h) > kMaxTilemapCells)
            return b.Fail(data + 4, "tilemap of %d x %d cells is out of range", w, h);
        const uint64_t count = uint64_t(w) * uint64_t(h);
        const uint64_t cellsAt = data + 12;
        const uint64_t avail = cellsAt <= g_GameFile.size ? g_GameFile.size - cellsAt : 0;
        uint64_t produced = 0, used = 0;
        // Walking all the runs now proves the packed bytes complete, and gives the length that
        // Tilemap_OwnCells later hands to the unpacker.
        const bool whole = Packed_Measure(g_GameFile.image + cellsAt, avail, count, &produced, &used);
        if (!whole) return b.Fail(cellsAt + used, "tilemap cells end after %llu of %llu cells", (unsigned long long)produced, (unsigned long long)count);
        // Here the runs must meet the cell count exactly; Tilemap_UnpackCells would only cut the
        // surplus and print a message.
        if (produced != count)
            return b.Fail(cellsAt, "tilemap runs make %llu cells for %llu", (unsigned long long)produced, (unsigned long long)count);
        auto* t = static_cast<CLayerTilemapElement*>(ElementPool_Take(LAYER_ELEMENT_TILEMAP));
        t->name = layer->name;
        t->tileSet = tileSet;
        t->width = w;
        t->height = h;
        // Despite its type, the pointer leads to packed bytes in the file, not to cells. It must
        // not be indexed until Tilemap_OwnCells has replaced it, and Layers_InGameFile is what
        // tells the two states apart.
        t->cells = count ? reinterpret_cast<uint32_t*>(g_GameFile.image + cellsAt) : nullptr;
        t->packedLength = uint32_t(used);
        Element_Add(room, layer, t);
        break;
    }
    case 6:
        // This kind adds no element; it only changes its effect's reach, and without an effect
        // there is nothing to change.
        if (layer->effectParams) layer->effectParams->affectsSingleLayer = false;
        break;
    // An unknown kind is kept as a layer without elements instead of refusing the room.
    default: break;
    }
    return true;
}

} // namespace

// Gives true for a null room or list offset 0, which means there is nothing to build. On false,
// failAt and message tell where and why; layers finished before the bad one stay in the room.
bool Layers_BuildRoom(CRoom* room, uint32_t listOffset, uint64_t* failAt, char* message, size_t messageSize)
{
    if (!room || listOffset == 0) return true;
    if (!LayerPools_Ready()) LayerPools_Init();
    Build b{room, failAt, message, messageSize};
    if (!GameFile_InImage(listOffset, 4)) return b.Fail(listOffset, "layer list lies outside the file");
    const uint32_t n = U32(listOffset);
    if (!GameFile_InImage(uint64_t(listOffset) + 4, 4ull * n))
        return b.Fail(listOffset, "layer list of %u layers does not fit in the file", n);
    Layers_OfRoom(room);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t slot = uint64_t(listOffset) + 4 + 4ull * i;
        CLayer* layer = LayerPool_Take();
        // A layer enters the room only once it is fully built. On failure its elements are removed
        // one by one from the head, and then the layer goes back to its pool.
        if (!BuildLayer(b, layer, U32(slot))) {
            while (layer->head) LayerElement_Remove(room, layer, layer->head, false, false);
            LayerPool_Return(layer);
            return false;
        }
        Layers_InsertLayer(room, layer);
        Layer_NoteFileId(layer->id);
    }
    return true;
}

// Expands the runs that Packed_Measure describes, but tolerates damage: bytes that end early give
// false, with the missing cells set to zero, and surplus cells are dropped. `cells` must have room
// for count entries.
bool Tilemap_UnpackCells(const uint8_t* p, uint64_t avail, uint32_t* cells, uint64_t count)
{
    uint64_t made = 0, pos = 0;
    bool whole = true;
    while (made < count) {
        if (pos >= avail) {
            whole = false;
            break;
        }
        const uint8_t c = p[pos++];
        if (c & 0x80) {
            if (avail - pos < 4) {
                whole = false;
                break;
            }
            uint32_t v;
            // Packed cells follow single control bytes and so can lie at any address; memcpy reads
            // them without needing alignment.
            std::memcpy(&v, p + pos, 4);
            pos += 4;
            const uint64_t n = uint64_t(c & 0x7F) + 1;
            // made goes on counting past the end while the writes stop there, so the surplus can
            // be reported. With count 6, a repeat of 4 and then 3 separate cells give 7: the last
            // is dropped and the message says sz=-1.
            for (uint64_t k = 0; k < n; ++k, ++made)
                if (made < count) cells[made] = v;
        } else {
            const uint64_t n = c & 0x7F;
            if (avail - pos < 4 * n) {
                whole = false;
                break;
            }
            for (uint64_t k = 0; k < n; ++k, ++made)
                if (made < count) std::memcpy(&cells[made], p + pos + 4 * k, 4);
            pos += 4 * n;
        }
    }
    if (made > count)
        ReleaseConsole.Output("size mismatch got %d expected %d - sz=%d\n", int(made), int(count), int(int64_t(count) - int64_t(made)));
    // Does nothing when the runs reached count; otherwise it clears the tail, which would hold
    // whatever the memory had before.
    for (uint64_t k = made; k < count; ++k) cells[k] = 0;
    return whole;
}

void Element_Add(CRoom* room, CLayer* layer, CLayerElement* e)
{
    // The id comes from the running counter and not from the file, and is set before the element
    // is inserted.
    e->id = Layer_NextElementId();
    Layers_InsertElement(room, layer, e, false);
}

// Turns a tilemap that still points at packed file bytes into one with its own unpacked cells. A
// null element, one without cells or one that already owns them gives true unchanged, so calling
// it again does no harm.
bool Tilemap_OwnCells(CLayerTilemapElement* t)
{
    if (!t || !t->cells || !Layers_InGameFile(t->cells)) return true;
    const uint64_t count = uint64_t(t->width) * uint64_t(t->height);
    auto* cells = static_cast<uint32_t*>(MemMgr_Alloc(count * 4));
    // On this failure the element keeps its packed cells and their length, so it is still
    // consistent.
    if (!cells) return false;
    // Must run before cells is replaced, as the old pointer is the source. Even when it gives
    // false the new cells are kept, zeros filling what was missing.
    const bool ok = Tilemap_UnpackCells(reinterpret_cast<const uint8_t*>(t->cells), t->packedLength, cells, count);
    t->cells = cells;
    // 0 goes with owned cells, as in TilemapCopy; the length has a meaning only while the cells
    // are packed.
    t->packedLength = 0;
    return ok;
}
