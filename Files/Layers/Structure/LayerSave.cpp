// A room's layers in saved games: every layer with its background, tilemap,
// sprite and tile elements (instance, particle, sequence and text elements
// are not kept: instances come back with their own records), and reading
// them into a fresh room with new element ids.
#include "Files/Layers/Structure/LayerStructureState.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"

namespace {

// Smallest layer block: id, a one-byte name, depth, four offsets, visible,
// dynamic, four script and effect values and four element counts.
constexpr int kLayerBlockMinBytes = 4 + 1 + 4 + 16 + 8 + 16 + 16;
// The least that one element of each kind takes in a save, handed to in.Count when its elements
// are read. These must follow the fields in WriteLayer: a sprite is ten 4-byte values, 40 bytes,
// and a tile thirteen, 52 bytes. A field added there changes the size here.
constexpr int kBackgroundBytes = 13 * 4, kTilemapMinBytes = 7 * 4 + 1 + 4, kSpriteBytes = 10 * 4, kTileBytes = 13 * 4;

// A script value as saved: its index, or -1 for a method or no script.
int32_t ScriptIndex(const RValue& v)
{
    // Objects and unset or undefined values are sorted out before the conversion, so
    // RValue_ToInt32 only sees the remaining kinds. A script stored as the number 12 is saved as
    // 12.
    const uint32_t k = v.kind & VALUE_KIND_MASK;
    if (RValue_IsMethod(&v) || k == VALUE_OBJECT || k == VALUE_UNDEFINED || k == VALUE_UNSET) return -1;
    return RValue_ToInt32(&v);
}

// Must pick elements by the same test as the writing loops in WriteLayer, since the reader trusts
// this count to know where one kind ends and the next begins.
int CountKind(const CLayer* l, uint32_t kind)
{
    int n = 0;
    for (const CLayerElement* e = l->head; e; e = e->next) n += e->Kind() == kind;
    return n;
}

// The save carries no field tags, so the order and width of these writes are the format:
// Layers_ReadState reads the id and ReadLayerBody the rest, in step with this. Each kind is
// written in its own pass over the list, so a layer holding tile, sprite, tile is saved as sprite,
// tile, tile. Order within a kind is kept, order between kinds is not. Element ids are not
// written.
void WriteLayer(CLayer* l, CBufferBase* b)
{
    SaveWrite_S32(b, l->id);
    b->WriteString(l->name);
    SaveWrite_S32(b, l->depth);
    for (float f : {l->x, l->y, l->hSpeed, l->vSpeed}) SaveWrite_F32(b, f);
    SaveWrite_S32(b, l->visible ? 1 : 0);
    SaveWrite_S32(b, l->dynamic ? 1 : 0);
    SaveWrite_S32(b, ScriptIndex(l->beginScript));
    SaveWrite_S32(b, ScriptIndex(l->endScript));
    SaveWrite_S32(b, ScriptIndex(l->effect));
    SaveWrite_S32(b, l->shader);

    SaveWrite_S32(b, CountKind(l, LAYER_ELEMENT_BACKGROUND));
    for (CLayerElement* e = l->head; e; e = e->next) {
        if (e->Kind() != LAYER_ELEMENT_BACKGROUND) continue;
        static const BackgroundSettings none;
        // A background without settings was already counted, so it must still write a full record;
        // the defaults fill it. It therefore comes back with a settings object of its own.
        const BackgroundSettings& s = static_cast<CLayerBackgroundElement*>(e)->settings
                                          ? *static_cast<CLayerBackgroundElement*>(e)->settings
                                          : none;
        for (int32_t i : {int32_t(s.visible), int32_t(s.foreground), s.spriteIndex, int32_t(s.tileH), int32_t(s.tileV)})
            SaveWrite_S32(b, i);
        SaveWrite_F32(b, s.xScale);
        SaveWrite_F32(b, s.yScale);
        SaveWrite_S32(b, s.stretch ? 1 : 0);
        SaveWrite_S32(b, int32_t(s.colour));
        for (float f : {s.alpha, s.imageIndex, s.imageSpeed}) SaveWrite_F32(b, f);
        SaveWrite_S32(b, s.speedType);
    }
    SaveWrite_S32(b, CountKind(l, LAYER_ELEMENT_TILEMAP));
    for (CLayerElement* e = l->head; e; e = e->next) {
        if (e->Kind() != LAYER_ELEMENT_TILEMAP) continue;
        auto* t = static_cast<CLayerTilemapElement*>(e);
        // Tilemap_OwnCells runs before the pointer is tested, because the loop below indexes
        // t->cells as plain 32-bit cells and cells in the game file are packed.
        const bool cells = Tilemap_OwnCells(t) && t->cells;
        SaveWrite_S32(b, t->tileSet);
        b->WriteString(t->name);
        SaveWrite_F32(b, t->x);
        SaveWrite_F32(b, t->y);
        // Without usable cells the size is saved as 0 x 0, so the reader expects no cell data and
        // goes straight on to the mask.
        SaveWrite_S32(b, cells ? t->width : 0);
        SaveWrite_S32(b, cells ? t->height : 0);
        SaveWrite_F32(b, t->animationFrame);
        // Multiplied in 64 bits: 70000 x 70000 is 4900000000, more than 32 bits can hold.
        const int64_t count = cells ? int64_t(t->width) * t->height : 0;
        for (int64_t i = 0; i < count; ++i) SaveWrite_U32(b, t->cells[i]);
        // The mask follows the cells, so a reader has to consume exactly width x height cells to
        // find it.
        SaveWrite_U32(b, t->tileMask);
    }
    SaveWrite_S32(b, CountKind(l, LAYER_ELEMENT_SPRITE));
    for (CLayerElement* e = l->head; e; e = e->next) {
        if (e->Kind() != LAYER_ELEMENT_SPRITE) continue;
        auto* s = static_cast<CLayerSpriteElement*>(e);
        SaveWrite_S32(b, s->spriteIndex);
        SaveWrite_F32(b, s->imageSpeed);
        SaveWrite_S32(b, s->speedType);
        for (float f : {s->xScale, s->yScale, s->angle}) SaveWrite_F32(b, f);
        SaveWrite_U32(b, s->colour);
        for (float f : {s->alpha, s->x, s->y}) SaveWrite_F32(b, f);
    }
    SaveWrite_S32(b, CountKind(l, LAYER_ELEMENT_TILE));
    for (CLayerElement* e = l->head; e; e = e->next) {
        if (e->Kind() != LAYER_ELEMENT_TILE) continue;
        auto* t = static_cast<CLayerTileElement*>(e);
        SaveWrite_S32(b, t->tileVisible ? 1 : 0);
        SaveWrite_S32(b, t->spriteIndex);
        SaveWrite_F32(b, t->x);
        SaveWrite_F32(b, t->y);
        SaveWrite_S32(b, t->width);
        SaveWrite_S32(b, t->height);
        for (float f : {t->xScale, t->yScale, t->angle}) SaveWrite_F32(b, f);
        SaveWrite_U32(b, t->colour);
        SaveWrite_F32(b, t->alpha);
        SaveWrite_S32(b, t->sourceLeft);
        SaveWrite_S32(b, t->sourceTop);
    }
}

// Reads the elements of one kind into the layer; false when they do not
// read through (the elements made so far stay on the layer).
template <typename Element, typename Fill>
bool ReadElements(CRoom* room, CLayer* l, SaveReader& in, uint32_t kind, int minBytes, Fill fill)
{
    // A count of 0 skips the loop, and the result then depends only on the reader's own state.
    const int32_t n = in.Count(minBytes);
    for (int32_t i = 0; i < n && in.Ok(); ++i) {
        // With no element to be had this returns false without marking the reader as failed;
        // Layers_ReadState does that when it drops the layer.
        auto* e = static_cast<Element*>(ElementPool_Take(kind));
        if (!e) return false;
        // A default that shares the layer's own string; the tilemap reader replaces it with a name
        // of its own. The layer's name must therefore be set before its elements are read.
        e->name = l->name;
        const bool ok = fill(e);
        // Added even when fill failed, so that a half-read element and whatever it already holds
        // hang on the layer, where the clean-up in Layers_ReadState finds them.
        Element_Add(room, l, e);
        // fill can refuse data that the reader itself had no trouble with, such as a negative
        // tilemap width. Marking the reader as failed ends the loop and makes the result false.
        if (!ok) in.Fail();
    }
    return in.Ok();
}

// Fills a layer that is not yet in the room's list. On false it may be partly filled and hold some
// elements; the caller has to empty it and give it back.
bool ReadLayerBody(CRoom* room, CLayer* l, SaveReader& in)
{
    l->name = in.Text();
    l->depth = in.S32();
    for (float* f : {&l->x, &l->y, &l->hSpeed, &l->vSpeed}) *f = in.F32();
    l->visible = in.Flag();
    l->dynamic = in.Flag();
    // A saved -1 comes back as the number -1 for these two, while effect below turns it into
    // undefined. ScriptIndex writes -1 for both forms, so saving again gives the same data.
    l->beginScript = RValue_Number(in.S32());
    l->endScript = RValue_Number(in.S32());
    Layers_NoteScript(l->beginScript);
    Layers_NoteScript(l->endScript);
    const int32_t effect = in.S32();
    l->effect = effect == -1 ? RValue_Undefined() : RValue_Number(effect);
    l->shader = in.S32();
    // The fields above are read without a check after each one; this single test covers them all
    // before any element is made.
    if (!in.Ok()) return false;
    // The four kinds come in the order WriteLayer wrote them. The && chain stops at the first that
    // fails, so later kinds are not read from a wrong position.
    return ReadElements<CLayerBackgroundElement>(room, l, in, LAYER_ELEMENT_BACKGROUND, kBackgroundBytes,
                                                 [&](CLayerBackgroundElement* e) {
                                                     // Allocated for this element alone and attached
                                                     // before the fields are read, so it belongs to the
                                                     // element even if reading stops halfway.
                                                     auto* s = e->settings = new BackgroundSettings();
                                                     s->visible = in.Flag();
                                                     s->foreground = in.Flag();
                                                     s->spriteIndex = in.S32();
                                                     s->tileH = in.Flag();
                                                     s->tileV = in.Flag();
                                                     s->xScale = in.F32();
                                                     s->yScale = in.F32();
                                                     s->stretch = in.Flag();
                                                     // Written as a signed value and turned back here;
                                                     // the conversion keeps all 32 bits, so a colour with
                                                     // its top bit set survives.
                                                     s->colour = uint32_t(in.S32());
                                                     s->alpha = in.F32();
                                                     s->imageIndex = in.F32();
                                                     s->imageSpeed = in.F32();
                                                     s->speedType = in.S32();
                                                     return in.Ok();
                                                 }) &&
           ReadElements<CLayerTilemapElement>(room, l, in, LAYER_ELEMENT_TILEMAP, kTilemapMinBytes,
                                              [&](CLayerTilemapElement* t) {
                                                  t->tileSet = in.S32();
                                                  t->name = in.Text();   // a tilemap owns its name
                                                  t->x = in.F32();
                                                  t->y = in.F32();
                                                  // The two are initialised from left to right, so
                                                  // width is read first, as it was written.
                                                  const int32_t w = in.S32(), h = in.S32();
                                                  t->animationFrame = in.F32();
                                                  // W x H in 64 bits, checked against what is left.
                                                  const int64_t count = int64_t(w) * int64_t(h);
                                                  if (!in.Ok() || w < 0 || h < 0 || count * 4 > in.Buffer()->BytesLeft())
                                                      return false;
                                                  // An empty tilemap allocates nothing and keeps the
                                                  // cells pointer it came with from the pool.
                                                  if (count) {
                                                      t->cells = static_cast<uint32_t*>(MemMgr_Alloc(uint64_t(count) * 4));
                                                      if (!t->cells) return false;
                                                  }
                                                  // Set only after the cells exist, so a failed
                                                  // allocation does not leave a tilemap that claims a
                                                  // size without having the memory for it.
                                                  t->width = w;
                                                  t->height = h;
                                                  for (int64_t i = 0; i < count; ++i) t->cells[i] = in.U32();
                                                  t->tileMask = in.U32();
                                                  return in.Ok();
                                              }) &&
           ReadElements<CLayerSpriteElement>(room, l, in, LAYER_ELEMENT_SPRITE, kSpriteBytes,
                                             [&](CLayerSpriteElement* s) {
                                                 s->spriteIndex = in.S32();
                                                 s->imageSpeed = in.F32();
                                                 s->speedType = in.S32();
                                                 s->xScale = in.F32();
                                                 s->yScale = in.F32();
                                                 s->angle = in.F32();
                                                 s->colour = in.U32();
                                                 s->alpha = in.F32();
                                                 s->x = in.F32();
                                                 s->y = in.F32();
                                                 return in.Ok();
                                             }) &&
           ReadElements<CLayerTileElement>(room, l, in, LAYER_ELEMENT_TILE, kTileBytes, [&](CLayerTileElement* t) {
               t->tileVisible = in.Flag();
               // The save holds one flag for a tile, which sets both the tile's own visibility and
               // the element's.
               t->visible = t->tileVisible;
               t->spriteIndex = in.S32();
               t->x = in.F32();
               t->y = in.F32();
               t->width = in.S32();
               t->height = in.S32();
               t->xScale = in.F32();
               t->yScale = in.F32();
               t->angle = in.F32();
               t->colour = in.U32();
               t->alpha = in.F32();
               t->sourceLeft = in.S32();
               t->sourceTop = in.S32();
               return in.Ok();
           });
}

} // namespace

void Layers_WriteState(CRoom* room, CBufferBase* b)
{
    RoomLayerState* s = room ? room->layers : nullptr;
    // A null room, or one without layer state, is saved as a count of 0, which reads back as no
    // layers. Otherwise count must equal the length of the list written below, or the reader loses
    // its place.
    SaveWrite_S32(b, s ? s->count : 0);
    if (s)
        for (CLayer* l = s->first; l; l = l->next) WriteLayer(l, b);
}

// Adds the saved layers to the room one at a time. On false, the layers completed before the bad
// one remain in the room, so the caller has to deal with a partly loaded room.
bool Layers_ReadState(CRoom* room, SaveReader& in)
{
    // The pools must be set up before the first layer or element is taken from them.
    if (!LayerPools_Ready()) LayerPools_Init();
    const int32_t n = in.Count(kLayerBlockMinBytes);
    // Called for its effect on the room, as the result is not used. It runs before any layer is
    // looked up or inserted, and also when the save holds no layers.
    Layers_OfRoom(room);
    for (int32_t i = 0; i < n && in.Ok(); ++i) {
        CLayer* l = LayerPool_Take();
        // The id is read on its own, ahead of the body, so that a duplicate is turned away before
        // any of its elements are made.
        l->id = in.S32();
        // Two layers of one room never share an id.
        if (!in.Ok() || RoomFindLayer(room, l->id) || !ReadLayerBody(room, l, in)) {
            while (l->head) LayerElement_Remove(room, l, l->head, false, false);
            // The loop above has emptied the layer by now; returning it with elements still
            // attached would leave them on a layer that can be handed out again.
            LayerPool_Return(l);
            in.Fail();
            break;
        }
        // Linked in only once the whole body has been read. A rejected layer thus never appears in
        // the room's list, and the id check above cannot find the very layer being read.
        Layers_InsertLayer(room, l);
        Layer_NoteFileId(l->id);
    }
    return in.Ok();
}
