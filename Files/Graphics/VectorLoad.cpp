// The vector-data loaders: the SWF and SVG forms read word by word through a
// reader that checks every count and length against the bytes left before it
// reserves or reads anything, and every index against what it indexes.
#include "Files/Graphics/Vector.h"
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Platform/Bytes.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The whole word is read and its upper 16 bits are dropped without an error, so 0x00010005 yields
// 5.
uint16_t LowHalf(const uint8_t* p) { return uint16_t(Rd32(p)); }

// A forward cursor over a borrowed buffer. Each read checks the bytes left before touching memory.
// On failure it records the offset and message, leaves the position where it was and returns
// false, so callers can chain reads with || and stop at the first bad one. Pointers given out by
// bytes() point into the caller's buffer and die with it. The error pointer must not be null,
// because failAt writes through it unchecked.
class Reader {
public:
    Reader(const uint8_t* data, uint64_t length, VectorLoadError* error) : p_(data), n_(length), error_(error) {}
    uint64_t at() const { return at_; }
    // Cannot wrap, because no read moves at_ beyond n_.
    uint64_t left() const { return n_ - at_; }
    // Whether `count` records of `words` words each fit in what is left.
    bool room(uint64_t count, uint64_t words, const char* what)
    {
        // Dividing what is left, rather than multiplying count by words, keeps a huge count from
        // overflowing past the check. With 100 bytes left and 25-word records, 100 / 4 / 25 allows
        // one record. The test for zero words also guards the division.
        if (words == 0 || count <= left() / 4 / words) return true;
        return fail("%s: %llu of %llu words each need more than the %llu bytes left", what, (unsigned long long)count,
                    (unsigned long long)words, (unsigned long long)left());
    }
    bool u32(uint32_t* v, const char* what)
    {
        if (left() < 4) return fail("%s lies past the end of the data", what);
        *v = Rd32(p_ + at_);
        at_ += 4;
        return true;
    }
    bool s32(int32_t* v, const char* what)
    {
        uint32_t u;
        if (!u32(&u, what)) return false;
        *v = int32_t(u);
        return true;
    }
    bool f32(float* v, const char* what)
    {
        if (left() < 4) return fail("%s lies past the end of the data", what);
        *v = RdF32(p_ + at_);
        at_ += 4;
        return true;
    }
    // n bytes (padded to whole words when asked) at the position.
    bool bytes(uint64_t n, bool pad, const uint8_t** out, const char* what)
    {
        // Rounds up to a multiple of four: 5 bytes consume 8, while 8 consume 8. The error message
        // below reports the unpadded length.
        const uint64_t padded = pad ? (n + 3) & ~uint64_t(3) : n;
        if (padded > left()) return fail("%s of %llu bytes runs past the end of the data", what, (unsigned long long)n);
        *out = p_ + at_;
        at_ += padded;
        return true;
    }
    // count words, each converted by read (a float, a word, or a 16-bit value
    // kept in the low half of its word).
    template <typename T, T (*Read)(const uint8_t*)>
    bool list(std::vector<T>& out, uint64_t count, const char* what)
    {
        // The check comes before resize, so a corrupt count fails here instead of asking for a
        // huge allocation. Each element takes four bytes in the data whatever the size of T.
        if (!room(count, 1, what)) return false;
        out.resize(count);
        for (uint64_t i = 0; i < count; ++i) out[i] = Read(p_ + at_ + 4 * i);
        at_ += 4 * count;
        return true;
    }
    bool floats(std::vector<float>& out, uint64_t count, const char* what) { return list<float, RdF32>(out, count, what); }
    bool words(std::vector<uint32_t>& out, uint64_t count, const char* what) { return list<uint32_t, Rd32>(out, count, what); }
    bool halves(std::vector<uint16_t>& out, uint64_t count, const char* what) { return list<uint16_t, LowHalf>(out, count, what); }
    // Nine words; the first six are the map, the rest are not used.
    bool matrix(VectorAffine* m, const char* what)
    {
        if (!room(9, 1, what)) return false;
        // Reads are unchecked because room() has already proved that all nine words are present.
        // The position then moves 36 bytes, past the three words that are not kept.
        for (int i = 0; i < 6; ++i) m->w[i] = RdF32(p_ + at_ + 4 * i);
        at_ += 36;
        return true;
    }
    // The attribute counts the hidden this pointer as argument 1, which makes the format argument
    // 3 and the first variadic argument 4. The result is false in every case, so callers can
    // return it directly.
    bool failAt(uint64_t offset, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        // vsnprintf cuts longer messages to 255 characters plus the terminator.
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        error_->offset = offset;
        error_->text = text;
        return false;
    }
    // Reports the current position. Use failAt when the faulty word has already been consumed,
    // since at_ then points past it.
    template <typename... A> bool fail(const char* format, A... args)
    {
        return failAt(at_, format, args...);
    }

private:
    const uint8_t* p_;
    uint64_t n_;
    uint64_t at_ = 0;
    VectorLoadError* error_;
};

// What the nested readers need to know about the enclosing data. The pointers are borrowed from
// the caller's locals and are null for SVG, so they may be followed only when swf is true.
struct Form {
    bool swf;
    int32_t version;
    int32_t frameEntries;                 // the sprite's frame entry count (page entries index it)
    const std::vector<VectorItem>* items; // SWF: the item table
    const size_t* itemsRead;              // SWF: how many of them are read
};

// Reads one fill and hands it to *out only once it is complete, so a failed read leaves *out as it
// was.
bool ReadFill(Reader& r, const Form& form, std::unique_ptr<VectorFill>* out)
{
    const uint64_t at = r.at();
    uint32_t kind;
    if (!r.u32(&kind, "fill kind")) return false;
    // This succeeds with *out still null. The empty slot stays in the subshape's fill list so that
    // mesh fill indices keep their meaning, and code that walks the fills has to test for null.
    if (kind < 1 || kind > 3) return true;   // an unknown kind is only its kind word
    auto f = std::make_unique<VectorFill>();
    f->kind = int32_t(kind);
    if (kind == VECTOR_FILL_SOLID) {
        if (!r.u32(&f->colour, "solid colour")) return false;
    } else if (kind == VECTOR_FILL_GRADIENT) {
        if (!r.s32(&f->gradientKind, "gradient kind")) return false;
        // The page entry word is present in SVG data and in SWF data from version 8 on. Reading it
        // for an older SWF would shift everything after it by four bytes.
        if (!form.swf || form.version >= 8) {
            const uint64_t entryAt = r.at();
            if (!r.s32(&f->pageEntry, "gradient page entry")) return false;
            // An index past the table rejects the load, while any negative value is folded to -1
            // on the line after the check.
            if (f->pageEntry >= form.frameEntries)
                return r.failAt(entryAt, "gradient page entry %d is not one of the sprite's %d frame entries", f->pageEntry, form.frameEntries);
            if (f->pageEntry < 0) f->pageEntry = -1;
        }
        uint32_t stops;
        // The room check covers both words of each stop, which is why the loop below can ignore
        // the results of its reads.
        if (!r.matrix(&f->matrix, "gradient matrix") || !r.u32(&stops, "gradient stop count") || !r.room(stops, 2, "gradient stops"))
            return false;
        f->stops.resize(stops);
        for (VectorGradientStop& s : f->stops) {
            uint32_t ratio;
            r.u32(&ratio, "stop ratio");
            r.u32(&s.colour, "stop colour");
            s.ratio = int32_t(ratio);
        }
    } else {
        if (!r.s32(&f->bitmapKind, "bitmap kind") || !r.s32(&f->bitmapId, "bitmap id") || !r.matrix(&f->matrix, "bitmap matrix"))
            return false;
        if (form.swf) {
            const std::vector<VectorItem>& items = *form.items;
            // The search stops at the items already read, so a fill can resolve to a bitmap only
            // if that bitmap comes before its shape in the data. The first matching id wins, and
            // with no match bitmapItem keeps its initial value.
            for (size_t i = 0; i < *form.itemsRead && i < items.size(); ++i)
                if (items[i].id == f->bitmapId) {
                    f->bitmapItem = int32_t(i);
                    break;
                }
        }
    }
    (void)at;
    *out = std::move(f);
    return true;
}

// Reads the mesh header, its counts and then its arrays, and checks the counts against each other
// before any array is read. The subshape's fills and line colours must already be loaded, because
// the header's indices are checked against them.
bool ReadMesh(Reader& r, const Form& form, const VectorSubshape& sub, VectorMesh* m)
{
    const uint64_t header = r.at();
    uint32_t count[10] = {};
    // Older SWF versions store fewer counts. Those not stored stay zero from the initialiser, so
    // their arrays are read as empty and consume nothing. A version 5 mesh therefore has no line
    // fringe.
    const int counts = !form.swf || form.version >= 6 ? 10 : form.version >= 5 ? 8 : 6;
    if (!r.s32(&m->reserved, "mesh header") || !r.s32(&m->fillIndex, "mesh fill index") || !r.s32(&m->lineIndex, "mesh line index"))
        return false;
    for (int i = 0; i < counts; ++i)
        if (!r.u32(&count[i], "mesh count")) return false;
    const uint32_t A = count[0], B = count[1], C = count[2], D = count[3], E = count[4], F = count[5], G = count[6], H = count[7],
                   I = count[8], J = count[9];
    // Only the upper end is tested. A negative index passes and means that the mesh has no fill,
    // which is how VectorShape_CountVertices treats it. The reported offset is the second header
    // word.
    if (m->fillIndex >= int64_t(sub.fills.size()))
        return r.failAt(header + 4, "mesh fill index %d is not one of the subshape's %zu fills", m->fillIndex, sub.fills.size());
    if (m->lineIndex >= int64_t(sub.lineColours.size()))
        return r.failAt(header + 8, "mesh line index %d is not one of the subshape's %zu line styles", m->lineIndex,
                        sub.lineColours.size());
    // Fringe edges need an offset per vertex; vertex colours are one per point.
    if (G > 0 && H < A) return r.failAt(header, "mesh has %u fringe edges but %u offsets for %u points", G, H, A);
    // The same rule for the line part, measured against the line points in E.
    if (I > 0 && J < E) return r.failAt(header, "mesh has %u line fringe edges but %u offsets for %u line points", I, J, E);
    // Zero colours is valid and means the mesh has none; otherwise there must be at least one for
    // each point.
    if (B > 0 && B < A) return r.failAt(header, "mesh has %u vertex colours for %u points", B, A);
    // The order of these calls is the order of the arrays in the data. The counts are widened
    // before multiplying because a 32-bit product could wrap: 0x60000000 triangles times 3 would
    // become 0x20000000 and slip past the length check.
    if (!r.floats(m->points, uint64_t(A) * 2, "mesh points") || !r.words(m->vertexColours, B, "vertex colours") ||
        !r.halves(m->spans, uint64_t(C) * 2, "spans") || !r.halves(m->triangles, uint64_t(D) * 3, "triangles") ||
        !r.floats(m->linePoints, uint64_t(E) * 2, "line points") || !r.halves(m->lineTriangles, uint64_t(F) * 3, "line triangles") ||
        !r.halves(m->edges, uint64_t(G) * 2, "fringe edges") || !r.floats(m->edgeOffsets, uint64_t(H) * 2, "fringe offsets") ||
        !r.halves(m->lineEdges, uint64_t(I) * 2, "line fringe edges") ||
        !r.floats(m->lineEdgeOffsets, uint64_t(J) * 2, "line fringe offsets"))
        return false;
    // Runs after the arrays are read, so the error points at the mesh header rather than at the
    // offending index.
    const auto check = [&](const std::vector<uint16_t>& list, uint32_t limit, const char* what) {
        for (uint16_t v : list)
            if (v >= limit) return r.failAt(header, "%s index %u is past the mesh's %u points", what, v, limit);
        return true;
    };
    // Fill triangles and fringe edges index the A mesh points, while line triangles and line edges
    // index the separate E line points.
    return check(m->triangles, A, "triangle") && check(m->edges, A, "fringe edge") && check(m->lineTriangles, E, "line triangle") &&
           check(m->lineEdges, E, "line fringe edge");
}

// Shared by the SWF and SVG readers. The room() calls use the smallest possible size of a record,
// which bounds the resize; the nested readers still check what each record really holds.
bool ReadShapeBody(Reader& r, const Form& form, VectorShape* shape)
{
    uint32_t subshapes;
    // A subshape takes at least its three count words.
    if (!r.u32(&subshapes, "subshape count") || !r.room(subshapes, 3, "subshapes")) return false;
    shape->subshapes.resize(subshapes);
    for (VectorSubshape& sub : shape->subshapes) {
        uint32_t fills, lines, meshes;
        // One word is the minimum for a fill, since an unknown kind is stored as its kind word
        // alone.
        if (!r.u32(&fills, "fill count") || !r.u32(&lines, "line count") || !r.u32(&meshes, "mesh count") || !r.room(fills, 1, "fills"))
            return false;
        sub.fills.resize(fills);
        // Fills and line colours come before the meshes in the data, and ReadMesh relies on both
        // lists having their final size.
        for (auto& f : sub.fills)
            if (!ReadFill(r, form, &f)) return false;
        // Nine words is the smallest mesh: three header words and the six counts of the oldest
        // form.
        if (!r.words(sub.lineColours, lines, "line colours") || !r.room(meshes, 9, "meshes")) return false;
        sub.meshes.resize(meshes);
        for (VectorMesh& m : sub.meshes)
            if (!ReadMesh(r, form, sub, &m)) return false;
    }
    // Must follow the loop, since the totals depend on each mesh and on the kind of fill it uses.
    VectorShape_CountVertices(shape);
    return true;
}

// Word 4n of the blob onward: m run streams, each a byte length and its bytes padded.
bool ReadMasks(Reader& r, uint32_t count, std::vector<const uint8_t*>& runs, std::vector<uint32_t>& lengths)
{
    if (!r.room(count, 1, "masks")) return false;
    runs.resize(count);
    lengths.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        if (!r.u32(&lengths[i], "mask length") || !r.bytes(lengths[i], true, &runs[i], "mask")) return false;
    return true;
}

// Truncated toward zero; NaN is 0 and the ends of the range stop there
// (the blob's floats are not trusted).
int32_t ToInt(double v)
{
    // NaN fails both comparisons below and would reach the cast, where converting it is undefined.
    // Values beyond the int32 range are caught for the same reason.
    if (std::isnan(v)) return 0;
    if (v <= double(INT32_MIN)) return INT32_MIN;
    if (v >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(v);
}

// The distance from the sprite's origin to the farthest corner of the box. The origin must be set
// before this is called. For a box from 0,0 to 30,40 with the origin at 0,0 the result is 50; a 1
// by 1 box gives 1.41, which becomes 2 with roundUp and 1 without.
int32_t RadiusFromBox(const CSprite* s, float left, float top, float right, float bottom, bool roundUp)
{
    double best = 0;
    for (float x : {left, right})
        for (float y : {top, bottom}) best = std::max(best, std::hypot(double(x) - s->xOrigin, double(y) - s->yOrigin));
    return ToInt(roundUp ? std::ceil(best) : best);
}

void MakeRampTexture(VectorFill* f)
{
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> texels = VectorGradient_RampPixels(*f, &w, &h);
    // An unsupported gradient kind produces no texels, and the fill then keeps the texture value
    // it had.
    if (!texels.empty()) f->texture = Texture_CreateFromData(w, h, texels.data(), int64_t(texels.size()) * 4, 6);
}

// Reads a bitmap in one of two forms: a reference to one of the sprite's frame entries, or inline
// data that is decoded and turned into a texture straight away.
bool ReadBitmapItem(Reader& r, const Form& form, const uint8_t* tables, uint32_t tablesLength, VectorItem* item)
{
    uint32_t format, width, height;
    if (!r.u32(&format, "bitmap format") || !r.u32(&width, "bitmap width") || !r.u32(&height, "bitmap height")) return false;
    item->bitmap.width = int32_t(width);
    item->bitmap.height = int32_t(height);
    // From version 8 on the pixels live on a texture page, so no lengths or data follow and
    // nothing is decoded.
    if (form.version >= 8) {
        const uint64_t at = r.at();
        if (!r.s32(&item->bitmap.pageEntry, "bitmap page entry")) return false;
        if (item->bitmap.pageEntry >= form.frameEntries)
            return r.failAt(at, "bitmap page entry %d is not one of the sprite's %d frame entries", item->bitmap.pageEntry, form.frameEntries);
        if (item->bitmap.pageEntry < 0) item->bitmap.pageEntry = -1;
        return true;
    }
    int32_t len[3];
    for (int32_t& l : len)
        if (!r.s32(&l, "bitmap data length")) return false;
    uint64_t total = 0;
    // Negative lengths count as zero, and the 64-bit sum of three 31-bit values cannot wrap.
    for (int32_t l : len) total += l > 0 ? uint64_t(l) : 0;
    const uint8_t* data;
    // Padding applies to the three parts together, not to each one. Lengths 5, 0 and 6 make 11
    // bytes, and the reader moves on by 12.
    if (!r.bytes(total, true, &data, "bitmap data")) return false;
    const uint8_t* part[3];
    int64_t partLength[3];
    uint64_t at = 0;
    for (int i = 0; i < 3; ++i) {
        partLength[i] = len[i] > 0 ? len[i] : 0;
        // The parts lie back to back. With lengths 5, 0 and 6 they start at 0, nowhere (null) and
        // 5.
        part[i] = partLength[i] ? data + at : nullptr;
        at += uint64_t(partLength[i]);
    }
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> pixels = VectorBitmap_Decode(int32_t(format), int32_t(width), int32_t(height), part[0], partLength[0],
                                                            part[1], partLength[1], part[2], partLength[2], tables, tablesLength, &w, &h);
    // A bitmap that does not decode is not a load failure: the item stays in the table without a
    // new texture and reading goes on.
    if (!pixels.empty()) item->bitmap.texture = Texture_CreateFromData(w, h, pixels.data(), int64_t(pixels.size()), 6);
    return true;
}

// Width, height, collision kind, box and origin of a loaded vector sprite.
void FinishBox(CSprite* s, const float bounds[4], int32_t originX, int32_t originY)
{
    // bounds: left, right, top, bottom; the sprite's box: left, top, right, bottom.
    s->bboxMode = BBOX_MODE_AUTOMATIC;
    // Width, height and collision kind are not set here; the two loaders fill them in after this
    // returns.
    s->preload = true;
    s->bbox[0] = bounds[0];
    s->bbox[1] = bounds[2];
    s->bbox[2] = bounds[1];
    s->bbox[3] = bounds[3];
    // RadiusFromBox measures from this origin, so the loaders call this function before they
    // compute a radius.
    s->xOrigin = originX;
    s->yOrigin = originY;
}

// Reads the whole SWF form in storage order: header, JPEG tables, items, timeline, frames, masks.
// Results go into v and the output arguments, and the sprite is only consulted for its frame entry
// count. On failure v may be partly filled, and the caller discards it.
bool ReadSWF(Reader& r, CSprite* s, SpriteVector* v, int32_t originX, int32_t originY, std::vector<const uint8_t*>& runs,
             std::vector<uint32_t>& lengths, uint32_t* maskW, uint32_t* maskH)
{
    uint32_t h;
    if (!r.u32(&h, "header")) return false;
    v->version = 4;
    // The top bit says that a version word follows; the other 31 bits are the byte length of the
    // JPEG tables. So 0x80000010 means an explicit version and then 16 bytes of tables, while a
    // plain 0x10 means version 4 with the same tables.
    if (h & 0x80000000u) {
        if (!r.s32(&v->version, "version")) return false;
        h &= 0x7FFFFFFFu;
    }
    const uint8_t* tables = nullptr;
    if (h && !r.bytes(h, true, &tables, "JPEG tables")) return false;
    uint32_t itemCount;
    // The type and id words are the least an item can take.
    if (!r.u32(&itemCount, "item count") || !r.room(itemCount, 2, "items")) return false;
    v->items.resize(itemCount);
    size_t read = 0;
    // Holds the addresses of the item table and of the running count, so nested fills see the
    // count grow. The table already has its final size.
    const Form form{true, v->version, s->frameEntryCount, &v->items, &read};
    for (VectorItem& item : v->items) {
        uint32_t type, id;
        if (!r.u32(&type, "item type") || !r.u32(&id, "item id")) return false;
        // An item of any other type consumes just its two words and keeps its default contents. It
        // still occupies its slot, so the item numbers used by display objects stay aligned.
        if (type == VECTOR_ITEM_SHAPE) {
            item.type = int32_t(type);
            item.id = int32_t(id);
            item.shape = std::make_unique<VectorShape>();
            for (float& b : item.shape->bounds)
                if (!r.f32(&b, "shape bounds")) return false;
            if (!ReadShapeBody(r, form, item.shape.get())) return false;
        } else if (type == VECTOR_ITEM_BITMAP) {
            item.type = int32_t(type);
            item.id = int32_t(id);
            if (!ReadBitmapItem(r, form, tables, h, &item)) return false;
        }
        // Counted after the item's body is read, which keeps a shape's fills from matching the
        // shape itself or anything after it.
        ++read;
    }
    auto tl = std::make_unique<VectorTimeline>();
    int32_t frameCount;
    uint32_t maskCount;
    if (!r.u32(&tl->value, "timeline value")) return false;
    const uint64_t countAt = r.at();
    if (!r.s32(&frameCount, "frame count")) return false;
    // Must come before the casts to unsigned types below, where a negative count would turn into
    // an enormous one.
    if (frameCount < 0) return r.failAt(countAt, "frame count %d is negative", frameCount);
    for (float& b : tl->bounds) {
        if (!r.f32(&b, "timeline bounds")) return false;
        // Timeline, frame and object bounds are stored in twentieths, so 200 becomes 10. The shape
        // bounds read above are kept unscaled.
        b *= 0.05f;
    }
    // Five words is the smallest frame: its object count and four bounds.
    if (!r.u32(&maskCount, "mask count") || !r.u32(maskW, "mask width") || !r.u32(maskH, "mask height") ||
        !r.room(uint64_t(frameCount), 5, "frames"))
        return false;
    tl->frames.resize(size_t(frameCount));
    for (VectorFrame& frame : tl->frames) {
        uint32_t objects;
        if (!r.u32(&objects, "object count")) return false;
        for (float& b : frame.bounds) {
            if (!r.f32(&b, "frame bounds")) return false;
            b *= 0.05f;
        }
        // A display object is exactly 25 words: 4 fields, 8 colour values, 4 bounds and 9 for the
        // matrix. This one check covers them all, so the reads below ignore their results and pass
        // empty names. Any change to the fields read must change this number too.
        if (!r.room(objects, 25, "display objects")) return false;
        frame.objects.resize(objects);
        for (VectorDisplayObject& o : frame.objects) {
            const uint64_t at = r.at();
            r.s32(&o.active, "");
            r.s32(&o.item, "");
            r.s32(&o.depth, "");
            r.s32(&o.clipDepth, "");
            // Stored blue, green, red, alpha; held red, green, blue, alpha.
            for (int32_t* group : {o.colourMultiply, o.colourAdd}) {
                // Stored values 10, 20, 30, 40 are held as 30, 20, 10, 40.
                int32_t bgra[4];
                for (int32_t& c : bgra) r.s32(&c, "");
                group[0] = bgra[2];
                group[1] = bgra[1];
                group[2] = bgra[0];
                group[3] = bgra[3];
            }
            for (float& b : o.bounds) {
                r.f32(&b, "");
                b *= 0.05f;
            }
            r.matrix(&o.matrix, "object matrix");
            // Checked once the whole object has been read, so the offset is rebuilt from its
            // start; the item is the second word.
            if (o.item < 0 || uint32_t(o.item) >= itemCount)
                return r.failAt(at + 4, "display object names item %d of %u", o.item, itemCount);
        }
    }
    if (!ReadMasks(r, maskCount, runs, lengths)) return false;
    // The timeline is attached after everything else has been accepted, so the caller can
    // dereference it whenever this function returns true.
    v->timeline = std::move(tl);
    (void)originX;
    (void)originY;
    return true;
}

// Reads the SVG form: an optional table from frames to shapes, the shapes, then the masks. As in
// ReadSWF, v may be left partly filled on failure.
bool ReadSVG(Reader& r, CSprite* s, SpriteVector* v, int32_t version, std::vector<const uint8_t*>& runs,
             std::vector<uint32_t>& lengths, uint32_t* maskW, uint32_t* maskH)
{
    v->version = version;
    uint32_t shapeCount = 1;
    if (version < 4) {
        // Before version 4 there is no table: the data holds one shape, and a single frame shows
        // it.
        v->frameShapes = {0};
    } else {
        const uint64_t at = r.at();
        int32_t frames;
        if (!r.s32(&frames, "frame count")) return false;
        if (frames < 0) return r.failAt(at, "frame count %d is negative", frames);
        std::vector<uint32_t> table;
        // The shape count is stored after the table, so the entries can be checked only once both
        // have been read.
        if (!r.words(table, uint64_t(frames), "frame shapes") || !r.u32(&shapeCount, "shape count")) return false;
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i] >= shapeCount)
                return r.failAt(at + 4 + 4 * i, "frame %zu names shape %d of %u", i, int32_t(table[i]), shapeCount);
        v->frameShapes.assign(table.begin(), table.end());
    }
    const Form form{false, version, s->frameEntryCount, nullptr, nullptr};
    // Six words is the smallest shape: a header word, four bounds and a subshape count.
    if (!r.room(shapeCount, 6, "shapes")) return false;
    v->shapes.resize(shapeCount);
    for (auto& shape : v->shapes) {
        shape = std::make_unique<VectorShape>();
        uint32_t skipped;
        // Read to move past the word; its value is not used.
        if (!r.u32(&skipped, "shape header")) return false;
        for (float& b : shape->bounds)
            if (!r.f32(&b, "shape bounds")) return false;
        if (!ReadShapeBody(r, form, shape.get())) return false;
    }
    uint32_t maskCount;
    return r.u32(&maskCount, "mask count") && r.u32(maskW, "mask width") && r.u32(maskH, "mask height") &&
           ReadMasks(r, maskCount, runs, lengths);
}

// Releases the textures of fills and bitmap items and marks them -1, so a second call finds
// nothing to free. Zero is a valid texture number; a negative one means none.
void FreeTextures(SpriteVector* v)
{
    const auto fills = [](VectorShape* shape) {
        for (VectorSubshape& sub : shape->subshapes)
            for (auto& f : sub.fills)
                if (f && f->texture >= 0) {
                    Texture_Free(f->texture);
                    f->texture = -1;
                }
    };
    for (VectorItem& item : v->items) {
        if (item.shape) fills(item.shape.get());
        if (item.bitmap.texture >= 0) Texture_Free(item.bitmap.texture);
        item.bitmap.texture = -1;
    }
    // A load that failed part-way leaves the shapes after the bad one unmade.
    for (auto& shape : v->shapes)
        if (shape) fills(shape.get());
}

} // namespace

// Also covers failed loads. Bitmap textures are created while the data is still being read, and
// when a loader returns early its unique_ptr runs this destructor. The items and shapes are still
// intact here, because members are destroyed after the body.
SpriteVector::~SpriteVector() { FreeTextures(this); }
VectorShape::~VectorShape() { VectorShape_ReleaseCacheKeys(this); }

// Works on a sprite without vector data, since deleting null does nothing. Clearing the pointer
// keeps a repeated call from deleting twice.
void Vector_Free(CSprite* sprite)
{
    delete sprite->vector;
    sprite->vector = nullptr;
}

// Totals the vertices needed to draw the shape, with and without antialiasing, and notes whether a
// texture is needed. Meshes that would draw nothing are left out.
void VectorShape_CountVertices(VectorShape* shape)
{
    uint64_t t = 0, e = 0;
    bool textured = false;
    for (const VectorSubshape& sub : shape->subshapes)
        for (const VectorMesh& m : sub.meshes) {
            const uint64_t D = m.triangles.size() / 3, G = m.edges.size() / 2;
            // The index is checked again here, and the result may be null even for a valid index,
            // because a fill of unknown kind leaves an empty slot.
            const VectorFill* f = m.fillIndex >= 0 && size_t(m.fillIndex) < sub.fills.size() ? sub.fills[size_t(m.fillIndex)].get() : nullptr;
            if (D > 0 && f) {
                t += D;
                e += G;
                // A gradient whose mesh carries vertex colours does not count as textured; a
                // bitmap fill does in either case.
                if ((f->kind == VECTOR_FILL_GRADIENT && m.vertexColours.empty()) || f->kind == VECTOR_FILL_BITMAP) textured = true;
            }
            // The line part is counted on its own, so a mesh with no usable fill can still
            // contribute its outline.
            if (m.lineIndex >= 0 && !m.lineTriangles.empty()) {
                t += m.lineTriangles.size() / 3;
                e += m.lineEdges.size() / 2;
            }
        }
    // The blob's size bounds both: each triangle and edge took words of it.
    shape->vertexCount = uint32_t(std::min<uint64_t>(3 * t, UINT32_MAX));
    // Each fringe edge adds a quad of two triangles, hence six vertices. Two triangles with four
    // edges give 6 plain vertices and 30 antialiased ones. Both totals stop at UINT32_MAX instead
    // of wrapping.
    shape->vertexCountAA = uint32_t(std::min<uint64_t>(3 * t + 6 * e, UINT32_MAX));
    shape->hasTexturedFill = textured;
}

// Blends the two stops around a ratio, channel by channel. Ratios before the first stop or past
// the last take that stop's colour, and a fill without stops gives 0.
uint32_t VectorGradient_ColourAt(const VectorFill& fill, int32_t ratio)
{
    const std::vector<VectorGradientStop>& s = fill.stops;
    if (s.empty()) return 0;
    ratio = std::clamp(ratio, 0, 255);
    if (ratio < s[0].ratio) return s[0].colour;
    // Finds the first stop from the second onward that reaches the ratio. With a single stop the
    // index equals the size at once, and that stop's colour is returned.
    size_t i = 1;
    while (i < s.size() && s[i].ratio < ratio) ++i;
    if (i >= s.size()) return s.back().colour;
    const VectorGradientStop& lo = s[i - 1];
    const VectorGradientStop& hi = s[i];
    // The weight of the upper stop, from 0 to 256. Two stops at the same ratio would divide by
    // zero, so they use the lower one. Between stops at 0 and 255, ratio 128 gives 128 * 256 / 255
    // = 128.
    const int64_t f = lo.ratio == hi.ratio ? 0 : (int64_t(ratio) - lo.ratio) * 256 / (int64_t(hi.ratio) - lo.ratio);
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const int64_t a = (lo.colour >> (8 * k)) & 0xFF, b = (hi.colour >> (8 * k)) & 0xFF;
        // Each half is truncated by itself, so blending can lose one step: two channels of 255 at
        // f = 128 give 127 + 127 = 254.
        const int64_t c = (a * (256 - f)) / 256 + (b * f) / 256;
        out |= uint32_t(std::clamp<int64_t>(c, 0, 255)) << (8 * k);
    }
    return out;
}

// Kind 0 gives a 256 by 1 strip with one texel per ratio, and kind 1 a 64 by 64 disc. Any other
// kind returns an empty list and leaves width and height untouched.
std::vector<uint32_t> VectorGradient_RampPixels(const VectorFill& fill, int32_t* width, int32_t* height)
{
    std::vector<uint32_t> texels;
    if (fill.gradientKind == 0) {
        *width = 256;
        *height = 1;
        for (int i = 0; i < 256; ++i) texels.push_back(VectorGradient_ColourAt(fill, i));
    } else if (fill.gradientKind == 1) {
        *width = *height = 64;
        // From -31 to 32 is 64 steps, which puts the centre at texel 31. A distance of 31 maps to
        // ratio 255; the far corner comes out at 372, which VectorGradient_ColourAt clamps to 255.
        for (int y = -31; y <= 32; ++y)
            for (int x = -31; x <= 32; ++x)
                texels.push_back(VectorGradient_ColourAt(fill, int32_t(std::sqrt(double(x * x + y * y)) / 31.0 * 255.0)));
    }
    return texels;
}

// Turns one stored bitmap into RGBA bytes. Formats 0 to 4 are compressed images whose size comes
// from their decoder, not from width and height; formats 5 to 9 are raw pixels of the given size.
// An empty result with zero dimensions means nothing could be decoded.
std::vector<uint8_t> VectorBitmap_Decode(int32_t format, int32_t width, int32_t height, const uint8_t* image, int64_t imageLength,
                                         const uint8_t* alpha, int64_t alphaLength, const uint8_t* palette, int64_t paletteLength,
                                         const uint8_t* tables, int64_t tablesLength, int32_t* outWidth, int32_t* outHeight)
{
    std::vector<uint8_t> out;
    *outWidth = *outHeight = 0;
    // Copies a decoder's pixels into the result. An owned buffer is freed even when its size is
    // rejected; one that is not owned is left to its decoder.
    const auto take = [&](uint8_t* pixels, int32_t w, int32_t h, bool owned) {
        if (pixels && w > 0 && h > 0) {
            out.assign(pixels, pixels + int64_t(w) * h * 4);
            *outWidth = w;
            *outHeight = h;
        }
        if (pixels && owned) MemoryManager_Free(pixels);
    };
    if (format >= 0 && format <= 4) {
        if (!image || imageLength <= 0) return out;
        int32_t w = -1, h = -1;
        if (format == 3) {
            // The copy has to happen before PNG_FreeDecoder, since these pixels are not owned
            // here.
            take(ReadPNGToRGBA(image, imageLength, &w, &h, false), w, h, false);
            PNG_FreeDecoder();
        } else if (format == 4) {
            take(ReadGIF(image, imageLength, &w, &h, false), w, h, true);
        } else if (format == 0 && tables && tablesLength > 0) {
            // Here the shared JPEG tables are stored apart from the image, so they are put in
            // front of it to form one stream. Without tables, format 0 is decoded like a plain
            // JPEG.
            std::vector<uint8_t> joined(tables, tables + tablesLength);
            joined.insert(joined.end(), image, image + imageLength);
            take(ReadJPEG(joined.data(), int64_t(joined.size()), &w, &h), w, h, true);
        } else {
            take(ReadJPEG(image, imageLength, &w, &h), w, h, true);
        }
        if (format == 2 && !out.empty() && alpha && alphaLength > 0) {
            // Alpha inflated from its own zlib stream; a stream that does not
            // inflate, or falls short, leaves the pixels it does not reach opaque.
            CMemoryStream input(0), plane(0);
            input.borrowed = true;
            input.data = const_cast<uint8_t*>(alpha);
            input.capacity = alphaLength;
            input.Inflate(&plane);
            // Limited by both the inflated bytes and the pixel count. If a 4 by 4 image gets 10
            // alpha bytes, pixels 10 to 15 keep the alpha they had.
            const int64_t n = std::min<int64_t>(plane.position, int64_t(out.size() / 4));
            for (int64_t i = 0; i < n; ++i) out[size_t(i) * 4 + 3] = plane.data[i];
        }
        return out;
    }
    // The size check comes before the multiplication and the allocation, since width and height
    // are taken straight from the data.
    if (format < 5 || format > 9 || !Image_SizeAllowed(width, height)) return out;
    const int64_t pixels = int64_t(width) * height;
    out.assign(size_t(pixels) * 4, 0);
    *outWidth = width;
    *outHeight = height;
    // Data that falls short, and palette indices past the palette, are
    // transparent black.
    if (format == 5 || format == 8) {
        // Index rows are padded to four bytes, so a width of 5 has a stride of 8. The output has
        // no such padding.
        const int64_t row = (int64_t(width) + 3) & ~int64_t(3);
        // A missing palette has zero entries, so the index test below skips each pixel and the
        // null pointer is not read.
        const int64_t entries = palette ? paletteLength / 4 : 0;
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x) {
                const int64_t at = y * row + x;
                if (!image || at >= imageLength || image[at] >= entries) continue;
                const uint8_t* p = palette + 4 * image[at];
                uint8_t* o = &out[size_t(y * width + x) * 4];
                // Swaps the first and third bytes, because the palette is stored blue first and
                // the output is red first.
                o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3];
            }
    } else {
        // The other raw formats hold four bytes per pixel without row padding. A trailing partial
        // pixel is dropped: 10 bytes give 2 pixels.
        const int64_t n = image ? std::min(pixels, imageLength / 4) : 0;
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t* b = image + 4 * i;
            uint8_t* o = &out[size_t(i) * 4];
            o[0] = b[2], o[1] = b[1], o[2] = b[0], o[3] = b[3];
        }
    }
    return out;
}

// Expands one run-length stream per mask into a bitmap with one bit per pixel. The size comes from
// the sprite's box, not from the width and height stored with the masks. The box and the collision
// kind must therefore be set before the call.
void Vector_BuildMasksFromRuns(CSprite* s, const std::vector<const uint8_t*>& runs, const std::vector<uint32_t>& lengths)
{
    // Old masks go first, so each early return below leaves the sprite with none.
    s->FreeMasks();
    if (s->collisionKind != SPRITE_COLLISION_PRECISE || runs.empty()) return;
    memcpy(s->maskBox, s->bbox, sizeof s->maskBox);
    // The box is inclusive at both ends: left 0 and right 9 make 10 columns.
    const double fw = double(s->bbox[2]) - s->bbox[0] + 1, fh = double(s->bbox[3]) - s->bbox[1] + 1;
    // Written as a negated condition so that NaN, which fails each comparison, is rejected too. It
    // has to come before the casts to integer.
    if (!(fw >= 1 && fh >= 1 && fw <= double(IMAGE_MAX_SIDE) && fh <= double(IMAGE_MAX_SIDE)) || !Image_SizeAllowed(int64_t(fw), int64_t(fh))) return;
    // Rows are rounded up to whole bytes, so a width of 10 takes 2.
    const int64_t w = int64_t(fw), h = int64_t(fh), rowBytes = (w + 7) / 8, total = rowBytes * h;
    // All masks together stay within the image budget's byte count.
    if (total * int64_t(runs.size()) > IMAGE_MAX_PIXELS) return;
    s->masks = new CSprite::Mask[runs.size()];
    s->maskCount = int32_t(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        CSprite::Mask& m = s->masks[i];
        m.size = total;
        // The loop below sets bits and does not clear any, so it depends on the buffer starting
        // out as zeros.
        m.bytes = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(total), __FILE__, __LINE__, true));
        // When an allocation fails, that mask keeps null bytes although its size is already set;
        // the others are still built.
        if (!m.bytes) continue;
        const int64_t bits = total * 8;
        int64_t bit = 0;
        // In each byte the top bit is the value and the low seven bits are the run length minus
        // one: 0x83 is four set pixels, 0x03 four clear ones. Runs cross row ends and cover the
        // padding bits as well. The last run is cut at the end of the mask, and a stream that ends
        // early leaves the rest unset.
        for (uint32_t k = 0; k < lengths[i] && bit < bits; ++k) {
            const uint8_t b = runs[i][k];
            const int64_t n = std::min<int64_t>((b & 0x7F) + 1, bits - bit);
            if (b & 0x80)
                for (int64_t j = 0; j < n; ++j) m.bytes[(bit + j) >> 3] |= uint8_t(0x80 >> ((bit + j) & 7));
            bit += n;
        }
    }
}

// Parses the blob into a new SpriteVector, then sets the sprite's box, size, masks and radius from
// it. The sprite takes ownership at the very end. On failure the error says where and why, except
// for null data, which returns without touching it.
bool Vector_LoadSWF(CSprite* s, const uint8_t* data, uint64_t length, int32_t originX, int32_t originY, VectorLoadError* error)
{
    if (!data) return false;
    // The old vector data is dropped before parsing, so a failed load leaves the sprite with none.
    Vector_Free(s);
    auto v = std::make_unique<SpriteVector>();
    Reader r(data, length, error);
    std::vector<const uint8_t*> runs;
    std::vector<uint32_t> lengths;
    uint32_t maskW = 0, maskH = 0;
    if (!ReadSWF(r, s, v.get(), originX, originY, runs, lengths, &maskW, &maskH)) return false;
    const VectorTimeline& tl = *v->timeline;
    // Comes before the masks and the radius, which read the box and origin. A sprite from the game
    // file keeps the values it already has.
    if (!s->fromGameFile) FinishBox(s, tl.bounds, originX, originY);
    if (!runs.empty()) {
        s->width = ToInt(maskW);
        s->height = ToInt(maskH);
        // Must be set before the next call, which builds nothing unless the collision kind is
        // precise.
        if (!s->fromGameFile) s->collisionKind = SPRITE_COLLISION_PRECISE;
        Vector_BuildMasksFromRuns(s, runs, lengths);
    } else {
        // These are the right and bottom edges, not differences, so the size is measured from 0
        // even when the left or top bound is not 0.
        s->width = ToInt(tl.bounds[1]);
        s->height = ToInt(tl.bounds[3]);
        if (!s->fromGameFile) s->collisionKind = SPRITE_COLLISION_BOX;
    }
    s->numFrames = int32_t(tl.frames.size());
    s->transparent = true;
    s->radius = RadiusFromBox(s, s->bbox[0], s->bbox[1], s->bbox[2], s->bbox[3], false);
    // Ramp textures once the whole blob has been accepted.
    for (VectorItem& item : v->items)
        if (item.shape)
            for (VectorSubshape& sub : item.shape->subshapes)
                for (auto& f : sub.fills)
                    if (f && f->kind == VECTOR_FILL_GRADIENT) MakeRampTexture(f.get());
    // Nothing after this point can fail. Vector_Free later deletes the object.
    s->vector = v.release();
    return true;
}

// Follows the same steps as Vector_LoadSWF, but the box has to be gathered from the shapes, since
// this form stores no overall bounds.
bool Vector_LoadSVG(CSprite* s, const uint8_t* data, uint64_t length, int32_t originX, int32_t originY, int32_t version,
                    VectorLoadError* error)
{
    if (!data) return false;
    Vector_Free(s);
    auto v = std::make_unique<SpriteVector>();
    Reader r(data, length, error);
    std::vector<const uint8_t*> runs;
    std::vector<uint32_t> lengths;
    uint32_t maskW = 0, maskH = 0;
    if (!ReadSVG(r, s, v.get(), version, runs, lengths, &maskW, &maskH)) return false;
    float box[4] = {0, 0, 0, 0};   // left, right, top, bottom over all shapes
    float maxW = 0, maxH = 0;
    int32_t radius = 0;
    for (size_t i = 0; i < v->shapes.size(); ++i) {
        const float* b = v->shapes[i]->bounds;
        // Starting from the first shape keeps the initial zeros out of the union; otherwise a lone
        // shape from 10 to 20 would get a left edge of 0.
        if (i == 0) memcpy(box, b, sizeof box);
        box[0] = std::min(box[0], b[0]);
        box[1] = std::max(box[1], b[1]);
        box[2] = std::min(box[2], b[2]);
        box[3] = std::max(box[3], b[3]);
        // The largest single shape sets the size, not the union: shapes spanning 0 to 10 and 20 to
        // 30 give a width of 10, while the box runs from 0 to 30.
        maxW = std::max(maxW, b[1] - b[0]);
        maxH = std::max(maxH, b[3] - b[2]);
    }
    s->numFrames = int32_t(v->frameShapes.size());
    if (!s->fromGameFile) FinishBox(s, box, originX, originY);
    // A second pass is needed because the radius depends on the origin that FinishBox has just
    // set. Bounds are stored left, right, top, bottom, hence the order of the indices.
    for (const auto& shape : v->shapes) {
        const float* b = shape->bounds;
        radius = std::max(radius, RadiusFromBox(s, b[0], b[2], b[1], b[3], true));
    }
    if (!runs.empty()) {
        s->width = ToInt(maskW);
        s->height = ToInt(maskH);
        // As in the SWF loader, this has to precede the mask builder, which tests it.
        if (!s->fromGameFile) s->collisionKind = SPRITE_COLLISION_PRECISE;
        Vector_BuildMasksFromRuns(s, runs, lengths);
    } else {
        s->width = ToInt(maxW);
        s->height = ToInt(maxH);
        if (!s->fromGameFile) s->collisionKind = SPRITE_COLLISION_BOX;
    }
    s->transparent = true;
    s->radius = radius;
    s->vector = v.release();
    return true;
}

// Loads an SWF blob from disk, looking in the save area first and then at the full path. It
// returns false if neither exists or the data is rejected.
bool Vector_LoadSWFFile(CSprite* s, const char* fileName, int32_t originX, int32_t originY)
{
    char path[kFilePathCapacity];
    if (!fileName) return false;
    if (FileSystem_ResolveSavePath(path, fileName) != 0 || !path[0] || !FileSystem_Exists(path)) {
        if (FileSystem_FullPath(path, fileName) != 0 || !path[0] || !FileSystem_Exists(path)) return false;
    }
    uint32_t size = 0;
    char* bytes = FileSystem_ReadAll(path, &size);
    if (!bytes) return false;
    VectorLoadError error;
    const bool ok = Vector_LoadSWF(s, reinterpret_cast<const uint8_t*>(bytes), size, originX, originY, &error);
    // The file bytes can go whether or not the load worked: the masks have been expanded by now,
    // and the run pointers into the buffer were local to the loader.
    MemoryManager_Free(bytes);
    if (!ok) {
        DebugConsole.Output("Vector sprite %s is damaged at byte %llu: %s\n", fileName, (unsigned long long)error.offset,
                            error.text.c_str());
        return false;
    }
    // The kind changes only on success, but after a failure any earlier vector data of the sprite
    // is already gone.
    s->kind = SPRITE_KIND_SWF;
    return true;
}
