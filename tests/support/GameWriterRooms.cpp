/*
 * Serialises descriptions of a game world into chunk bodies and hands them to a CGameWriter. Each
 * body is built front to back in a Chunk, which appends bytes and records as fixes the words that
 * must become file offsets. A list is a count and a row of zero slots, then its records; a slot is
 * pointed when its record begins, and one left alone stays 0. CWorldWriter::WriteTo drives
 * objects, timelines, paths and rooms, while tags have their own entry point. Bytes and fixes are
 * handed over together, since a fix is a position in exactly those bytes.
 */
#include "tests/support/GameWriterRooms.h"
#include <cstring>

namespace {

// A body under construction. Bytes are only ever appended, so a position taken from size() stays
// valid and can be kept in a fix.
struct Chunk {
    std::vector<uint8_t> bytes;
    std::vector<CGameWriter::ChunkFix> fixes;
    uint32_t size() const { return uint32_t(bytes.size()); }
    void u32(uint32_t v) { uint8_t b[4]; std::memcpy(b, &v, 4); bytes.insert(bytes.end(), b, b + 4); }
    void s32(int32_t v) { u32(uint32_t(v)); }
    void f32(float v) { uint32_t w; std::memcpy(&w, &v, 4); u32(w); }
    void u16(uint16_t v) { bytes.push_back(uint8_t(v)); bytes.push_back(uint8_t(v >> 8)); }
    // The fix reads size() before the placeholder is appended; the other way round it would name
    // the position four bytes late.
    void str(const std::string& t) { fixes.push_back({size(), true, t, 0}); u32(0); }
    void strOrNone(const std::string& t) { if (t.empty()) u32(0); else str(t); }
    // A word pointing at a place in this body, filled in later.
    uint32_t slot() { uint32_t at = size(); u32(0); return at; }
    void point(uint32_t slotAt, uint32_t target) { fixes.push_back({slotAt, false, {}, target}); }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
};

// An action list {1, action} whose action record carries the code index at byte 32.
void ActionList(Chunk& c, uint32_t countAt, int32_t code)
{
    (void)countAt;
    c.u32(1);
    uint32_t a = c.slot();
    // The record follows its slot directly: with the count at byte 100, the slot is at 104, the
    // record at 108 and the code index at 140.
    c.point(a, c.size());
    c.zeros(32);
    c.s32(code);
    c.zeros(4);
}

// Returns the positions of the n zero slots for the caller to point. With n = 2 at byte 100 they
// are 104 and 108, and the first record can start at 112.
std::vector<uint32_t> Table(Chunk& c, size_t n)
{
    c.u32(uint32_t(n));
    std::vector<uint32_t> slots;
    for (size_t i = 0; i < n; ++i) slots.push_back(c.slot());
    return slots;
}

// A list of records: listSlot points at a table of one slot a record, each
// slot at its record, which write lays down.
template <class Item, class Write>
void List(Chunk& c, uint32_t listSlot, const std::vector<Item>& items, Write write)
{
    // Pointed before the table is written, because the target is its count word. An empty list
    // still gets a pointer, to a count of 0.
    c.point(listSlot, c.size());
    const std::vector<uint32_t> slots = Table(c, items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        c.point(slots[i], c.size());
        write(items[i]);
    }
}

// A placed element's position, scale and colour.
void Placed(Chunk& c, int32_t x, int32_t y, float xScale, float yScale, uint32_t colour)
{
    c.s32(x);
    c.s32(y);
    c.f32(xScale);
    c.f32(yScale);
    c.u32(colour);
}

// Writes the words common to the layer kinds, then the effect parameters, then the content chosen
// by kind. Kinds without a case, such as 5 and 6, end after the parameters.
void Layer(Chunk& c, const WriterLayer& l)
{
    c.strOrNone(l.name);
    c.s32(l.id);
    c.s32(l.kind);
    c.s32(l.depth);
    c.f32(l.x);
    c.f32(l.y);
    c.f32(l.hSpeed);
    c.f32(l.vSpeed);
    c.s32(l.visible);
    c.s32(l.effectEnabled);
    c.strOrNone(l.effect);
    c.s32(int32_t(l.params.size()));
    for (const WriterLayerParam& p : l.params) {
        c.s32(p.type);
        c.str(p.name);
        c.str(p.value);
    }
    // Raw bytes replace only the content chosen by kind; the common words and parameters above are
    // still written.
    if (!l.rawData.empty()) {
        c.bytes.insert(c.bytes.end(), l.rawData.begin(), l.rawData.end());
        return;
    }
    switch (l.kind) {
    case 1: {
        const WriterBackground& b = l.background;
        for (int32_t v : {int32_t(b.visible), int32_t(b.foreground), b.sprite, int32_t(b.tileH), int32_t(b.tileV), int32_t(b.stretch)})
            c.s32(v);
        c.u32(b.colour);
        c.f32(b.imageIndex);
        c.f32(b.imageSpeed);
        c.s32(b.speedType);
        break;
    }
    case 2:
        c.s32(int32_t(l.instances.size()));
        for (int32_t id : l.instances) c.s32(id);
        break;
    case 3: {
        uint32_t lists[5];
        // The five slots lie side by side ahead of the lists, so they are reserved together before
        // the first List call appends anything.
        for (uint32_t& at : lists) at = c.slot();
        List(c, lists[0], l.tiles, [&](const WriterLegacyTile& t) {
            for (int32_t v : {t.x, t.y, t.sprite, t.left, t.top, t.w, t.h, t.depth, t.id}) c.s32(v);
            c.f32(t.xScale);
            c.f32(t.yScale);
            c.u32(t.colour);
        });
        List(c, lists[1], l.sprites, [&](const WriterLayerSprite& s) {
            c.strOrNone(s.name);
            c.s32(s.sprite);
            Placed(c, s.x, s.y, s.xScale, s.yScale, s.colour);
            c.f32(s.imageSpeed);
            c.s32(s.speedType);
            c.f32(s.imageIndex);
            c.f32(s.angle);
        });
        List(c, lists[2], l.sequences, [&](const WriterLayerSequence& s) {
            c.strOrNone(s.name);
            c.s32(s.sequence);
            Placed(c, s.x, s.y, 1, 1, s.colour);
            c.f32(s.speedScale);
            c.s32(0);
            c.f32(s.headPosition);
            c.f32(0);
        });
        List(c, lists[3], l.particles, [&](const WriterLayerParticles& p) {
            c.strOrNone(p.name);
            c.s32(p.handle);
            c.s32(p.asset);
            Placed(c, p.x, p.y, 1, 1, 0xFFFFFFFF);
            c.f32(0);
        });
        List(c, lists[4], l.texts, [&](const WriterLayerText& t) {
            c.strOrNone(t.name);
            c.s32(t.x);
            c.s32(t.y);
            c.s32(t.font);
            c.f32(t.xScale);
            c.f32(t.yScale);
            c.f32(t.angle);
            c.u32(t.colour);
            c.f32(t.xOrigin);
            c.f32(t.yOrigin);
            c.strOrNone(t.text);
            c.s32(t.alignment);
            for (float v : {t.charSpacing, t.lineSpacing, t.paragraphSpacing, t.frameWidth, t.frameHeight}) c.f32(v);
            c.s32(t.wrap ? 1 : 0);
            c.s32(t.wrapMode);
            c.s32(t.origin);
        });
        break;
    }
    case 4:
        c.s32(l.tileSet);
        c.s32(l.width);
        c.s32(l.height);
        c.bytes.insert(c.bytes.end(), l.packedCells.begin(), l.packedCells.end());
        break;
    default: break;
    }
}

} // namespace

// Packs greedily from left to right: a repeated run if at least two equal cells start at i,
// otherwise a copied run. The cells 5 5 5 7 8 become 0x82 and one 5, then 0x02, 7 and 8: 14 bytes
// in place of 20. No cells give no bytes.
std::vector<uint8_t> WriterLayers_Pack(const std::vector<uint32_t>& cells)
{
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v) {
        for (int b = 0; b < 4; ++b) out.push_back(uint8_t(v >> (8 * b)));
    };
    size_t i = 0;
    while (i < cells.size()) {
        // The limit of 128 fits the low seven bits, as 0x80 | 127 is 0xFF. 130 equal cells give
        // runs of 128 and 2.
        size_t same = 1;
        while (i + same < cells.size() && cells[i + same] == cells[i] && same < 128) ++same;
        if (same >= 2) {
            out.push_back(uint8_t(0x80 | (same - 1)));
            put(cells[i]);
            i += same;
            continue;
        }
        // A copied run stops at 127 to keep bit 7 of its control byte clear. It also stops before
        // two equal cells, so 7 9 9 gives 0x01 with 7, then 0x81 with 9.
        size_t n = 1;
        while (i + n < cells.size() && n < 127 && !(i + n + 1 < cells.size() && cells[i + n] == cells[i + n + 1])) ++n;
        out.push_back(uint8_t(n));
        for (size_t k = 0; k < n; ++k) put(cells[i + k]);
        i += n;
    }
    return out;
}

WriterLayer WriterLayers_Tilemap(const std::string& name, int32_t id, int32_t tileSet, int32_t width, int32_t height,
                                 const std::vector<uint32_t>& cells)
{
    WriterLayer l;
    l.name = name;
    l.id = id;
    l.kind = 4;
    l.tileSet = tileSet;
    l.width = width;
    l.height = height;
    l.packedCells = WriterLayers_Pack(cells);
    return l;
}

WriterLayer WriterLayers_Instances(const std::string& name, int32_t id, std::vector<int32_t> instances)
{
    WriterLayer l;
    l.name = name;
    l.id = id;
    l.kind = 2;
    l.instances = std::move(instances);
    return l;
}

// Points are stored inline after their count, 12 bytes each, so a path of two takes 20 + 24 = 44
// bytes. An empty path keeps its slot at 0, so later paths keep their indexes.
void WriterPaths_Write(CGameWriter& w, const std::vector<WriterPath>& paths)
{
    Chunk c;
    auto slots = Table(c, paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        const WriterPath& p = paths[i];
        if (p.empty) continue;
        c.point(slots[i], c.size());
        c.strOrNone(p.name);
        c.s32(p.kind);
        c.s32(p.closed);
        c.s32(p.precision);
        c.s32(int32_t(p.points.size()));
        for (const WriterPathPoint& q : p.points) {
            c.f32(q.x);
            c.f32(q.y);
            c.f32(q.speed);
        }
    }
    w.SetChunkWithFixes("PATH", c.bytes, c.fixes);
}

void WriterTags_Write(CGameWriter& w, const std::vector<std::string>& tags, const std::vector<WriterTagEntry>& entries,
                      uint32_t version, bool separate)
{
    Chunk c;
    c.u32(version);
    c.s32(int32_t(tags.size()));
    for (const std::string& t : tags) c.str(t);
    auto slots = Table(c, entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        c.point(slots[i], c.size());
        c.s32(entries[i].key);
        c.s32(int32_t(entries[i].tags.size()));
        // A string of the file's table is stored once; separate texts are
        // written into the chunk itself.
        std::vector<uint32_t> own;
        for (const std::string& t : entries[i].tags) {
            // The offset words of an entry must be contiguous, so separate texts only reserve
            // slots here and are laid down after this loop.
            if (separate) own.push_back(c.slot());
            else c.str(t);
        }
        for (size_t k = 0; k < own.size(); ++k) {
            // The offset skips the length word and lands on the first character. The text ab takes
            // 8 bytes: the length 2, two characters, a zero and one byte of padding.
            c.point(own[k], c.size() + 4);
            c.u32(uint32_t(entries[i].tags[k].size()));
            for (char ch : entries[i].tags[k]) c.bytes.push_back(uint8_t(ch));
            c.bytes.push_back(0);
            while (c.bytes.size() % 4) c.bytes.push_back(0);
        }
    }
    w.SetChunkWithFixes("TAGS", c.bytes, c.fixes);
}

// Sets OBJT, TMLN and ROOM even when their lists are empty, as a count of 0, but PATH only when
// there are paths. The object records depend on the version, so it must be final before this call.
void CWorldWriter::WriteTo(CGameWriter& w) const
{
    const int version = w.version;
    {
        Chunk c;
        auto slots = Table(c, objects.size());
        for (size_t i = 0; i < objects.size(); ++i) {
            const WriterObject& o = objects[i];
            if (o.empty) continue;
            c.point(slots[i], c.size());
            c.strOrNone(o.name);
            c.s32(o.sprite);
            c.s32(o.visible);
            c.s32(o.managed);
            c.s32(o.solid);
            c.s32(o.depth);
            c.s32(o.persistent);
            c.s32(o.parent);
            c.s32(o.mask);
            if (version >= 6) {
                c.s32(o.usesPhysics);
                c.s32(o.sensor);
                c.s32(o.shapeKind);
                c.f32(o.density);
                c.f32(o.restitution);
                c.s32(o.collisionGroup);
                c.f32(o.linearDamping);
                c.f32(o.angularDamping);
                // An override changes only this word: with 3 points and an override of 100, the
                // count says 100 but 3 points follow.
                c.s32(o.shapeCountOverride >= 0 ? o.shapeCountOverride : int32_t(o.shape.size()));
                if (version >= 9) {
                    c.f32(o.friction);
                    c.s32(o.awake);
                    c.s32(o.kinematic);
                }
                for (auto& p : o.shape) { c.f32(p.first); c.f32(p.second); }
            }
            // Event lists: one per event type 0..14.
            constexpr int kTypes = 15;
            c.u32(kTypes);
            std::vector<uint32_t> typeSlots;
            for (int k = 0; k < kTypes; ++k) typeSlots.push_back(c.slot());
            for (int k = 0; k < kTypes; ++k) {
                std::vector<const WriterEvent*> evs;
                // An event whose type lies outside 0 to 14 matches no pass and is left out. Events
                // of one type keep their order.
                for (const WriterEvent& e : o.events)
                    if (e.type == k) evs.push_back(&e);
                List(c, typeSlots[size_t(k)], evs, [&](const WriterEvent* e) {
                    c.s32(e->subtype);
                    ActionList(c, 0, e->code);
                });
            }
        }
        w.SetChunkWithFixes("OBJT", c.bytes, c.fixes);
    }
    {
        Chunk c;
        auto slots = Table(c, timelines.size());
        for (size_t i = 0; i < timelines.size(); ++i) {
            const WriterTimeline& t = timelines[i];
            if (t.empty) continue;
            c.point(slots[i], c.size());
            c.strOrNone(t.name);
            c.s32(int32_t(t.moments.size()));
            std::vector<uint32_t> data;
            // Times and slots alternate, so two moments give time, slot, time, slot, and their
            // action lists follow.
            for (auto& m : t.moments) {
                c.s32(m.first);
                data.push_back(c.slot());
            }
            for (size_t j = 0; j < t.moments.size(); ++j) {
                c.point(data[j], c.size());
                ActionList(c, 0, t.moments[j].second);
            }
        }
        w.SetChunkWithFixes("TMLN", c.bytes, c.fixes);
    }
    if (!paths.empty()) WriterPaths_Write(w, paths);
    {
        Chunk c;
        auto slots = Table(c, rooms.size());
        for (size_t i = 0; i < rooms.size(); ++i) {
            const WriterRoom& r = rooms[i];
            if (r.empty) continue;
            const uint32_t e = c.size();
            c.point(slots[i], e);
            c.strOrNone(r.name);
            c.strOrNone(r.caption);
            c.s32(r.width);
            c.s32(r.height);
            c.s32(r.speed);
            c.s32(r.persistent);
            c.zeros(8);
            c.s32(r.creationCode);
            c.u16(r.flags);
            c.u16(uint16_t(r.formatVersion));
            // The declarators run left to right, so the order of these names is the order of the
            // words in the record. Reordering them would swap the offsets.
            const uint32_t bg = c.slot(), views = c.slot(), insts = c.slot(), tiles = c.slot(), order = c.slot();
            c.s32(r.physics);
            c.zeros(16);
            c.f32(r.gravityX);
            c.f32(r.gravityY);
            c.f32(r.pixelsToMetres);
            const uint32_t layerList = c.slot();
            c.u32(0);   // sequences
            c.zeros(8);
            // Without layers the slot stays 0, unlike the lists below, which get a pointer to a
            // count of 0.
            if (!r.layers.empty()) List(c, layerList, r.layers, [&](const WriterLayer& l) { Layer(c, l); });
            // Backgrounds and old-style tiles are written as empty lists, each slot pointing at
            // its own zero count.
            c.point(bg, c.size());
            c.u32(0);
            c.point(tiles, c.size());
            c.u32(0);
            List(c, views, r.views, [&](const WriterView& vw) {
                // Fourteen words a view; 32, 32, -1 and -1 are constants because WriterView has no
                // fields for them.
                for (int32_t x : {int32_t(vw.visible), vw.x, vw.y, vw.w, vw.h, vw.px, vw.py, vw.pw, vw.ph, 32, 32, -1, -1, vw.object})
                    c.s32(x);
            });
            List(c, insts, r.instances, [&](const WriterInstance& in) {
                c.s32(in.x);
                c.s32(in.y);
                c.s32(in.object);
                c.s32(in.id);
                c.s32(in.creationCode);
                c.f32(in.scaleX);
                c.f32(in.scaleY);
                c.f32(in.imageSpeed);
                c.s32(in.imageIndex);
                c.u32(in.colour);
                c.f32(in.angle);
                c.s32(in.preCreateCode);
            });
            c.point(order, c.size());
            // A copy, as the room is const and the ids may need filling in. Instances 100001 and
            // 100002 with no order given yield 2, 100001, 100002; a given order is written
            // unchanged.
            std::vector<int32_t> ids = r.creationOrder;
            if (ids.empty())
                for (const WriterInstance& in : r.instances) ids.push_back(in.id);
            c.s32(int32_t(ids.size()));
            for (int32_t id : ids) c.s32(id);
        }
        w.SetChunkWithFixes("ROOM", c.bytes, c.fixes);
    }
}
