// The structs scripts see of the sequence records: the class of each kind
// with its accessors, the way a record finds the struct that shows it, and
// the properties of sequences and sequence instances.
#include "Files/Sequences/SequenceObjects.h"
#include "Files/Layers/Layers.h"
#include "Files/World/World.h"
#include <cstring>

namespace {

// ---- Classes -------------------------------------------------------------------------

struct ClassInfo {
    const char* name;
    const char* prototype;
    const NativeStructMember* table;
    int count;
    CScriptObject* cache;
};

// A prototype cache the root set no longer holds died with the object
// layer; a rooted object at the same address is ours only by its name.
void Publish(CScriptObject* object, ClassInfo& c)
{
    if (c.cache && !(GCRoots_Contains(c.cache) && c.cache->m_kind == OBJKIND_PROTOTYPE && c.cache->m_className &&
                     std::strcmp(c.cache->m_className, c.prototype) == 0))
        c.cache = nullptr;
    NativeStructSetup(object, &c.cache, c.name, c.prototype, c.table, c.count);
}

// ---- Accessor helpers ------------------------------------------------------------------

constexpr int64_t kWhole = INT32_MIN;

int64_t IndexOf(RValue* index) { return index ? RValue_ToInt64(index) : kWhole; }
int64_t GetIndex(int argc, RValue** args) { return argc > 0 ? IndexOf(args[0]) : kWhole; }
// Setters are called with one argument counted and the index beside the value.
int64_t SetIndex(int, RValue** args) { return IndexOf(args[1]); }

// A scalar property read or written with an element index.
bool Indexed(int64_t index)
{
    if (index == kWhole) return false;
    Error_Raise("trying to index a property which is not an array");
    return true;
}

void SetText(RValue& result, const std::string& text) { RValue_InitString(&result, text.c_str()); }

void ObjectValue(RValue* out, CScriptObject* object)
{
    out->obj = object;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

// The array value's storage, or null when it is no array.
const ScriptArray* ArrayOf(const RValue* value)
{
    return value && value->Kind() == VALUE_ARRAY ? value->arr : nullptr;
}

// The record of self, when self is a struct of the kind showing a live record.
template <class T>
T* Self(CInstance* self, int32_t kind)
{
    auto* o = reinterpret_cast<CScriptObject*>(self);
    if (!o || o->m_kind != kind) return nullptr;
    return static_cast<T*>(static_cast<SeqObject*>(o)->record.get());
}

template <class T>
std::shared_ptr<T> RecordOf(const RValue* value, int32_t kind)
{
    if (!value || value->Kind() != VALUE_OBJECT || !value->obj || value->obj->m_kind != kind) return nullptr;
    return std::static_pointer_cast<T>(static_cast<SeqObject*>(value->obj)->record);
}

// The list getter: the whole list as a new array of structs, or element i.
template <class T>
void ListGet(RValue& result, int64_t index, const std::vector<std::shared_ptr<T>>& list, const char* outOfRange)
{
    const int32_t n = int32_t(list.size());
    if (index != kWhole) {
        if (index < 0 || index >= n) {
            Error_Raise(outOfRange, int32_t(index), n);
            return;
        }
        SeqObject_Value(&result, list[size_t(index)]);
        return;
    }
    RValue_InitArray(&result);
    for (int32_t k = n - 1; k >= 0; --k) {
        RValue e;
        SeqObject_Value(&e, list[size_t(k)]);
        RValue_ArraySet(&result, &e, nullptr, k);
    }
}

struct ListTexts {
    const char* notOne;      // an element of another class
    const char* badIndex;    // an index past the end
    const char* badArray;    // an array with elements but no storage
    const char* badEntry;    // an entry of another class
};

// The list setter: element i replaces or appends; a whole array replaces
// the list once every entry checked. Returns whether the list changed.
template <class T>
bool ListSet(std::vector<std::shared_ptr<T>>& list, const RValue* value, int64_t index, int32_t kind, const ListTexts& texts)
{
    if (index != kWhole) {
        std::shared_ptr<T> one = RecordOf<T>(value, kind);
        if (!one) {
            Error_Raise("%s", texts.notOne);
            return false;
        }
        if (index < 0 || index > int64_t(list.size())) {
            Error_Raise(texts.badIndex, int32_t(index));
            return false;
        }
        if (size_t(index) == list.size()) list.push_back(one);
        else list[size_t(index)] = one;
        return true;
    }
    const ScriptArray* a = ArrayOf(value);
    if (!a) return false;
    if (a->length > 0 && !a->elements) {
        Error_Raise("%s", texts.badArray);
        return false;
    }
    std::vector<std::shared_ptr<T>> next;
    for (int32_t k = 0; k < a->length; ++k) {
        std::shared_ptr<T> one = RecordOf<T>(&a->elements[k], kind);
        if (!one) {
            Error_Raise(texts.badEntry, k);
            return false;
        }
        next.push_back(std::move(one));
    }
    list = std::move(next);
    return true;
}

// ---- Curves, channels, points ----------------------------------------------------------------

void GetPointPosx(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    CurvePoint* p = Self<CurvePoint>(self, OBJKIND_CURVEPOINT);
    if (!p || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(p->posx);
}

void SetPointPosx(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    CurvePoint* p = Self<CurvePoint>(self, OBJKIND_CURVEPOINT);
    if (!p || Indexed(SetIndex(argc, args))) return;
    p->posx = float(RValue_ToReal(args[0]));
    p->MarkChanged();
}

void GetPointValue(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    CurvePoint* p = Self<CurvePoint>(self, OBJKIND_CURVEPOINT);
    if (!p || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(p->value);
}

void SetPointValue(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    CurvePoint* p = Self<CurvePoint>(self, OBJKIND_CURVEPOINT);
    if (!p || Indexed(SetIndex(argc, args))) return;
    p->value = float(RValue_ToReal(args[0]));
    p->MarkChanged();
}

const NativeStructMember kPointProperties[] = {
    {"posx", GetPointPosx, SetPointPosx},
    {"value", GetPointValue, SetPointValue},
};
ClassInfo s_pointClass{"CurvePoint", "CurvePointPrototype", kPointProperties, 2, nullptr};

AnimCurveChannel* SelfChannel(CInstance* self) { return Self<AnimCurveChannel>(self, OBJKIND_CURVECHANNEL); }

void GetChannelName(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    AnimCurveChannel* c = SelfChannel(self);
    if (!c || Indexed(GetIndex(argc, args))) return;
    SetText(result, c->name);
}

void SetChannelName(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    AnimCurveChannel* c = SelfChannel(self);
    if (!c || Indexed(SetIndex(argc, args))) return;
    c->name = Arg_GetString(args[0], 0);
    if (AnimCurveChannel_NeedsRebuild(c)) AnimCurveChannel_Tessellate(c);
    c->MarkChanged();
}

template <int32_t AnimCurveChannel::*Field>
void GetChannelInt(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    AnimCurveChannel* c = SelfChannel(self);
    if (!c || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(c->*Field);
}

// A new type or iteration count empties the samples: the next evaluation
// tessellates again.
template <int32_t AnimCurveChannel::*Field>
void SetChannelInt(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    AnimCurveChannel* c = SelfChannel(self);
    if (!c || Indexed(SetIndex(argc, args))) return;
    c->*Field = RValue_ToInt32(args[0]);
    c->sampleX.clear();
    c->sampleY.clear();
    c->MarkChanged();
}

void GetChannelPoints(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    AnimCurveChannel* c = SelfChannel(self);
    if (!c) return;
    ListGet(result, GetIndex(argc, args), c->points, "Trying to access entry %d in an array with %d elements");
}

// A point written at an index keeps the samples: they are rebuilt when the
// stored point changed after the channel's stamp. A whole array empties them.
void SetChannelPoints(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    AnimCurveChannel* c = SelfChannel(self);
    if (!c) return;
    const int64_t index = SetIndex(argc, args);
    static const ListTexts texts{"Parameter passed to points property is not a point",
                                 "Array index %d passed to points property is invalid\nYou can only overwrite an existing entry or add a "
                                 "new one just following the existing entries",
                                 "Invalid array passed to points property", "Entry %d in array passed to points property is not a point"};
    if (!ListSet(c->points, args[0], index, OBJKIND_CURVEPOINT, texts) || index != kWhole) return;
    c->sampleX.clear();
    c->sampleY.clear();
    c->MarkChanged();
}

const NativeStructMember kChannelProperties[] = {
    {"name", GetChannelName, SetChannelName},
    {"type", GetChannelInt<&AnimCurveChannel::type>, SetChannelInt<&AnimCurveChannel::type>},
    {"iterations", GetChannelInt<&AnimCurveChannel::iterations>, SetChannelInt<&AnimCurveChannel::iterations>},
    {"points", GetChannelPoints, SetChannelPoints},
};
ClassInfo s_channelClass{"AnimationCurveChannel", "AnimationCurveChannelPrototype", kChannelProperties, 4, nullptr};

AnimCurve* SelfCurve(CInstance* self) { return Self<AnimCurve>(self, OBJKIND_ANIMCURVE); }

void GetCurveName(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    AnimCurve* c = SelfCurve(self);
    if (!c || Indexed(GetIndex(argc, args))) return;
    SetText(result, c->name);
}

void SetCurveName(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    AnimCurve* c = SelfCurve(self);
    if (!c || Indexed(SetIndex(argc, args))) return;
    c->name = Arg_GetString(args[0], 0);
    c->MarkChanged();
}

void GetCurveChannels(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    AnimCurve* c = SelfCurve(self);
    if (!c) return;
    ListGet(result, GetIndex(argc, args), c->channels, "Trying to access entry %d in an array with %d elements");
}

void SetCurveChannels(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    AnimCurve* c = SelfCurve(self);
    if (!c) return;
    static const ListTexts texts{
        "Parameter passed to channels property is not an animation curve channel",
        "Array index %d passed to channels property is invalid\nYou can only overwrite an existing entry or add a new one just "
        "following the existing entries",
        "Invalid array passed to channels property", "Entry %d in array passed to channels property is not an animation curve channel"};
    if (ListSet(c->channels, args[0], SetIndex(argc, args), OBJKIND_CURVECHANNEL, texts)) c->MarkChanged();
}

const NativeStructMember kCurveProperties[] = {
    {"name", GetCurveName, SetCurveName},
    {"channels", GetCurveChannels, SetCurveChannels},
};
ClassInfo s_curveClass{"AnimationCurve", "AnimationCurvePrototype", kCurveProperties, 2, nullptr};

// The struct of a record: the living one, else a new one of its class.
template <class T>
void ValueOf(RValue* out, const std::shared_ptr<T>& record, int32_t kind, ClassInfo& cls)
{
    *out = RValue_Number(-1);
    if (!record) return;
    CScriptObject* o = record->script;
    if (!o || GC_IsDoomed(o)) {
        auto* n = new SeqObject(kind, record);
        if (n->m_tableIndex < 0) {
            n->record.reset();
            delete n;
            return;
        }
        Publish(n, cls);
        record->script = n;
        o = n;
    }
    ObjectValue(out, o);
}

// ---- Sequences --------------------------------------------------------------------------

Sequence* SelfSequence(CInstance* self)
{
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_kind == OBJKIND_SEQUENCE ? static_cast<Sequence*>(o) : nullptr;
}

void GetSequenceName(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    Sequence* s = SelfSequence(self);
    if (!s || Indexed(GetIndex(argc, args))) return;
    SetText(result, s->name);
}

void SetSequenceName(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    Sequence* s = SelfSequence(self);
    if (!s || Indexed(SetIndex(argc, args))) return;
    s->name = Arg_GetString(args[0], 0);
}

template <class F, F Sequence::*Field>
void GetSequenceNumber(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    Sequence* s = SelfSequence(self);
    if (!s || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(double(s->*Field));
}

// An enumeration: a value outside 0..last keeps the field, with a warning.
template <int32_t Sequence::*Field, int32_t Last>
void SetSequenceEnum(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    Sequence* s = SelfSequence(self);
    if (!s || Indexed(SetIndex(argc, args))) return;
    const int32_t v = RValue_ToInt32(args[0]);
    if (uint32_t(v) > uint32_t(Last)) {
        DebugConsole.Output(Field == &Sequence::loopmode ? "Trying to set loopmode property of sequence to out-of-bounds value %f\n"
                                                         : "Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n",
                            double(v));
        return;
    }
    s->*Field = v;
}

// Floors: 0 keeps values not below 0 (length), 1 values above 0 (volume).
template <float Sequence::*Field, int Floor>
void SetSequenceFloat(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    Sequence* s = SelfSequence(self);
    if (!s || Indexed(SetIndex(argc, args))) return;
    float v = float(RValue_ToReal(args[0]));
    if (Floor == 0 && v < 0) v = 0;
    if (Floor == 1 && !(v > 0)) v = 0;
    s->*Field = v;
}

template <float Sequence::*Field>
void SetSequenceReal(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    Sequence* s = SelfSequence(self);
    if (!s || Indexed(SetIndex(argc, args))) return;
    s->*Field = float(RValue_ToReal(args[0]));
}

const NativeStructMember kSequenceProperties[] = {
    {"name", GetSequenceName, SetSequenceName},
    {"loopmode", GetSequenceNumber<int32_t, &Sequence::loopmode>, SetSequenceEnum<&Sequence::loopmode, 2>},
    {"playbackSpeed", GetSequenceNumber<float, &Sequence::playbackSpeed>, SetSequenceReal<&Sequence::playbackSpeed>},
    {"playbackSpeedType", GetSequenceNumber<int32_t, &Sequence::playbackSpeedType>, SetSequenceEnum<&Sequence::playbackSpeedType, 1>},
    {"length", GetSequenceNumber<float, &Sequence::length>, SetSequenceFloat<&Sequence::length, 0>},
    {"xorigin", GetSequenceNumber<float, &Sequence::xorigin>, SetSequenceReal<&Sequence::xorigin>},
    {"yorigin", GetSequenceNumber<float, &Sequence::yorigin>, SetSequenceReal<&Sequence::yorigin>},
    {"volume", GetSequenceNumber<float, &Sequence::volume>, SetSequenceFloat<&Sequence::volume, 1>},
};
ClassInfo s_sequenceClass{"Sequence", "SequencePrototype", kSequenceProperties,
                          int(sizeof kSequenceProperties / sizeof kSequenceProperties[0]), nullptr};

// ---- Sequence instances --------------------------------------------------------------------

SequenceInstance* SelfInstance(CInstance* self)
{
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_kind == OBJKIND_SEQUENCEINSTANCE ? static_cast<SequenceInstance*>(o) : nullptr;
}

void GetInstanceSequence(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceInstance* i = SelfInstance(self);
    if (!i || Indexed(GetIndex(argc, args))) return;
    if (Sequence* s = Sequence_Get(i->play.sequenceIndex)) ObjectValue(&result, s);
    else result = RValue_Number(i->play.sequenceIndex);
}

// Only the sequence changes: the head, the direction and the nodes stay.
void SetInstanceSequence(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceInstance* i = SelfInstance(self);
    if (!i || Indexed(SetIndex(argc, args))) return;
    const RValue* v = args[0];
    int32_t index;
    if (v->Kind() == VALUE_OBJECT) {
        if (!v->obj) {
            DebugConsole.Output("sequence property - invalid sequence specified\n");
            return;
        }
        if (v->obj->m_kind != OBJKIND_SEQUENCE) {
            DebugConsole.Output("sequence property - specified object is not a sequence\n");
            return;
        }
        index = static_cast<Sequence*>(v->obj)->index;
    } else {
        index = RValue_ToInt32(v);
        if (!Sequence_Get(index)) {
            DebugConsole.Output("sequence property - specified sequence does not exist\n");
            return;
        }
    }
    i->play.sequenceIndex = index;
    DebugConsole.Output("setting sequence ID %d!!!\n", index);
}

template <float SequencePlayState::*Field>
void GetInstancePlayFloat(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceInstance* i = SelfInstance(self);
    if (!i || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(i->play.*Field);
}

// Both heads take the value, kept within [0, length].
void SetInstanceHead(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceInstance* i = SelfInstance(self);
    if (!i || Indexed(SetIndex(argc, args))) return;
    float v = float(RValue_ToReal(args[0]));
    if (!(v > 0)) v = 0;
    if (const Sequence* s = Sequence_Get(i->play.sequenceIndex))
        if (!(v < s->length)) v = s->length;
    i->play.headPosition = i->play.previousHeadPosition = v;
}

void SetInstanceDirection(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceInstance* i = SelfInstance(self);
    if (!i || Indexed(SetIndex(argc, args))) return;
    const double v = RValue_ToReal(args[0]);
    if (v > 0) i->play.headDirection = 1;
    else if (v < 0) i->play.headDirection = -1;
}

void SetInstanceSpeedScale(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceInstance* i = SelfInstance(self);
    if (!i || Indexed(SetIndex(argc, args))) return;
    i->play.speedScale = float(RValue_ToReal(args[0]));
}

void GetInstanceVolume(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceInstance* i = SelfInstance(self);
    if (!i || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(i->volume);
}

void SetInstanceVolume(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceInstance* i = SelfInstance(self);
    if (!i || Indexed(SetIndex(argc, args))) return;
    const float v = float(RValue_ToReal(args[0]));
    i->volume = v > 0 ? v : 0;
}

template <bool SequencePlayState::*Field>
void GetInstanceFlag(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceInstance* i = SelfInstance(self);
    if (!i || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(i->play.*Field ? 1 : 0);
}

// Whether the element of that id, in the room, plays the instance.
CLayerSequenceElement* PlayingElement(CRoom* room, int32_t id, int32_t instanceId)
{
    CLayerElement* e = Layers_FindElement(room, id, nullptr);
    if (!e || e->Kind() != LAYER_ELEMENT_SEQUENCE) return nullptr;
    auto* s = static_cast<CLayerSequenceElement*>(e);
    return s->sequenceInstanceId == instanceId ? s : nullptr;
}

// The element playing the instance: the cached id while it still does,
// else the first in the room's layer and element order.
void GetInstanceElement(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    result = RValue_Number(-1);
    SequenceInstance* i = SelfInstance(self);
    if (!i || Indexed(GetIndex(argc, args))) return;
    CRoom* room = Room_Current;
    if (!room) return;
    if (i->elementID != -1 && PlayingElement(room, i->elementID, i->id)) {
        result = RValue_Number(i->elementID);
        return;
    }
    i->elementID = -1;
    if (const RoomLayerState* state = Layers_OfRoom(room))
        for (const CLayer* l = state->first; l && i->elementID == -1; l = l->next)
            for (const CLayerElement* e = l->head; e; e = e->next)
                if (e->Kind() == LAYER_ELEMENT_SEQUENCE && static_cast<const CLayerSequenceElement*>(e)->sequenceInstanceId == i->id) {
                    i->elementID = e->id;
                    break;
                }
    result = RValue_Number(i->elementID);
}

void GetAsyncLoad(RValue& result, CInstance*, CInstance*, int argc, RValue** args)
{
    if (Indexed(GetIndex(argc, args))) return;
    result = RValue_Ref(REFTAG_DS_MAP, BuiltinVariables_AsyncLoadMap);
}

void GetEventData(RValue& result, CInstance*, CInstance*, int argc, RValue** args)
{
    if (Indexed(GetIndex(argc, args))) return;
    result = RValue_Ref(REFTAG_DS_MAP, BuiltinVariables_EventDataMap);
}

const NativeStructMember kInstanceProperties[] = {
    {"sequence", GetInstanceSequence, SetInstanceSequence},
    {"headPosition", GetInstancePlayFloat<&SequencePlayState::headPosition>, SetInstanceHead},
    {"headDirection", GetInstancePlayFloat<&SequencePlayState::headDirection>, SetInstanceDirection},
    {"speedScale", GetInstancePlayFloat<&SequencePlayState::speedScale>, SetInstanceSpeedScale},
    {"volume", GetInstanceVolume, SetInstanceVolume},
    {"paused", GetInstanceFlag<&SequencePlayState::paused>, nullptr},
    {"finished", GetInstanceFlag<&SequencePlayState::finished>, nullptr},
    {"elementID", GetInstanceElement, nullptr},
    {"async_load", GetAsyncLoad, nullptr},
    {"event_data", GetEventData, nullptr},
};
ClassInfo s_instanceClass{"SequenceInstance", "SequenceInstancePrototype", kInstanceProperties,
                          int(sizeof kInstanceProperties / sizeof kInstanceProperties[0]), nullptr};

} // namespace

// ---- The struct of a record ------------------------------------------------------------

SeqObject::SeqObject(int32_t kind, std::shared_ptr<SeqStamped> r) : record(std::move(r)) { InitAllocated(0, VALUE_UNSET, kind); }

SeqObject::~SeqObject()
{
    if (record && record->script == this) record->script = nullptr;
}

void SeqObject::PreFree()
{
    if (record && record->script == this) record->script = nullptr;
    record.reset();
    CScriptObject::PreFree();
}

void SeqObject::Free(bool keepSmallMap)
{
    PreFree();
    FreeVariables(keepSmallMap, nullptr);
    delete this;
}

void SeqObject::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    delete this;
}

void SeqObject_Value(RValue* out, const std::shared_ptr<AnimCurve>& curve) { ValueOf(out, curve, OBJKIND_ANIMCURVE, s_curveClass); }
void SeqObject_Value(RValue* out, const std::shared_ptr<AnimCurveChannel>& channel)
{
    ValueOf(out, channel, OBJKIND_CURVECHANNEL, s_channelClass);
}
void SeqObject_Value(RValue* out, const std::shared_ptr<CurvePoint>& point) { ValueOf(out, point, OBJKIND_CURVEPOINT, s_pointClass); }

std::shared_ptr<AnimCurve> SeqObject_Curve(const RValue* value) { return RecordOf<AnimCurve>(value, OBJKIND_ANIMCURVE); }
std::shared_ptr<AnimCurveChannel> SeqObject_Channel(const RValue* value) { return RecordOf<AnimCurveChannel>(value, OBJKIND_CURVECHANNEL); }
std::shared_ptr<CurvePoint> SeqObject_Point(const RValue* value) { return RecordOf<CurvePoint>(value, OBJKIND_CURVEPOINT); }

void SeqObjects_PublishSequence(Sequence* sequence) { Publish(sequence, s_sequenceClass); }
void SeqObjects_PublishInstance(SequenceInstance* instance) { Publish(instance, s_instanceClass); }
