// Script values as the IDE reads them, and the data-structure commands
// that show and edit ds_list, ds_map, ds_stack, ds_queue, ds_priority and
// ds_grid elements.
#include "Files/Debug/Debugger.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"

#include <algorithm>

// Turns script values into the words the IDE reads, and handles its requests to page through data
// structures or set one element. Debug_WriteValue sends a value's kind and then a payload whose
// form that kind decides. Debug_ReadDataStructures passes each request to WriteStructure, which
// sends a size, a count and that many elements, or dimensions and columns for a grid.
// Debug_SetDsValue finds its element with ElementSlot, which numbers elements the same way as the
// pages do, so the two must change together.
void Debug_WriteValue(DebugWriter& out, const RValue* v)
{
    out.U32(v->kind);
    // The top four bits are dropped only to choose the payload; the kind word already sent keeps
    // them.
    switch (v->kind & 0x0FFFFFFF) {
    case VALUE_NUMBER:
    case VALUE_BOOL:
        out.F64(v->real);
        return;
    case VALUE_STRING:
        out.Text(v->str ? v->str->text : nullptr);
        return;
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        out.U64(uint64_t(v->i64));
        return;
    case VALUE_OBJECT:
        out.U64(uint64_t(reinterpret_cast<uintptr_t>(v->obj)));
        out.S32(v->obj ? v->obj->m_kind : 0);
        return;
    case VALUE_INT32:
        out.S32(v->i32);
        return;
    default:
        return;
    }
}

namespace {

constexpr int32_t kPageLimit = 50;
constexpr int64_t kGridAllLimit = 400;

// A page of `size` elements from start: the count sent (the start is
// moved to 0 for a negative one, which pages the whole structure only when
// it is small).
int32_t WriteRange(DebugWriter& out, int32_t size, int32_t* start)
{
    out.U32(uint32_t(size));
    int32_t count;
    if (*start < 0) {
        *start = 0;
        // A structure of 50 elements goes out whole; one of 51 sends its size and a count of 0.
        count = size <= kPageLimit ? size : 0;
    } else {
        // With size 120, start 100 gives 20 and start 0 gives 50. The test against size keeps the
        // count from going negative.
        count = *start >= size ? 0 : std::min(size - *start, kPageLimit);
    }
    out.U32(uint32_t(count));
    return count;
}

void WriteMap(DebugWriter& out, int32_t index, int32_t start)
{
    DsLockGuard hold;
    CDsMap* map = g_Ds.maps.Get(index);
    if (!map) {
        out.U32(0xFFFFFFFFu);
        return;
    }
    const int32_t count = WriteRange(out, map->Count(), &start);
    DsMapEntry* e = map->table.First();
    // Positions count in iteration order, as in ElementSlot, so the walk steps over the first
    // start entries.
    for (int32_t i = 0; i < start && e; ++i) e = map->table.Next(e);
    for (int32_t i = 0; i < count; ++i) {
        if (!e) {
            DebugConsole.Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", map->Count(), start, count);
            continue;
        }
        Debug_WriteValue(out, &e->key);
        Debug_WriteValue(out, &e->value);
        e = map->table.Next(e);
    }
}

void WriteGrid(DebugWriter& out, CDsGrid* grid, int32_t start)
{
    out.U32(uint32_t(grid->width));
    out.U32(uint32_t(grid->height));
    int32_t first = 0, columns;
    // For a grid, start is a column and one page is that whole column, whatever its height; a
    // start past the last column sends none.
    if (start >= 0) {
        first = start;
        columns = start >= grid->width ? 0 : 1;
    } else {
        // A 20 by 20 grid (400 cells) goes out whole, while a 21 by 20 one sends its dimensions
        // and 0 columns. Widening to 64 bits keeps the product from overflowing.
        columns = int64_t(grid->width) * grid->height <= kGridAllLimit ? grid->width : 0;
    }
    out.U32(uint32_t(columns));
    for (int32_t x = first; x < first + columns; ++x)
        for (int32_t y = 0; y < grid->height; ++y) Debug_WriteValue(out, grid->Cell(x, y));
}

void WriteStructure(DebugWriter& out, uint32_t type, int32_t index, int32_t start)
{
    switch (type) {
    case 0:
        if (CDsList* l = g_Ds.lists.Get(index)) {
            const int32_t n = WriteRange(out, l->count, &start);
            for (int32_t i = 0; i < n; ++i) Debug_WriteValue(out, &l->values[start + i]);
            return;
        }
        break;
    case 1:
        WriteMap(out, index, start);
        return;
    case 2:
        if (CDsStack* s = g_Ds.stacks.Get(index)) {
            const int32_t n = WriteRange(out, s->count, &start);
            // Position 0 is the top: with 5 elements and start 0, the first one sent is values[4].
            for (int32_t i = 0; i < n; ++i) Debug_WriteValue(out, &s->values[s->count - 1 - (start + i)]);
            return;
        }
        break;
    case 3:
        if (CDsQueue* q = g_Ds.queues.Get(index)) {
            const int32_t n = WriteRange(out, q->Size(), &start);
            // Positions count from head, not from the start of the array.
            for (int32_t i = 0; i < n; ++i) Debug_WriteValue(out, &q->values[q->head + start + i]);
            return;
        }
        break;
    case 4:
        if (CDsPriority* p = g_Ds.priorities.Get(index)) {
            const int32_t n = WriteRange(out, p->count, &start);
            for (int32_t i = 0; i < n; ++i) {
                Debug_WriteValue(out, &p->values[start + i]);
                // The priority goes out as raw 64 bits without a kind word, unlike the value
                // before it.
                out.U64(uint64_t(p->priorities[start + i].i64));
            }
            return;
        }
        break;
    case 5:
        if (CDsGrid* g = g_Ds.grids.Get(index)) {
            WriteGrid(out, g, start);
            return;
        }
        break;
    default:
        return;
    }
    // Reached when a lookup fails. The word stands where the size or width would, so a missing
    // structure can be told from an empty one, whose size is 0.
    out.U32(0xFFFFFFFFu);
}

// The slot of element `position` of the structure, or null when there is
// none; *proxy and *record the write barrier's owner.
RValue* ElementSlot(uint32_t type, int32_t index, int32_t position, int32_t row, CScriptObject*** proxy, int32_t* kind,
                    void** record)
{
    // Needed here because the list, map, stack, queue and priority cases below test only the upper
    // bound.
    if (position < 0) return nullptr;
    switch (type) {
    case 0: {
        CDsList* l = g_Ds.lists.Get(index);
        if (!l || position >= l->count) return nullptr;
        *proxy = &l->proxy, *kind = DSKIND_LIST, *record = l;
        return &l->values[position];
    }
    case 1: {
        CDsMap* m = g_Ds.maps.Get(index);
        if (!m || position >= m->Count()) return nullptr;
        DsMapEntry* e = m->table.First();
        for (int32_t i = 0; i < position && e; ++i) e = m->table.Next(e);
        if (!e) return nullptr;
        *proxy = &m->proxy, *kind = DSKIND_MAP, *record = m;
        return &e->value;
    }
    case 2: {
        CDsStack* s = g_Ds.stacks.Get(index);
        if (!s || position >= s->count) return nullptr;
        *proxy = &s->proxy, *kind = DSKIND_STACK, *record = s;
        return &s->values[s->count - 1 - position];
    }
    case 3: {
        CDsQueue* q = g_Ds.queues.Get(index);
        if (!q || position >= q->Size()) return nullptr;
        *proxy = &q->proxy, *kind = DSKIND_QUEUE, *record = q;
        return &q->values[q->head + position];
    }
    case 4: {
        CDsPriority* p = g_Ds.priorities.Get(index);
        if (!p || position >= p->count) return nullptr;
        *proxy = &p->proxy, *kind = DSKIND_PRIORITY, *record = p;
        return &p->values[position];
    }
    case 5: {
        CDsGrid* g = g_Ds.grids.Get(index);
        if (!g || !g->InBounds(position, row)) return nullptr;
        *proxy = &g->proxy, *kind = DSKIND_GRID, *record = g;
        return g->Cell(position, row);
    }
    default:
        return nullptr;
    }
}

} // namespace

void Debug_ReadDataStructures(DebugReader& in, DebugWriter& out)
{
    const uint32_t n = in.Count("structure count", 12);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t type = in.U32("structure type");
        const int32_t index = in.S32("structure index");
        const int32_t start = in.S32("start");
        out.U32(type);
        out.U32(uint32_t(index));
        // Echoes the start WriteRange will use, while WriteStructure gets the unclamped one, whose
        // negative sign asks for the whole structure.
        out.U32(uint32_t(std::max(start, 0)));
        WriteStructure(out, type, index, start);
    }
}

void Debug_SetDsValue(DebugReader& in, DebugWriter& out)
{
    const uint32_t type = in.U32("structure type");
    const int32_t index = in.S32("structure index");
    const int32_t position = in.S32("position");
    const int32_t row = in.S32("row");
    const uint32_t isText = in.U32("text flag");
    RValue value = RValue_Number(0);
    if (isText == 1) {
        std::string t;
        in.Text(&t, "value text");
        RValue_SetString(&value, t.c_str());
    } else {
        value = RValue_Number(in.F64("value"));
    }
    // Taken once the request is fully read, so a malformed one throws before any structure is
    // touched, and held across lookup and store because slot points into the structure.
    DsLockGuard hold;
    CScriptObject** proxy = nullptr;
    int32_t kind = 0;
    void* record = nullptr;
    RValue* slot = ElementSlot(type, index, position, row, &proxy, &kind, &record);
    if (slot) {
        ValueFree(slot);
        DsProxy_Store(slot, &value, *proxy, kind, record);
    }
    // Runs on both paths, so a text made for a missing element is freed too.
    ValueFree(&value);
    out.U32(slot ? 1 : 0);
}
