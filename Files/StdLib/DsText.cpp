// Text form of the data structures: each structure writes a version, its
// shape and its values into a memory stream, rendered as upper-case hex.
//
// The text comes from scripts, which often keep it in files, so the readers
// believe none of it: every count, capacity, head and tail must be backed by
// the bytes that follow, nesting is bounded, and a text that does not hold
// together is refused as a whole before the structure is touched.
#include "Files/StdLib/DataStructures.h"
#include "Files/StdLib/Compare.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include <cstring>
#include <vector>

namespace {

// Arrays nested deeper than this are written as undefined and refused when
// read: a self-containing array would otherwise recurse without end, and a
// crafted text could exhaust the stack.
constexpr int kMaxDepth = 64;

// Stream versions: base + 1 .. base + 3, the last being the one written.
enum : int32_t {
    VERSION_STACK = 100, VERSION_QUEUE = 200, VERSION_LIST = 300, VERSION_MAP = 400, VERSION_PRIORITY = 500,
    VERSION_GRID = 600,
};

// Value layouts of the reader, chosen from the version (or the legacy flag).
enum : int {
    MODE_CURRENT = 0,   // version x03
    MODE_LEGACY  = 1,   // kind, double, text: always a string
    MODE_FIRST   = 2,   // version x01: arrays are always rows
    MODE_SECOND  = 3,   // version x02: one row is a flat array
};

int ModeOf(int32_t version, int32_t base, bool legacy)
{
    if (legacy) return MODE_LEGACY;
    switch (version - base) {
    case 3: return MODE_CURRENT;
    case 2: return MODE_SECOND;
    default: return MODE_FIRST;
    }
}

void WriteValueAt(CMemoryStream* s, const RValue* v, int depth)
{
    uint32_t kind = v->kind & VALUE_KIND_MASK;
    if (kind == VALUE_ARRAY && depth >= kMaxDepth) {
        DebugConsole_Printf("WriteValue: array nested more than %d deep written as undefined\n", kMaxDepth);
        s->WriteInt32(VALUE_UNDEFINED);
        return;
    }
    // The top byte (the nested-structure marks) is never written.
    s->WriteInt32(int32_t(kind));
    switch (kind) {
    case VALUE_NUMBER:
    case VALUE_BOOL:
        s->WriteDouble(v->real);
        break;
    case VALUE_STRING: {
        const char* t = RValue_StringText(v);
        size_t n = t ? std::strlen(t) : 0;
        if (n > INT32_MAX) n = 0;
        s->WriteInt32(int32_t(n));
        s->Write(t, int64_t(n));
        break;
    }
    case VALUE_ARRAY: {
        const ScriptArray* a = v->arr;
        int32_t n = a ? a->length : 0;
        s->WriteInt32(n);
        for (int32_t i = 0; i < n; ++i) WriteValueAt(s, &a->elements[i], depth + 1);
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        s->WriteInt64(v->i64);
        break;
    case VALUE_INT32:
        s->WriteInt32(v->i32);
        break;
    case VALUE_UNDEFINED:
        break;
    default:
        DebugConsole_Printf("Attempting to WriteValue for unsupported type %d\n", int(v->kind));
        break;
    }
}

// Values read but not yet stored: released unless handed on.
struct ValueList {
    std::vector<RValue> v;
    ~ValueList()
    {
        for (RValue& x : v) ValueRelease(&x);
    }
};

class Reader {
public:
    Reader(CMemoryStream& stream, int mode) : s(stream), m_mode(mode) {}

    // The bytes for n values of at least `each` bytes are there.
    bool Backed(int64_t n, int64_t each) const { return n >= 0 && n <= s.Remaining() / each; }

    bool I32(int32_t* out)
    {
        if (s.Remaining() < 4) return false;
        *out = s.ReadInt32();
        return true;
    }

    // One value into out (which holds nothing); false when the text is damaged.
    bool Value(RValue* out, int depth)
    {
        *out = RValue_Undefined();
        int32_t kindWord;
        if (!I32(&kindWord)) return false;
        uint32_t kind = uint32_t(kindWord);
        if (m_mode == MODE_LEGACY) {
            if (s.Remaining() < 8) return false;
            s.ReadDouble();
            return Text(out, false);
        }
        switch (kind) {
        case VALUE_BOOL:
            if (m_mode == MODE_FIRST) break;
            [[fallthrough]];
        case VALUE_NUMBER:
            if (s.Remaining() < 8) return false;
            *out = RValue_Number(s.ReadDouble());
            out->kind = kind;
            return true;
        case VALUE_STRING:
            return Text(out, m_mode == MODE_FIRST);
        case VALUE_ARRAY:
            return Array(out, depth);
        default:
            break;
        }
        if (m_mode == MODE_FIRST) {
            // The first layout stored only numbers, strings and arrays; other
            // kinds keep their kind with a zero payload where that is a value
            // that can exist without one.
            static constexpr uint32_t kPlain = (1u << VALUE_PTR) | (1u << VALUE_UNDEFINED) | (1u << VALUE_INT32) |
                                               (1u << VALUE_INT64) | (1u << VALUE_NULL) | (1u << VALUE_BOOL) |
                                               (1u << VALUE_REF);
            if (kind < 32 && ((kPlain >> kind) & 1u)) {
                out->i64 = 0;
                out->kind = kind;
            }
            return true;
        }
        switch (kind) {
        case VALUE_PTR:
        case VALUE_INT64:
        case VALUE_REF:
            if (s.Remaining() < 8) return false;
            out->i64 = s.ReadInt64();
            out->kind = kind;
            return true;
        case VALUE_INT32:
            if (!I32(&out->i32)) return false;
            out->kind = VALUE_INT32;
            return true;
        case VALUE_UNDEFINED:
            return true;
        default:
            // Written as the header alone, so the stream stays aligned.
            DebugConsole_Printf("Attempting to ReadValue for unsupported type %d\n", int(kindWord));
            return true;
        }
    }

private:
    // A length-prefixed text. A missing text (0 or -1) is the empty string,
    // or in the first layout a string without text.
    bool Text(RValue* out, bool missingIsNull)
    {
        int32_t n;
        if (!I32(&n)) return false;
        if (n == 0 || n == -1) {
            RValue_InitString(out, missingIsNull ? nullptr : "");
            return true;
        }
        if (n < 0 || n > s.Remaining()) return false;
        char* t = static_cast<char*>(MemMgr_AllocNoClear(uint64_t(n) + 1));
        if (!t) return false;
        std::memcpy(t, s.data + s.position, size_t(n));
        t[n] = 0;
        s.position += n;
        RValue_InitString(out, t);
        MemMgr_Free(t);
        return true;
    }

    static bool NewArray(RValue* out, int32_t n)
    {
        out->kind = VALUE_ARRAY;
        out->flags = 0;
        out->arr = Array_Create();
        if (!out->arr) {
            *out = RValue_Undefined();
            return false;
        }
        if (n > 0) {
            if (!Array_Reserve(out->arr, n)) return false;   // elements zero-filled: the number 0
            out->arr->length = n;
        }
        return true;
    }

    // n values into a new array, each stored with the array as the owner.
    bool Elements(RValue* out, int32_t n, int depth)
    {
        if (!Backed(n, 4) || !NewArray(out, n)) return false;
        ScriptArray* a = out->arr;
        for (int32_t i = 0; i < n; ++i) {
            RValue e;
            if (!Value(&e, depth + 1)) {
                ValueRelease(&e);
                return false;
            }
            OwnerStack_Push(a->holder);
            ValueCopy(&a->elements[i], &e);
            OwnerStack_Pop();
            ValueRelease(&e);
        }
        return true;
    }

    bool Array(RValue* out, int depth)
    {
        if (depth >= kMaxDepth) return false;
        int32_t n;
        if (!I32(&n) || n < 0) return false;
        if (m_mode == MODE_CURRENT) return Elements(out, n, depth);
        if (m_mode == MODE_SECOND && n == 1) {
            int32_t m;
            if (!I32(&m)) return false;
            return Elements(out, m, depth);
        }
        // n rows, each a count and its values.
        if (!Backed(n, 4) || !NewArray(out, n)) return false;
        ScriptArray* a = out->arr;
        for (int32_t i = 0; i < n; ++i) {
            int32_t m;
            RValue row = RValue_Undefined();
            if (!I32(&m) || !Elements(&row, m, depth + 1)) {
                ValueRelease(&row);
                return false;
            }
            OwnerStack_Push(a->holder);
            ValueCopy(&a->elements[i], &row);
            OwnerStack_Pop();
            ValueRelease(&row);
        }
        return true;
    }

    CMemoryStream& s;
    int m_mode;
};

// Reads n values; false (nothing kept) when the text cannot hold them.
bool ReadValues(Reader& r, int64_t n, ValueList& into)
{
    if (!r.Backed(n, 4)) return false;
    into.v.reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
        into.v.push_back(RValue_Undefined());
        if (!r.Value(&into.v.back(), 0)) return false;
    }
    return true;
}

// Parses the text and checks the version; the mode of its values.
bool Open(CMemoryStream& s, const char* text, int32_t base, bool legacy, int* mode)
{
    if (!text) return false;
    s.FromHex(text);
    if (s.Remaining() < 4) return false;
    int32_t version = s.ReadInt32();
    if (version < base + 1 || version > base + 3) return false;
    *mode = ModeOf(version, base, legacy);
    return true;
}

// A fresh zero-filled array of n values in place of values (which holds
// nothing that needs releasing). The capacity is 0 until the array exists, so
// a failed allocation (which may leave by a script exception) leaves a record
// that owns nothing; false when it could not be allocated.
bool Reallocate(RValue*& values, int32_t& capacity, int32_t n)
{
    MemMgr_Free(values);
    values = nullptr;
    capacity = 0;
    if (n <= 0) return true;
    values = static_cast<RValue*>(MemMgr_Alloc(uint64_t(n) * sizeof(RValue)));
    if (!values) return false;
    capacity = n;
    return true;
}

char* Finish(CMemoryStream& s)
{
    return s.ToHex();
}

// Stacks and lists share one text form: the count, then that many values.
template <class T> char* WriteCounted(const T& ds, int32_t base)
{
    CMemoryStream s(4);
    s.WriteInt32(base + 3);
    s.WriteInt32(ds.count);
    for (int32_t i = 0; i < ds.count; ++i) WriteValueAt(&s, &ds.values[i], 0);
    return Finish(s);
}

template <class T> bool ReadCounted(T& ds, const char* text, bool legacy, int32_t base, int32_t kind)
{
    CMemoryStream s;
    int mode;
    if (!Open(s, text, base, legacy, &mode)) return false;
    Reader r(s, mode);
    int32_t n;
    ValueList read;
    if (!r.I32(&n) || !ReadValues(r, n, read)) return false;
    ds.Clear();
    if (!Reallocate(ds.values, ds.capacity, n)) return false;
    for (int32_t i = 0; i < n; ++i) DsProxy_Store(&ds.values[i], &read.v[size_t(i)], ds.proxy, kind, &ds);
    ds.count = n;
    return true;
}

} // namespace

void DsText_WriteValue(CMemoryStream* stream, const RValue* value)
{
    WriteValueAt(stream, value, 0);
}

// ---------------------------------------------------------------------------
// Writers

char* CDsStack::WriteToString() const
{
    return WriteCounted(*this, VERSION_STACK);
}

char* CDsQueue::WriteToString() const
{
    CMemoryStream s(4);
    s.WriteInt32(VERSION_QUEUE + 3);
    s.WriteInt32(tail);
    s.WriteInt32(head);
    s.WriteInt32(capacity);
    for (int32_t i = 0; i < capacity; ++i) DsText_WriteValue(&s, &values[i]);
    return Finish(s);
}

char* CDsList::WriteToString() const
{
    return WriteCounted(*this, VERSION_LIST);
}

char* CDsMap::WriteToString() const
{
    CMemoryStream s(4);
    s.WriteInt32(VERSION_MAP + 3);
    s.WriteInt32(Count());
    for (DsMapEntry* e = table.First(); e; e = table.Next(e)) {
        DsText_WriteValue(&s, &e->key);
        DsText_WriteValue(&s, &e->value);
    }
    return Finish(s);
}

char* CDsPriority::WriteToString() const
{
    CMemoryStream s(4);
    s.WriteInt32(VERSION_PRIORITY + 3);
    s.WriteInt32(count);
    for (int32_t i = 0; i < count; ++i) DsText_WriteValue(&s, &priorities[i]);
    for (int32_t i = 0; i < count; ++i) DsText_WriteValue(&s, &values[i]);
    return Finish(s);
}

char* CDsGrid::WriteToString() const
{
    CMemoryStream s(4);
    s.WriteInt32(VERSION_GRID + 3);
    s.WriteInt32(width);
    s.WriteInt32(height);
    // A grid of no cells may still be very wide: nothing to walk.
    if (width > 0 && height > 0)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t y = 0; y < height; ++y)
                DsText_WriteValue(&s, &cells[size_t(x) + size_t(y) * size_t(width)]);
    return Finish(s);
}

// ---------------------------------------------------------------------------
// Readers

bool CDsStack::ReadFromString(const char* text, bool legacy)
{
    return ReadCounted(*this, text, legacy, VERSION_STACK, DSKIND_STACK);
}

bool CDsQueue::ReadFromString(const char* text, bool legacy)
{
    CMemoryStream s;
    int mode;
    if (!Open(s, text, VERSION_QUEUE, legacy, &mode)) return false;
    Reader r(s, mode);
    int32_t t, h, cap;
    if (!r.I32(&t) || !r.I32(&h) || !r.I32(&cap)) return false;
    // The live values lie at head .. tail - 1 inside the array.
    if (cap < 0 || h < 0 || h > t || t > cap) return false;
    ValueList read;
    if (!ReadValues(r, cap, read)) return false;
    Clear();
    if (!Reallocate(values, capacity, cap)) return false;
    head = h;
    tail = t;
    // Slots outside the live range stay the number 0: nothing the queue does
    // not count as holding may keep a reference.
    for (int32_t i = h; i < t; ++i) DsProxy_Store(&values[i], &read.v[size_t(i)], proxy, DSKIND_QUEUE, this);
    return true;
}

bool CDsList::ReadFromString(const char* text, bool legacy)
{
    return ReadCounted(*this, text, legacy, VERSION_LIST, DSKIND_LIST);
}

bool CDsPriority::ReadFromString(const char* text, bool legacy)
{
    CMemoryStream s;
    int mode;
    if (!Open(s, text, VERSION_PRIORITY, legacy, &mode)) return false;
    Reader r(s, mode);
    int32_t n;
    ValueList pr, vals;
    if (!r.I32(&n) || !r.Backed(n, 8) || !ReadValues(r, n, pr) || !ReadValues(r, n, vals)) return false;
    Clear();
    if (!Reallocate(values, valueCapacity, n) || !Reallocate(priorities, priorityCapacity, n)) {
        Clear();
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        DsProxy_Store(&values[i], &vals.v[size_t(i)], proxy, DSKIND_PRIORITY, this);
        DsProxy_Store(&priorities[i], &pr.v[size_t(i)], proxy, DSKIND_PRIORITY, this);
    }
    count = n;
    return true;
}

bool CDsGrid::ReadFromString(const char* text, bool legacy)
{
    CMemoryStream s;
    int mode;
    if (!Open(s, text, VERSION_GRID, legacy, &mode)) return false;
    Reader r(s, mode);
    int32_t w, h;
    if (!r.I32(&w) || !r.I32(&h) || w < 0 || h < 0) return false;
    int64_t n = int64_t(w) * int64_t(h);
    ValueList read;
    if (!ReadValues(r, n, read)) return false;
    SetSize(w, h);
    if (n > 0 && !cells) return false;   // the memory manager has reported it
    // Column by column, as written.
    for (int32_t x = 0; n > 0 && x < w; ++x)
        for (int32_t y = 0; y < h; ++y)
            DsProxy_Store(Cell(x, y), &read.v[size_t(x) * size_t(h) + size_t(y)], proxy, DSKIND_GRID, this);
    return true;
}

// ---------------------------------------------------------------------------
// Maps

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One field of the plain-text form: [p, end). A number is up to 16 hex digits
// of the double's bytes, most significant first (a short field leaves the low
// bytes 0); a string is hex byte pairs. False for anything else.
bool PlainField(const char* p, const char* end, bool isString, RValue* out)
{
    if (!isString) {
        if (end - p > 16) return false;
        uint64_t bits = 0;
        int shift = 60;
        for (; p < end; ++p, shift -= 4) {
            int d = HexValue(*p);
            if (d < 0) return false;
            bits |= uint64_t(d) << shift;
        }
        double v;
        std::memcpy(&v, &bits, 8);
        *out = RValue_Number(v);
        return true;
    }
    if ((end - p) % 2) return false;
    size_t n = size_t(end - p) / 2;
    std::vector<char> text(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        int hi = HexValue(p[2 * i]), lo = HexValue(p[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        text[i] = char(hi << 4 | lo);
    }
    out->flags = 0;
    RValue_InitString(out, text.data());
    return true;
}

const char* FieldEnd(const char* p)
{
    while (*p && *p != ':' && *p != ',') ++p;
    return p;
}

// Entries "flag:key:value" separated by ','. The whole text is checked before
// the first entry is added.
bool ReadPlainMap(CDsMap* map, const char* text)
{
    ValueList pairs;
    const char* p = text;
    while (*p) {
        char flag = p[0];
        if (flag < '0' || flag > '3' || p[1] != ':') return false;
        int bits = flag - '0';
        const char* k = p + 2;
        const char* ke = FieldEnd(k);
        if (*ke != ':') return false;
        const char* v = ke + 1;
        const char* ve = FieldEnd(v);
        if (*ve == ':') return false;
        pairs.v.push_back(RValue_Undefined());
        if (!PlainField(k, ke, (bits & 1) != 0, &pairs.v.back())) return false;
        pairs.v.push_back(RValue_Undefined());
        if (!PlainField(v, ve, (bits & 2) != 0, &pairs.v.back())) return false;
        p = *ve ? ve + 1 : ve;
    }
    for (size_t i = 0; i + 1 < pairs.v.size(); i += 2) map->Add(&pairs.v[i], &pairs.v[i + 1]);
    return true;
}

} // namespace

bool CDsMap::ReadFromString(const char* text)
{
    DsLockGuard lock;
    Clear();
    if (!text || !text[0] || !text[1]) return false;
    if (text[1] == ':') return ReadPlainMap(this, text);
    CMemoryStream s;
    int mode;
    if (!Open(s, text, VERSION_MAP, false, &mode)) return false;
    Reader r(s, mode);
    int32_t n;
    ValueList pairs;
    if (!r.I32(&n) || !r.Backed(n, 8) || !ReadValues(r, int64_t(n) * 2, pairs)) return false;
    // A key read twice keeps its first value.
    for (int32_t i = 0; i < n; ++i) Add(&pairs.v[size_t(2 * i)], &pairs.v[size_t(2 * i + 1)]);
    return true;
}
