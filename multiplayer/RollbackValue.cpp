// The value encoding of rollback states and of serialised player
// preferences: StateWriter and StateReader for values, arrays, structs and
// methods, and the preferences record built on them.
#include "multiplayer/RollbackState.h"

#include "Files/Sequences/Sequences.h"
#include <algorithm>
#include <cstring>

namespace {

// The record a curve, channel or point struct shows (null once its struct
// let go of it).
template <class T>
T* CurveRecord(CScriptObject* object)
{
    // The cast is unchecked, so T must be the record type that belongs to the object's m_kind;
    // callers pick it in a switch on that kind.
    return static_cast<T*>(static_cast<SeqObject*>(object)->record.get());
}

// Point body: posx, value and the four handle values.
void StateWriter_WriteCurvePoint(StateOut& out, const CurvePoint* p)
{
    if (!p) {
        // Six zeros keep a missing point as long as a real one, 24 bytes, so the reader stays in
        // step and gets a point at zero.
        for (int k = 0; k < 6; ++k) out.F32(0);
        return;
    }
    for (float f : {p->posx, p->value, p->inHandleX, p->inHandleY, p->outHandleX, p->outHandleY}) out.F32(f);
}

// Channel body: name, interpolation, iterations, then the points.
void StateWriter_WriteCurveChannel(StateOut& out, const AnimCurveChannel* c)
{
    if (!c) {
        // An empty name and three zeros give a missing channel the same 13 bytes as an unnamed one
        // without points, so the channel count written before it still holds.
        out.String("");
        for (int k = 0; k < 3; ++k) out.S32(0);
        return;
    }
    out.String(c->name.c_str());
    out.S32(c->type);
    out.S32(c->iterations);
    out.S32((int32_t)c->points.size());
    for (const auto& p : c->points) StateWriter_WriteCurvePoint(out, p.get());
}

// Curve body: name, channel count, the game-file flag, then the channels.
void StateWriter_WriteAnimCurve(StateOut& out, const AnimCurve* c)
{
    out.String(c ? c->name.c_str() : "");
    out.S32(c ? (int32_t)c->channels.size() : 0);
    out.S32(c && c->fromGameFile ? 1 : 0);
    if (c)
        for (const auto& channel : c->channels) StateWriter_WriteCurveChannel(out, channel.get());
}

// Six 4-byte floats. A stored count is held against this size before room is reserved: 100 points
// need 2400 bytes of input behind them.
constexpr size_t kPointBodyBytes = 24;
constexpr size_t kChannelBodyBytes = 13;   // the name's zero byte and three counts

bool StateReader_ReadCurvePoint(StateIn& in, CurvePoint* p)
{
    return in.F32(&p->posx) && in.F32(&p->value) && in.F32(&p->inHandleX) && in.F32(&p->inHandleY) &&
           in.F32(&p->outHandleX) && in.F32(&p->outHandleY);
}

// count new records, each read by read, appended to the list (count
// already checked against the bytes left).
template <class T>
bool ReadRecords(StateIn& in, int32_t count, std::vector<std::shared_ptr<T>>* list, bool (*read)(StateIn&, T*))
{
    list->reserve((size_t)count);
    for (int32_t k = 0; k < count; ++k) {
        auto record = std::make_shared<T>();
        // The records read before a failing one stay in the list, so after a false the owner is
        // partly filled.
        if (!read(in, record.get())) return false;
        list->push_back(std::move(record));
    }
    return true;
}

bool StateReader_ReadCurveChannel(StateIn& in, AnimCurveChannel* c)
{
    int32_t points = 0;
    if (!in.String(&c->name) || !in.S32(&c->type) || !in.S32(&c->iterations) || !in.S32(&points) ||
        !in.Fits(points, kPointBodyBytes) || !ReadRecords(in, points, &c->points, StateReader_ReadCurvePoint))
        return false;
    c->MarkChanged();
    return true;
}

bool StateReader_ReadAnimCurve(StateIn& in, AnimCurve* c)
{
    int32_t channels = 0, fromGameFile = 0;
    if (!in.String(&c->name) || !in.S32(&channels) || !in.S32(&fromGameFile) || !in.Fits(channels, kChannelBodyBytes))
        return false;
    c->fromGameFile = fromGameFile > 0;
    if (!ReadRecords(in, channels, &c->channels, StateReader_ReadCurveChannel)) return false;
    c->MarkChanged();
    return true;
}

// A new curve, channel or point shown by its struct; null when no struct
// could be made.
CScriptObject* NewCurveObject(int32_t kind)
{
    RValue v = RValue_Undefined();
    std::shared_ptr<AnimCurve> curve;
    switch (kind) {
    case OBJKIND_ANIMCURVE:
        curve = AnimCurve_Create();
        if (!curve) return nullptr;
        curve->heldByStruct = true;
        SeqObject_Value(&v, curve);
        break;
    case OBJKIND_CURVECHANNEL: SeqObject_Value(&v, std::make_shared<AnimCurveChannel>()); break;
    case OBJKIND_CURVEPOINT: SeqObject_Value(&v, std::make_shared<CurvePoint>()); break;
    default: return nullptr;
    }
    // Without a struct nothing would hold the curve made above, so it is unregistered again.
    // Channels and points leave curve null and skip this.
    if (v.Kind() != VALUE_OBJECT || !v.obj) {
        if (curve) AnimCurve_Unregister(curve.get());
        return nullptr;
    }
    return v.obj;
}

// Wraps a bare object pointer so that a method's bound self can go through WriteValue like a
// member, with the same reference ids and depth check.
RValue ObjectValue(CScriptObject* object)
{
    RValue v;
    v.obj = object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

} // namespace

// ---------------------------------------------------------------------------
// Output and input.

void StateOut::String(const char* text)
{
    // A null text becomes a one-character string holding byte 4, which keeps it apart from an
    // empty text. The reader has no case for it and returns that character as it stands.
    static const char missing[2] = {4, 0};
    if (!text) text = missing;
    // The zero byte is written too, as no length is stored and StateIn::String finds the end by
    // it: a text of 3 characters takes 4 bytes.
    Put(text, std::strlen(text) + 1);
}

void StateOut::Put(const void* p, size_t count)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + count);
}

// Fills in a count that is known after its items are written. A position whose four bytes don't
// all exist yet is ignored.
void StateOut::PatchS32(size_t at, int32_t v)
{
    if (at + 4 <= bytes.size()) std::memcpy(bytes.data() + at, &v, 4);
}

bool StateIn::Take(void* out, size_t count)
{
    // Comparing with what is left, instead of adding to the position, can't overflow on a huge
    // count. A refused read leaves the position and the output untouched.
    if (count > Left()) return false;
    if (count == 0) return true;
    std::memcpy(out, m_data + m_position, count);
    m_position += count;
    return true;
}

bool StateIn::String(std::string* text)
{
    if (Left() == 0) return false;
    const uint8_t* start = m_data + m_position;
    // The search ends with the input, so a text without its zero byte fails instead of running on,
    // and the position stays where it was.
    const void* end = std::memchr(start, 0, Left());
    if (!end) return false;
    const size_t n = static_cast<const uint8_t*>(end) - start;
    text->assign(reinterpret_cast<const char*>(start), n);
    m_position += n + 1;
    return true;
}

// ---------------------------------------------------------------------------
// Writer.

StateWriter::StateWriter(const std::vector<CInstance*>& saved)
{
    m_mapping.reserve(saved.size());
    // Maps an instance id to its place in the saved list. With ids 100005 and 100009 saved, a
    // reference to 100009 is written as 1, and a StateReader whose second id is 100042 turns that
    // into 100042. Both lists must therefore keep the same order.
    for (size_t i = 0; i < saved.size(); ++i) m_mapping.emplace(saved[i]->id, (int32_t)i);
}

bool StateWriter::WriteReferenceHeader(StateOut& out, CInstance* self, const void* object)
{
    // self is converted to its CScriptObject base before the comparison, because the base may sit
    // at another address than the instance itself.
    if (self && object == static_cast<const void*>(static_cast<CScriptObject*>(self))) {
        out.U8(ROLLBACK_REF_SELF);
        return true;
    }
    auto found = m_objects.find(object);
    if (found != m_objects.end()) {
        out.U8(ROLLBACK_REF_SEEN);
        out.S32(found->second);
        return true;
    }
    out.U8(ROLLBACK_REF_NEW);
    out.S32(m_nextRefId);
    // Registered before the caller writes the contents, so an object that contains itself meets
    // its own id and the recursion ends. A struct with id 5 holding a method with id 6 that is
    // bound to the struct gives NEW 5, NEW 6, SEEN 5.
    m_objects.emplace(object, m_nextRefId++);
    return false;
}

bool StateWriter::WriteVariables(StateOut& out, CInstance* self, const SlotMap* map, int32_t* count)
{
    std::vector<const SlotMapEntry*> taken;
    for (int32_t i = 0; i < map->capacity; ++i) {
        const SlotMapEntry& e = map->entries[i];
        if (e.hash != 0 && e.cell && e.cell->Kind() != VALUE_UNSET) taken.push_back(&e);
    }
    // Sorting by variable id makes the order independent of where the entries sit in the hash
    // table, and so of how the map was filled.
    std::sort(taken.begin(), taken.end(), [](const SlotMapEntry* a, const SlotMapEntry* b) { return a->id < b->id; });
    *count = (int32_t)taken.size();
    for (const SlotMapEntry* e : taken) {
        // The name is written instead of the id; ReadVariable finds or adds the slot by that name.
        out.String(Variable_GetName(e->id));
        if (!WriteValue(out, self, e->cell)) return false;
    }
    return true;
}

bool StateWriter::WriteObject(StateOut& out, CInstance* self, const RValue* value)
{
    CScriptObject* object = value->obj;
    if (!object) {
        out.S32(1);
        return true;
    }
    out.S32(0);
    out.S32(object->m_kind);
    // Instances are written as references, without their variables and without a RefID. An id of
    // -1 means self and becomes whichever self the reader is given. The object index serves the
    // error text in CompletePending.
    if (object->m_kind == OBJKIND_INSTANCE) {
        auto* instance = static_cast<CInstance*>(object);
        out.S32(instance == self ? -1 : instance->id);
        out.S32(instance->objectIndex);
        return true;
    }
    if (WriteReferenceHeader(out, self, object)) return true;
    switch (object->m_kind) {
    case OBJKIND_ANIMCURVE: StateWriter_WriteAnimCurve(out, CurveRecord<AnimCurve>(object)); break;
    case OBJKIND_CURVECHANNEL: StateWriter_WriteCurveChannel(out, CurveRecord<AnimCurveChannel>(object)); break;
    case OBJKIND_CURVEPOINT: StateWriter_WriteCurvePoint(out, CurveRecord<CurvePoint>(object)); break;
    default: break;
    }
    // These fields must come straight after the reference header, since ReadReferenceHeader reads
    // them while it makes the method.
    if (object->m_kind == OBJKIND_METHOD) {
        auto* method = static_cast<CScriptMethod*>(object);
        out.S32(Method_GetFunctionIndex(value));
        CScriptObject* bound = Method_BoundSelf(method);
        out.S32(bound ? 1 : 0);
        if (bound) {
            const RValue b = ObjectValue(bound);
            if (!WriteValue(out, self, &b)) return false;
        }
    }
    const size_t countAt = out.Size();
    // Holds the place of the count until WriteVariables has counted; it stays 0 for an object
    // without a member map.
    out.S32(0);
    if (object->m_members) {
        int32_t count = 0;
        if (!WriteVariables(out, self, object->m_members, &count)) return false;
        out.PatchS32(countAt, count);
    }
    return true;
}

bool StateWriter::WriteValue(StateOut& out, CInstance* self, const RValue* value)
{
    // Elements, members and bound selves all come back through here, so this one check limits the
    // recursion on both nested arrays and nested objects.
    NestingLevel level(m_depth);
    if (level.TooDeep()) return false;
    const uint32_t kind = value->Kind();
    if (kind == VALUE_REF) {
        int32_t index = RValue_RefIndex(value);
        if (!m_mapping.empty()) {
            auto found = m_mapping.find(index);
            // An instance outside the saved list has no place to map to, so the reference becomes
            // undefined: a bare kind word with no index behind it. With an empty mapping, as for
            // preferences, the index is written as it is.
            if (found == m_mapping.end()) {
                out.S32(VALUE_UNDEFINED);
                return true;
            }
            index = found->second;
        }
        out.U32(value->kind);
        out.S32(index);
        return true;
    }
    // The whole kind word is written. The reader masks it to choose a case but stores it in full,
    // so the other bits survive.
    out.U32(value->kind);
    switch (kind) {
    case VALUE_NUMBER:
    case VALUE_BOOL:
        out.F64(value->real);
        return true;
    case VALUE_STRING:
        out.String(RValue_StringText(value));
        return true;
    case VALUE_ARRAY: {
        const ScriptArray* array = value->arr;
        if (!array) {
            // A null array is written as an anonymous one of length 0, so it reads back as a new
            // empty array and not as null.
            out.U8(ROLLBACK_REF_ANONYMOUS);
            out.S32(0);
            return true;
        }
        // An array is known by its holder, so when two values share one array its elements are
        // written once and sharing is restored on reading.
        if (WriteReferenceHeader(out, self, array->holder)) return true;
        out.S32(array->length);
        for (int32_t i = 0; i < array->length; ++i)
            if (!WriteValue(out, self, &array->elements[i])) return false;
        return true;
    }
    case VALUE_PTR:
    case VALUE_INT64:
        out.U64((uint64_t)value->i64);
        return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        return true;
    case VALUE_OBJECT:
        return WriteObject(out, self, value);
    case VALUE_INT32:
        out.S32(value->i32);
        return true;
    default:
        Error_Raise("Can't serialize RValue with kind=%d (%s).", (int)value->kind, RValue_KindName(value));
        return false;
    }
}

// ---------------------------------------------------------------------------
// Reader.

StateReader::StateReader(std::vector<int32_t> ids) : m_ids(std::move(ids)) {}

CInstance* RollbackState_FindInstance(int32_t id)
{
    // Negative ids are turned away before the iterator starts; the kind check below keeps the cast
    // to real instances.
    if (id < 0) return nullptr;
    InstanceIterator it;
    InstanceIterator_Init(&it, id, nullptr, nullptr, false);
    CScriptObject* found = InstanceIterator_Current(&it);
    return found && found->m_kind == OBJKIND_INSTANCE ? static_cast<CInstance*>(found) : nullptr;
}

// Pending entries store the address of the value to fill in. When that value was a local and has
// gone to its final cell, the entries added since firstPending follow it there. With a null target
// they have no address left to fill in and are erased.
void StateReader::Repoint(const RValue* from, RValue* to, size_t firstPending)
{
    for (size_t i = firstPending; i < m_pending.size(); ++i)
        if (m_pending[i].value == from) m_pending[i].value = to;
    if (!to)
        m_pending.erase(std::remove_if(m_pending.begin() + (ptrdiff_t)firstPending, m_pending.end(),
                                       [](const Pending& p) { return !p.value; }),
                        m_pending.end());
}

// Sets the payload pointer of out and leaves the kind word, which ReadValue has already stored.
// The copy kept in m_objects needs that word, as a later back-reference is checked by kind.
CScriptObject* StateReader::CreateObject(RValue* out, int32_t kind, CScriptObject* owner)
{
    if (kind == OBJKIND_ARRAYHOLDER) {
        ScriptArray* array = Array_Create();
        if (!array) return nullptr;
        out->arr = array;
        GC_WriteBarrier(owner, array->holder);
        return array->holder;
    }
    if (kind == OBJKIND_STRUCT) {
        CScriptObject* object = Struct_New();
        if (!object) return nullptr;
        object->m_className = "___struct___";
        out->obj = object;
        GC_WriteBarrier(owner, object);
        return object;
    }
    if (kind == OBJKIND_ANIMCURVE || kind == OBJKIND_CURVECHANNEL || kind == OBJKIND_CURVEPOINT) {
        CScriptObject* object = NewCurveObject(kind);
        if (!object) return nullptr;
        out->obj = object;
        GC_WriteBarrier(owner, object);
        return object;
    }
    Error_Raise("No idea how to create OBJECT_KIND=%d.", kind);
    return nullptr;
}

// HEADER_CONTENTS tells the caller to read the body next; HEADER_COMPLETE means that out already
// holds its reference and nothing more follows for it. For a method the function and bound self
// are read here, and ReadObject then reads its variables.
StateReader::HeaderResult StateReader::ReadReferenceHeader(StateIn& in, CInstance* self, CScriptObject* owner,
                                                           RValue* out, int32_t kind)
{
    uint8_t refKind = 0;
    if (!in.U8(&refKind)) return HEADER_FAILED;
    const bool isArray = kind == OBJKIND_ARRAYHOLDER;
    switch (refKind) {
    case ROLLBACK_REF_NEW: {
        int32_t refId = 0;
        if (!in.S32(&refId)) return HEADER_FAILED;
        if (m_objects.count(refId)) return HEADER_FAILED;   // a RefID names one object
        if (kind == OBJKIND_METHOD) {
            int32_t function = 0, bound = 0;
            if (!in.S32(&function) || !Function_IndexExists(function)) return HEADER_FAILED;
            RValue made = RValue_Undefined();
            Method_MakeForIndex(&made, function);
            auto* method = static_cast<CScriptMethod*>(made.obj);
            out->obj = method;
            GC_WriteBarrier(owner, method);
            // Entered before the bound self is read, because that object may hold this method and
            // refer back to its RefID.
            m_objects.emplace(refId, *out);
            if (!in.S32(&bound)) return HEADER_FAILED;
            if (bound > 0) {
                RValue self_ = RValue_Undefined();
                const size_t first = m_pending.size();
                if (!ReadValue(in, self, method, &self_)) {
                    ValueFree(&self_);
                    return HEADER_FAILED;
                }
                if (self_.Kind() == VALUE_OBJECT && self_.obj) Method_SetBoundSelf(method, self_.obj);
                // A bound instance that was not found left an entry pointing at the local self_,
                // which is about to end. The entry is changed to name the method, so
                // CompletePending can bind it. Entries from deeper inside the bound object have
                // other addresses and stay as they are.
                for (size_t i = first; i < m_pending.size(); ++i)
                    if (m_pending[i].value == &self_) {
                        m_pending[i].value = nullptr;
                        m_pending[i].boundOf = method;
                    }
                ValueFree(&self_);
            } else {
                // Clears whatever bound self the method got when it was made, so an unbound method
                // comes back unbound.
                Method_SetBoundSelf(method, nullptr);
            }
            return HEADER_CONTENTS;
        }
        if (!CreateObject(out, kind, owner)) return HEADER_FAILED;
        // Registered while still empty, so that an element or member read later can refer back to
        // it.
        m_objects.emplace(refId, *out);
        return HEADER_CONTENTS;
    }
    case ROLLBACK_REF_SEEN: {
        int32_t refId = 0;
        if (!in.S32(&refId)) return HEADER_FAILED;
        auto found = m_objects.find(refId);
        if (found == m_objects.end()) {
            Error_Raise("RefID %d has no object (malformed input?).", refId);
            return HEADER_FAILED;
        }
        const RValue& held = found->second;
        // A back-reference names an object of the kind being read, never
        // another: an array is not read as a struct.
        if (isArray) {
            if (held.Kind() != VALUE_ARRAY || !held.arr) return HEADER_FAILED;
            out->arr = held.arr;
            // Under copy-on-write the array counts the values sharing it, and out is one more.
            if (g_Arrays.copyOnWrite) ++held.arr->refCount;
        } else {
            if (held.Kind() != VALUE_OBJECT || !held.obj || held.obj->m_kind != kind) return HEADER_FAILED;
            out->obj = held.obj;
        }
        return HEADER_COMPLETE;
    }
    case ROLLBACK_REF_SELF:
        if (isArray) return HEADER_FAILED;
        out->obj = self;
        return HEADER_COMPLETE;
    case ROLLBACK_REF_ANONYMOUS:
        // No RefID follows an anonymous object, so later input can't refer back to it. Methods are
        // refused because this path reads no function index.
        if (kind == OBJKIND_METHOD) return HEADER_FAILED;
        return CreateObject(out, kind, owner) ? HEADER_CONTENTS : HEADER_FAILED;
    default:
        Error_Raise("Invalid ReferenceKind %d (malformed input?).", (int)refKind);
        return HEADER_FAILED;
    }
}

bool StateReader::ReadVariable(StateIn& in, CInstance* self, CScriptObject* object)
{
    std::string name;
    if (!in.String(&name)) return false;
    RValue value = RValue_Undefined();
    const size_t first = m_pending.size();
    if (!ReadValue(in, self, object, &value)) {
        ValueFree(&value);
        return false;
    }
    RValue* cell = object->SetSlot(Variable_GetOrAddSlot(name.c_str()), &value);
    // The cell's address must replace the local's in the pending list before the local goes out of
    // scope.
    Repoint(&value, cell, first);
    ValueFree(&value);
    return true;
}

bool StateReader::ReadVariables(StateIn& in, CInstance* self, CScriptObject* object)
{
    int32_t count = 0;
    // An entry is at least a name's zero byte and a kind word.
    if (!in.S32(&count) || !in.Fits(count, 5)) return false;
    for (int32_t i = 0; i < count; ++i)
        if (!ReadVariable(in, self, object)) return false;
    return true;
}

bool StateReader::ReadObject(StateIn& in, CInstance* self, CScriptObject* owner, RValue* out)
{
    int32_t isNull = 0, kind = 0;
    if (!in.S32(&isNull)) return false;
    if (isNull > 0) return true;
    if (!in.S32(&kind)) return false;
    if (kind == OBJKIND_INSTANCE) {
        int32_t id = 0, objectIndex = 0;
        if (!in.S32(&id) || !in.S32(&objectIndex)) return false;
        if (id == -1) {
            out->obj = self;
            return true;
        }
        out->obj = RollbackState_FindInstance(id);
        // The instance may not exist yet, so the place to fill in is noted with the id for
        // CompletePending. The storage behind out must stay put until then; ReadVariable and the
        // method case read into a local and move the entry on.
        if (!out->obj) m_pending.push_back({out, nullptr, id, objectIndex});
        return true;
    }
    if (kind == OBJKIND_ARRAYHOLDER) return false;   // arrays come as array values
    switch (ReadReferenceHeader(in, self, owner, out, kind)) {
    case HEADER_FAILED: return false;
    case HEADER_COMPLETE: return true;
    case HEADER_CONTENTS: break;
    }
    // The curve body comes before the variables, in the order WriteObject writes them.
    bool body = true;
    switch (kind) {
    case OBJKIND_ANIMCURVE: body = StateReader_ReadAnimCurve(in, CurveRecord<AnimCurve>(out->obj)); break;
    case OBJKIND_CURVECHANNEL: body = StateReader_ReadCurveChannel(in, CurveRecord<AnimCurveChannel>(out->obj)); break;
    case OBJKIND_CURVEPOINT: body = StateReader_ReadCurvePoint(in, CurveRecord<CurvePoint>(out->obj)); break;
    default: break;
    }
    return body && ReadVariables(in, self, out->obj);
}

bool StateReader::ReadValue(StateIn& in, CInstance* self, CScriptObject* owner, RValue* out)
{
    *out = RValue_Undefined();
    NestingLevel level(m_depth);
    if (level.TooDeep()) return false;
    uint32_t word = 0;
    if (!in.U32(&word)) return false;
    out->kind = word;
    switch (word & VALUE_KIND_MASK) {
    case VALUE_NUMBER:
    case VALUE_BOOL:
        return in.F64(&out->real);
    case VALUE_STRING: {
        std::string text;
        // The value stays undefined until the text has been read, so after a failure the caller's
        // ValueFree doesn't meet a string kind without a string. The full kind word is put back
        // afterwards.
        out->kind = VALUE_UNDEFINED;
        if (!in.String(&text)) return false;
        RValue_InitString(out, text.c_str());
        out->kind = word;
        return true;
    }
    case VALUE_ARRAY: {
        switch (ReadReferenceHeader(in, self, owner, out, OBJKIND_ARRAYHOLDER)) {
        case HEADER_FAILED: return false;
        case HEADER_COMPLETE: return true;
        case HEADER_CONTENTS: break;
        }
        ScriptArray* array = out->arr;
        int32_t length = 0;
        // Each element takes at least its 4-byte kind word, so a length the input can't hold is
        // refused before memory is reserved.
        if (!in.S32(&length) || !in.Fits(length, 4)) return false;
        // Room for all elements is made in one step. Pending entries may keep the address of an
        // element, so the storage must not move during the loop.
        if (length > 0 && !Array_Reserve(array, length)) return false;
        array->length = length;
        for (int32_t i = 0; i < length; ++i) {
            RValue* element = &array->elements[i];
            if (!ReadValue(in, self, array->holder, element)) return false;
            // New objects were reported to the collector when created, but back-references, self
            // and found instances were not, so the link from the array is reported here for
            // whichever came.
            const uint32_t k = element->Kind();
            if (k == VALUE_ARRAY && element->arr) GC_WriteBarrier(array->holder, element->arr->holder);
            else if (k == VALUE_OBJECT && element->obj) GC_WriteBarrier(array->holder, element->obj);
        }
        return true;
    }
    case VALUE_PTR:
    case VALUE_INT64:
        return in.U64(reinterpret_cast<uint64_t*>(&out->i64));
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        return true;
    case VALUE_OBJECT:
        return ReadObject(in, self, owner, out);
    case VALUE_INT32:
        return in.S32(&out->i32);
    case VALUE_REF: {
        int32_t index = 0;
        if (!in.S32(&index)) return false;
        if (!m_ids.empty()) {
            // Turns the writer's list position back into an id. With three ids, position 2 passes
            // and 3 fails.
            if (index < 0 || (size_t)index >= m_ids.size()) {
                Error_Raise("Instance mapping is enabled but we tried to deserialise an out of range index. "
                            "%d is not in [0, %d].", index, (int)m_ids.size());
                return false;
            }
            index = m_ids[(size_t)index];
        }
        // The tag fills the upper 32 bits and the index the lower. Going through uint32_t keeps
        // the sign bits of a negative index out of the tag.
        out->i64 = (int64_t)(((uint64_t)(uint32_t)REFTAG_INSTANCE << 32) | (uint32_t)index);
        return true;
    }
    default:
        out->kind = VALUE_UNDEFINED;
        Error_Raise("Invalid RValue in deserialisation.");
        return false;
    }
}

bool StateReader::CompletePending()
{
    // Run this once the instances of the state exist again. On a missing one the list is kept,
    // with the entries before it already filled in.
    for (const Pending& p : m_pending) {
        CInstance* found = RollbackState_FindInstance(p.id);
        if (!found) {
            Error_Raise("Couldn't find instance %d of object %d (%s) referenced in rollback data.", p.id,
                        p.objectIndex, ObjectType_GetName(p.objectIndex));
            return false;
        }
        // An entry for a bound self has a null value, so boundOf must be tested first.
        if (p.boundOf) Method_SetBoundSelf(p.boundOf, found);
        else p.value->obj = found;
    }
    m_pending.clear();
    return true;
}

// ---------------------------------------------------------------------------
// Player preferences.

bool RollbackValue_Serialise(PlayerPrefsRecord* record, const RValue* value)
{
    StateOut out;
    StateWriter writer;
    // The record is written after both checks, so a value that fails or is too long leaves it as
    // it was.
    if (!writer.WriteValue(out, nullptr, value)) return false;
    if (out.Size() > (size_t)kPlayerPrefsBytes) return false;
    record->set = 1;
    record->length = (int32_t)out.Size();
    // Clearing first keeps bytes of an earlier, longer value from staying behind the new one.
    std::memset(record->data, 0, sizeof record->data);
    std::memcpy(record->data, out.bytes.data(), out.Size());
    return true;
}

void RollbackValue_Deserialise(const PlayerPrefsRecord* record, RValue* out)
{
    // A stored length outside 0 to kPlayerPrefsBytes is pulled into that range, so reading stays
    // inside data. A length of 0 fails at the kind word and ends in the error below.
    const size_t length = record->length > 0 ? std::min<size_t>((size_t)record->length, kPlayerPrefsBytes) : 0;
    StateIn in(record->data, length);
    StateReader reader;
    if (!reader.ReadValue(in, nullptr, nullptr, out)) {
        ValueFree(out);
        Error_Raise("Invalid RValue in deserialisation.");
    }
}
