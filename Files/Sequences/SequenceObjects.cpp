// The structs scripts see of the sequence records: the class of each kind
// with its accessors, the way a record finds the struct that shows it, and
// the properties of sequences and sequence instances.
#include "Files/Sequences/SequenceObjects.h"
#include "Files/Layers/Layers.h"
#include "Files/World/World.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// ---- Classes -------------------------------------------------------------------------

struct ClassInfo {
    // The script-visible class name, followed by the prototype's name. Publish compares the
    // prototype name with m_className of a cached object, so renaming one also changes which
    // cached object is accepted as this class's own.
    const char* name;
    const char* prototype;
    // Rows of property name, getter and setter. A null setter stands where the property has no
    // write accessor, as with "type" on tracks or "finished" on sequence instances.
    const NativeStructMember* table;
    // Has to equal the number of rows in table. Some entries compute it with sizeof, while others
    // write it by hand, so adding a row to such a table means raising its number as well.
    int count;
    // Passed by address to NativeStructSetup and starts as null. Classes that share one table
    // still need a ClassInfo each, because the cached prototype belongs to a single prototype
    // name.
    CScriptObject* cache;
};

// A prototype cache the root set no longer holds died with the object
// layer; a rooted object at the same address is ours only by its name.
void Publish(CScriptObject* object, ClassInfo& c)
{
    // The order of these tests matters. GCRoots_Contains only looks the pointer up, and the object
    // behind it is read after that lookup succeeds, so a prototype that has died is not
    // dereferenced. The m_className test must likewise come before strcmp, which can't take null.
    if (c.cache && !(GCRoots_Contains(c.cache) && c.cache->m_kind == OBJKIND_PROTOTYPE && c.cache->m_className &&
                     std::strcmp(c.cache->m_className, c.prototype) == 0))
        c.cache = nullptr;
    // By now the cache is either a live prototype of this class or null. The address is passed
    // rather than the pointer, so the callee can fill the cache for the next struct of the class.
    NativeStructSetup(object, &c.cache, c.name, c.prototype, c.table, c.count);
}

// ---- Accessor helpers ------------------------------------------------------------------

constexpr int64_t kWhole = INT32_MIN;

// A missing index pointer and an index equal to INT32_MIN both come out as kWhole, the marker for
// "the property as a whole". That number can therefore never act as an element index, which costs
// nothing since the lists here reject negative indices.
int64_t IndexOf(RValue* index) { return index ? RValue_ToInt64(index) : kWhole; }
// Getters find the index in args[0], and argc says whether it is there. Setters can't use the same
// rule, because their args[0] is the value being written.
int64_t GetIndex(int argc, RValue** args) { return argc > 0 ? IndexOf(args[0]) : kWhole; }
// Setters are called with one argument counted and the index beside the value.
int64_t SetIndex(int, RValue** args) { return IndexOf(args[1]); }

// A scalar property read or written with an element index.
bool Indexed(int64_t index)
{
    // False means no index was given and the accessor goes on. With an index the error is raised
    // and true returned, so the callers' `if (!x || Indexed(...)) return;` leaves before touching
    // anything. The record test stands first there, so a struct without its record leaves quietly
    // even when an index was given.
    if (index == kWhole) return false;
    Error_Raise("trying to index a property which is not an array");
    return true;
}

// The text passes through c_str(), so a string with an embedded zero character reaches the script
// only up to that character.
void SetText(RValue& result, const std::string& text) { RValue_InitString(&result, text.c_str()); }

// Writes the three fields directly and releases nothing, so out must not hold a value that still
// needs freeing.
void ObjectValue(RValue* out, CScriptObject* object)
{
    out->obj = object;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

// The array value's storage, or null when it is no array.
const ScriptArray* ArrayOf(const RValue* value)
{
    // An array value whose storage pointer is null also comes back as null, so callers have one
    // test for "nothing to read from".
    return value && value->Kind() == VALUE_ARRAY ? value->arr : nullptr;
}

// The record of self, when self is a struct of the kind showing a live record.
template <class T>
T* Self(CInstance* self, int32_t kind)
{
    // Scripts call the accessors with self typed as CInstance, though it is really a script
    // struct. The kind must be checked before the casts: they are static and check nothing, so T
    // has to be the record type that goes with kind.
    auto* o = reinterpret_cast<CScriptObject*>(self);
    if (!o || o->m_kind != kind) return nullptr;
    // PreFree resets the record, so a struct that has let go of it gives null here, the same
    // answer as a struct of the wrong kind.
    return static_cast<T*>(static_cast<SeqObject*>(o)->record.get());
}

// The counterpart of Self for a value passed in by a script. It returns a shared owner instead of
// a plain pointer, because callers store the record in lists that must keep it alive after the
// struct is gone.
template <class T>
std::shared_ptr<T> RecordOf(const RValue* value, int32_t kind)
{
    // Null covers a missing value, a value that is no object, a null object and a struct of
    // another kind, so callers can report them with one message.
    if (!value || value->Kind() != VALUE_OBJECT || !value->obj || value->obj->m_kind != kind) return nullptr;
    return std::static_pointer_cast<T>(static_cast<SeqObject*>(value->obj)->record);
}

// The list getter: the whole list as a new array of structs, or element i.
template <class T>
void ListGet(RValue& result, int64_t index, const std::vector<std::shared_ptr<T>>& list, const char* outOfRange)
{
    // Narrowed to 32 bits because the error texts print both the index and the count with %d.
    const int32_t n = int32_t(list.size());
    if (index != kWhole) {
        // With three elements the indices 0, 1 and 2 pass, while -1 and 3 raise. On an empty list
        // any index raises. The text must hold two %d, first for the index and then for the count.
        if (index < 0 || index >= n) {
            Error_Raise(outOfRange, int32_t(index), n);
            return;
        }
        SeqObject_Value(&result, list[size_t(index)]);
        return;
    }
    // The script gets a fresh array, so adding or removing entries in it leaves the list alone
    // until the array is assigned back. The structs inside show the real records, so changing a
    // property of one does take effect at once.
    RValue_InitArray(&result);
    // Filled from the highest index down: with n = 3 the order is 2, 1, 0, so the first write
    // already covers the full length. An empty list skips the loop and reads as an empty array.
    for (int32_t k = n - 1; k >= 0; --k) {
        RValue e;
        SeqObject_Value(&e, list[size_t(k)]);
        RValue_ArraySet(&result, &e, nullptr, k);
    }
}

// notOne and badArray are printed through "%s" and may hold any text. badIndex and badEntry are
// used as format strings themselves and must hold exactly one %d, for the index or the entry
// number.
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
        // The value is tested before the index, so a wrong value at a wrong index is reported as a
        // wrong value.
        std::shared_ptr<T> one = RecordOf<T>(value, kind);
        if (!one) {
            Error_Raise("%s", texts.notOne);
            return false;
        }
        // An index equal to the size is allowed and appends. A list of two takes 0 and 1 as
        // replacements and 2 as a new element, while 3 raises; this way the list never gets a gap.
        if (index < 0 || index > int64_t(list.size())) {
            Error_Raise(texts.badIndex, int32_t(index));
            return false;
        }
        if (size_t(index) == list.size()) list.push_back(one);
        else list[size_t(index)] = one;
        return true;
    }
    const ScriptArray* a = ArrayOf(value);
    // Assigning something that is no array, without an index, is ignored without an error. False
    // tells the caller that there is no change to note.
    if (!a) return false;
    // An array of length 0 may have no storage. It passes this test and empties the list.
    if (a->length > 0 && !a->elements) {
        Error_Raise("%s", texts.badArray);
        return false;
    }
    // The new list is built aside and moved in after the last entry has passed, so an error at
    // entry k leaves the old list complete.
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
    // The script's number is narrowed to float, so reading it back can give a slightly different
    // value.
    p->posx = float(RValue_ToReal(args[0]));
    // The stamp on the point is how a channel notices that its samples are out of date:
    // AnimCurveChannel_NeedsRebuild is asked before they are used or before the channel gets a new
    // stamp of its own.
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
    // As for posx, the point itself is stamped and not the channel, which the point has no link to
    // here.
    p->MarkChanged();
}

const NativeStructMember kPointProperties[] = {
    {"posx", GetPointPosx, SetPointPosx},
    {"value", GetPointValue, SetPointValue},
};
// The 2 is the number of rows in kPointProperties and has to follow any change to that table.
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
    // This must run before MarkChanged. The samples count as old when a point changed after the
    // channel's stamp; a rename gives the channel a newer stamp, and a point change still waiting
    // would then look older than the channel. Rebuilding first settles it.
    if (AnimCurveChannel_NeedsRebuild(c)) AnimCurveChannel_Tessellate(c);
    c->MarkChanged();
}

// One body serves both "type" and "iterations"; the member pointer in the template argument picks
// the field, and the property table creates the two versions.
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
    // The number is stored as converted, without a range check here.
    c->*Field = RValue_ToInt32(args[0]);
    // The x and y samples belong together pairwise, so both are emptied in the same step.
    c->sampleX.clear();
    c->sampleY.clear();
    c->MarkChanged();
}

void GetChannelPoints(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    AnimCurveChannel* c = SelfChannel(self);
    if (!c) return;
    // The text has two %d because ListGet passes the index and the count to it.
    ListGet(result, GetIndex(argc, args), c->points, "Trying to access entry %d in an array with %d elements");
}

// A point written at an index keeps the samples: they are rebuilt when the
// stored point changed after the channel's stamp. A whole array empties them.
void SetChannelPoints(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    AnimCurveChannel* c = SelfChannel(self);
    if (!c) return;
    // Read once and kept, since it decides both what ListSet does and whether the samples are
    // emptied afterwards.
    const int64_t index = SetIndex(argc, args);
    static const ListTexts texts{"Parameter passed to points property is not a point",
                                 "Array index %d passed to points property is invalid\nYou can only overwrite an existing entry or add a "
                                 "new one just following the existing entries",
                                 "Invalid array passed to points property", "Entry %d in array passed to points property is not a point"};
    // Two cases leave here: nothing was written, or a single point was. In the second the channel
    // must not get a new stamp, since that would make it look newer than the stored point and hide
    // the change the rebuild test looks for.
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
    // Reading gives new arrays but the real channel structs, so `curve.channels[0].name = ...`
    // changes the curve's own channel.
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
    // The curve is stamped only when ListSet reports a change, so a rejected value or a value that
    // is no array leaves the stamp as it was.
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
    // A null record leaves the -1 written above, which is how scripts see "nothing there".
    if (!record) return;
    // The link from record to struct is a plain pointer, while the struct holds the record through
    // a shared_ptr. The record therefore doesn't keep its struct alive, and the struct clears this
    // pointer when it goes. Reusing a living struct makes two reads of one record give the same
    // object.
    CScriptObject* o = record->script;
    if (!o || GC_IsDoomed(o)) {
        auto* n = new SeqObject(kind, record);
        // A struct that received no table index is not handed out. Its record is let go first,
        // then it is deleted, and out keeps the -1. record->script hasn't been changed at this
        // point.
        if (n->m_tableIndex < 0) {
            n->record.reset();
            delete n;
            return;
        }
        // The class is set up before the struct is linked to its record, so a later read that
        // finds record->script gets a struct with its properties in place.
        Publish(n, cls);
        // Replaces the pointer to a doomed struct, if there was one. When that older struct is
        // destroyed it compares this pointer with itself, finds a different one and leaves the new
        // link alone.
        record->script = n;
        o = n;
    }
    ObjectValue(out, o);
}

// ---- Sequences --------------------------------------------------------------------------

Sequence* SelfSequence(CInstance* self)
{
    // A Sequence is itself a script object, unlike the records shown through SeqObject, so the
    // checked pointer is cast directly and there is no record to follow.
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

// The cast to double lets one getter serve the int32_t and the float fields; the field type is a
// template argument because the member pointer's type depends on it.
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
    // The unsigned comparison tests both ends at once. -1 turns into 4294967295 and fails like any
    // number above Last. With Last = 2, as for loopmode, 0, 1 and 2 pass.
    if (uint32_t(v) > uint32_t(Last)) {
        // One template serves both enumerations, so the message is chosen by comparing the member
        // pointer. Its %f needs a double, hence the cast of the integer.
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
    // Written as a negation so that NaN, which fails every comparison, also becomes 0. A volume of
    // -0.5 gives 0 and one of 1.5 stays.
    if (Floor == 1 && !(v > 0)) v = 0;
    s->*Field = v;
}

template <float Sequence::*Field>
void SetSequenceReal(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    Sequence* s = SelfSequence(self);
    if (!s || Indexed(SetIndex(argc, args))) return;
    // Used for the origins and the playback speed, which may be negative, so nothing is cut off.
    s->*Field = float(RValue_ToReal(args[0]));
}

// ---- Keyframe data --------------------------------------------------------------------------

SeqKeyData* SelfData(CInstance* self) { return Self<SeqKeyData>(self, OBJKIND_KEYDATA); }

// Data setters note the change: the sample rows built from the data are
// rebuilt at the next evaluation.
void Changed(SeqKeyData* d) { d->MarkChanged(); }

void GetDataChannel(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(d->channel);
}

void SetDataChannel(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(SetIndex(argc, args))) return;
    // Only the number on the data changes. A keyframe holding this data keeps its own order;
    // GetKeyChannels searches and sorts by this number at the time of each read, so it sees the
    // new one.
    d->channel = RValue_ToInt32(args[0]);
}

template <int32_t SeqKeyData::*Field>
void GetDataInt(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(d->*Field);
}

// The same body writes indices, playback mode, origin and wrap mode. Numbers are stored without
// checking that the asset they name exists.
template <int32_t SeqKeyData::*Field>
void SetDataInt(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(SetIndex(argc, args))) return;
    d->*Field = RValue_ToInt32(args[0]);
    Changed(d);
}

void GetDataBool(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(d->boolValue ? 1 : 0);
}

void SetDataBool(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(SetIndex(argc, args))) return;
    d->boolValue = RValue_ToBool(args[0]);
    Changed(d);
}

void GetDataText(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(GetIndex(argc, args))) return;
    // hasText decides, not the content of text: while it is false the property reads as an empty
    // string.
    SetText(result, d->hasText ? d->text : std::string());
}

void SetDataText(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(SetIndex(argc, args))) return;
    d->text = Arg_GetString(args[0], 0);
    // Marks the text as present even when the string is empty, so an empty text set by a script
    // differs from one never set.
    d->hasText = true;
    Changed(d);
}

void GetDataWrap(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(d->wrap ? 1 : 0);
}

void SetDataWrap(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(SetIndex(argc, args))) return;
    d->wrap = RValue_ToBool(args[0]);
    Changed(d);
}

void GetDataWrapMode(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(GetIndex(argc, args))) return;
    // Reads as 0 or 1 for any stored number, while the setter used in the table keeps the whole
    // integer.
    result = RValue_Number(d->wrapMode != 0 ? 1 : 0);
}

// Vertical alignment in bits 8 to 15 (the bits above cleared), horizontal
// in bits 0 to 7.
void GetDataAlignV(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(GetIndex(argc, args))) return;
    // With vertical 2 and horizontal 1 the word is 0x0201, that is 513, and the shift by 8 gives
    // 2.
    result = RValue_Int32(d->alignment >> 8);
}

void SetDataAlignV(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(SetIndex(argc, args))) return;
    // The mask keeps the low byte and the new value is cut to 8 bits before it is shifted. Writing
    // 1 into 0x0201 gives 0x0101. The work is done unsigned so the shift stays well defined.
    d->alignment = int32_t((uint32_t(d->alignment) & 0xFFu) | ((uint32_t(RValue_ToInt32(args[0])) & 0xFFu) << 8));
    Changed(d);
}

void GetDataAlignH(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(GetIndex(argc, args))) return;
    // For the word 0x0201 this gives 1, the low byte.
    result = RValue_Int32(d->alignment & 0xFF);
}

void SetDataAlignH(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(SetIndex(argc, args))) return;
    // The bits above the low byte stay as they were, so the vertical part survives: writing 2 into
    // 0x0101 gives 0x0102.
    d->alignment = int32_t((uint32_t(d->alignment) & ~0xFFu) | (uint32_t(RValue_ToInt32(args[0])) & 0xFFu));
    Changed(d);
}

// A curve is described by three fields that must agree: slot -1, flag off and no held curve
// together mean "no curve". Clearing just one of them would leave GetDataCurve with a curve to
// show.
void DropCurve(SeqKeyData* d)
{
    d->curveIndex = -1;
    d->curveEmbedded = false;
    d->embeddedCurve.reset();
}

void GetDataValue(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(d->value);
}

void SetDataValue(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(SetIndex(argc, args))) return;
    d->value = float(RValue_ToReal(args[0]));
    // A plain number takes the place of the curve. If the curve stayed, the "curve" property would
    // go on returning it beside the new value.
    DropCurve(d);
    Changed(d);
}

void GetDataCurve(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(GetIndex(argc, args))) return;
    // An embedded curve is shown when the flag is set and the curve is there; otherwise the slot
    // number is looked up. A lookup that yields null reads as -1, through ValueOf.
    if (d->curveEmbedded && d->embeddedCurve) SeqObject_Value(&result, d->embeddedCurve);
    else SeqObject_Value(&result, AnimCurve_GetShared(d->curveIndex));
}

// A curve in no table slot is embedded; a table curve is named by its slot.
void SetDataCurve(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(SetIndex(argc, args))) return;
    // A curve struct is tried first and a number second. A struct of another kind gives null here
    // and falls through to the number conversion below.
    if (std::shared_ptr<AnimCurve> curve = SeqObject_Curve(args[0])) {
        // A slot number on the curve isn't enough: the slot must also hold this very object.
        // Otherwise the data would name a different curve that has come to stand in that slot.
        const bool inTable = curve->index >= 0 && AnimCurve_Get(curve->index) == curve.get();
        // The two forms exclude each other. A table curve leaves its slot number and no owner; any
        // other leaves -1, the flag and a shared owner that keeps the curve alive with the data.
        d->curveIndex = inTable ? curve->index : -1;
        d->curveEmbedded = !inTable;
        d->embeddedCurve = inTable ? nullptr : curve;
        Changed(d);
        return;
    }
    const int32_t index = RValue_ToInt32(args[0]);
    // Checked before any field is written, so an invalid number leaves the previous curve in
    // place.
    if (!AnimCurve_Get(index)) {
        Error_Raise("Invalid curve passed to curve property of keyframe channel");
        return;
    }
    d->curveIndex = index;
    d->curveEmbedded = false;
    d->embeddedCurve.reset();
    Changed(d);
}

// Colours read and write as [alpha, red, green, blue] in [0, 1]; the word
// holds red in its low byte and alpha in its top byte.
constexpr int kColourShift[4] = {24, 0, 8, 16};

void GetDataColour(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d) return;
    const int64_t index = GetIndex(argc, args);
    // Takes script order k, not byte order. For the word 0xFF0080FF, part 0 (alpha) is 255/255 =
    // 1, part 1 (red) is 1, part 2 (green) is 128/255, about 0.502, and part 3 (blue) is 0.
    auto part = [d](int k) { return double((d->colour >> kColourShift[k]) & 0xFFu) / 255.0; };
    if (index != kWhole) {
        if (uint32_t(index) > 3) {
            Error_Raise("trying to access index %d from an array with 4 elements", int32_t(index));
            return;
        }
        result = RValue_Number(part(int(index)));
        return;
    }
    RValue_InitArray(&result);
    for (int k = 3; k >= 0; --k) {
        RValue v = RValue_Number(part(k));
        RValue_ArraySet(&result, &v, nullptr, k);
    }
}

void SetDataColour(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d) return;
    const int64_t index = SetIndex(argc, args);
    const RValue* v = args[0];
    if (index != kWhole) {
        if (uint64_t(index) > 3) {
            Error_Raise("Specified array index %d out of range trying to set colour track key value", int32_t(index));
            return;
        }
        const uint32_t k = v->Kind();
        // A real number is a fraction of full intensity, cut rather than rounded: 0.5 gives 127.5
        // and so 127. A value of another number kind is taken as the byte itself, so an integer
        // 127 gives the same result.
        int64_t c = k == VALUE_NUMBER ? int64_t(std::trunc(v->real * 255.0)) : int64_t(Arg_GetInt32(v, 0));
        if (uint32_t(c) > 255u) c = 255;
        const int shift = kColourShift[index];
        // Clears the one byte and puts the new one there; the other three stay. On the word 0,
        // writing 0.5 at index 2 (green, shift 8) gives 0x00007F00.
        d->colour = (d->colour & ~(0xFFu << shift)) | (uint32_t(c) << shift);
        Changed(d);
        return;
    }
    if (v->Kind() == VALUE_ARRAY) {
        const ScriptArray* a = v->arr;
        // Exactly four elements are needed, one for each byte of the word. A shorter or longer
        // array raises and leaves the colour unchanged.
        if (!a || !a->elements || a->length != 4) {
            Error_Raise("Invalid array passed to color property");
            return;
        }
        // Collected aside, so the colour changes in one step once the last element has been
        // converted.
        uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
            const double x = RValue_ToReal(&a->elements[k]);
            // Each part is cut to a whole number and then to its low 8 bits. The array [1, 1, 0.5,
            // 0] gives 0xFF for alpha, 0xFF for red, 0x7F for green and 0 for blue, together
            // 0xFF007FFF.
            word |= (uint32_t(int64_t(std::trunc(x * 255.0))) & 0xFFu) << kColourShift[k];
        }
        d->colour = word;
    } else {
        // A plain number is taken as the finished word, in the layout with red in the low byte.
        // Nothing is reordered, unlike in the blend colours of the evaluation nodes.
        d->colour = uint32_t(RValue_ToInt32(v));
    }
    // A colour written whole replaces a curve, in the same way as a number does in SetDataValue.
    DropCurve(d);
    Changed(d);
}

void GetDataSequence(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(GetIndex(argc, args))) return;
    // The data keeps the sequence's number and looks it up at each read, so a sequence that no
    // longer exists reads as -1 instead of leaving a dangling pointer.
    if (Sequence* s = Sequence_Get(d->index)) ObjectValue(&result, s);
    else result = RValue_Number(-1);
}

void SetDataSequence(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d || Indexed(SetIndex(argc, args))) return;
    const RValue* v = args[0];
    if (v->Kind() == VALUE_OBJECT && v->obj && v->obj->m_kind == OBJKIND_SEQUENCE) {
        // Taken straight from the struct without a lookup. The field is the same index that other
        // kinds of data use for their sprite, sound or font.
        d->index = static_cast<Sequence*>(v->obj)->index;
        Changed(d);
        return;
    }
    const int32_t index = RValue_ToInt32(v);
    // A number must name an existing sequence; otherwise the error is raised and the old one
    // stays.
    if (!Sequence_Get(index)) {
        Error_Raise("Invalid sequence passed to sequence property of keyframe channel");
        return;
    }
    d->index = index;
    Changed(d);
}

void GetDataEvents(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d) return;
    const int64_t index = GetIndex(argc, args);
    const int32_t n = int32_t(d->events.size());
    // An entry may be a null pointer and then reads as an empty string. The lambda returns a copy,
    // which lives long enough for the c_str() calls below.
    auto text = [d](int32_t k) { return d->events[size_t(k)] ? *d->events[size_t(k)] : std::string(); };
    if (index != kWhole) {
        if (index < 0 || index >= n) {
            Error_Raise("Trying to access entry %d in an array with %d elements", int32_t(index), n);
            return;
        }
        SetText(result, text(int32_t(index)));
        return;
    }
    RValue_InitArray(&result);
    for (int32_t k = n - 1; k >= 0; --k) {
        RValue v;
        RValue_InitString(&v, text(k).c_str());
        RValue_ArraySet(&result, &v, nullptr, k);
        // The string value made for this entry is released on each turn; without this, reading the
        // whole list would leave one string behind for each event.
        ValueFree(&v);
    }
}

// Requires the storage pointer as well as the kind, so the text can be fetched from it afterwards.
bool IsString(const RValue* v) { return v && v->Kind() == VALUE_STRING && v->str; }

void SetDataEvents(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyData* d = SelfData(self);
    if (!d) return;
    const int64_t index = SetIndex(argc, args);
    const RValue* v = args[0];
    if (index != kWhole) {
        if (!IsString(v)) {
            Error_Raise("Parameter passed to events property is not a string");
            return;
        }
        if (index < 0 || index > int64_t(d->events.size())) {
            Error_Raise("Array index %d passed to events property is invalid\nYou can only overwrite an existing entry or add a new one "
                        "just following the existing entries",
                        int32_t(index));
            return;
        }
        // The texts are shared and constant, so an entry is changed by putting a new string in its
        // place and never by editing the old one. A null text is turned into an empty string,
        // since std::string can't be built from null.
        auto text = std::make_shared<const std::string>(RValue_StringText(v) ? RValue_StringText(v) : "");
        if (size_t(index) == d->events.size()) d->events.push_back(text);
        else d->events[size_t(index)] = text;
        Changed(d);
        return;
    }
    const ScriptArray* a = ArrayOf(v);
    if (!a) return;
    if (a->length > 0 && !a->elements) {
        Error_Raise("Invalid array passed to events property");
        return;
    }
    // Checked and built aside like the lists of records: a wrong entry raises and the old events
    // stay.
    std::vector<std::shared_ptr<const std::string>> next;
    for (int32_t k = 0; k < a->length; ++k) {
        if (!IsString(&a->elements[k])) {
            Error_Raise("Entry %d in array passed to events property is not a string", k);
            return;
        }
        const char* t = RValue_StringText(&a->elements[k]);
        next.push_back(std::make_shared<const std::string>(t ? t : ""));
    }
    d->events = std::move(next);
    Changed(d);
}

// Builds a table row whose getter and setter work on one integer field. The property name and the
// field can differ: spriteIndex, objectIndex, soundIndex, imageIndex and fontIndex all map to the
// field index, and the kind of the data tells which asset is meant.
#define DATA_INT(name, field) {name, GetDataInt<&SeqKeyData::field>, SetDataInt<&SeqKeyData::field>}
const NativeStructMember kMomentData[] = {{"channel", GetDataChannel, SetDataChannel}};
const NativeStructMember kGraphicData[] = {{"channel", GetDataChannel, SetDataChannel}, DATA_INT("spriteIndex", index)};
const NativeStructMember kInstanceData[] = {{"channel", GetDataChannel, SetDataChannel}, DATA_INT("objectIndex", index)};
const NativeStructMember kParticleData[] = {{"channel", GetDataChannel, SetDataChannel}, DATA_INT("particleSystemIndex", index)};
const NativeStructMember kSequenceData[] = {{"channel", GetDataChannel, SetDataChannel}, {"sequence", GetDataSequence, SetDataSequence}};
const NativeStructMember kFramesData[] = {{"channel", GetDataChannel, SetDataChannel}, DATA_INT("imageIndex", index)};
const NativeStructMember kAudioData[] = {{"channel", GetDataChannel, SetDataChannel}, DATA_INT("soundIndex", index),
                                         DATA_INT("emitterIndex", emitterIndex), DATA_INT("playbackMode", playbackMode)};
const NativeStructMember kBoolData[] = {{"channel", GetDataChannel, SetDataChannel}, {"value", GetDataBool, SetDataBool}};
const NativeStructMember kStringData[] = {{"channel", GetDataChannel, SetDataChannel}, {"value", GetDataText, SetDataText}};
// wrapMode pairs a getter of its own, which yields 0 or 1, with the general integer setter, so
// this row can't be written with DATA_INT.
const NativeStructMember kTextData[] = {{"channel", GetDataChannel, SetDataChannel},
                                        {"text", GetDataText, SetDataText},
                                        {"wrap", GetDataWrap, SetDataWrap},
                                        {"wrapMode", GetDataWrapMode, SetDataInt<&SeqKeyData::wrapMode>},
                                        {"alignmentV", GetDataAlignV, SetDataAlignV},
                                        {"alignmentH", GetDataAlignH, SetDataAlignH},
                                        DATA_INT("origin", origin),
                                        DATA_INT("fontIndex", index)};
const NativeStructMember kRealData[] = {{"channel", GetDataChannel, SetDataChannel},
                                        {"value", GetDataValue, SetDataValue},
                                        {"curve", GetDataCurve, SetDataCurve}};
// Both spellings lead to the same accessors, so they always show the same value. The two rows must
// stay alike.
const NativeStructMember kColourData[] = {{"channel", GetDataChannel, SetDataChannel},
                                          {"color", GetDataColour, SetDataColour},
                                          {"colour", GetDataColour, SetDataColour},
                                          {"curve", GetDataCurve, SetDataCurve}};
const NativeStructMember kMessageData[] = {{"channel", GetDataChannel, SetDataChannel}, {"events", GetDataEvents, SetDataEvents}};
#undef DATA_INT

// The row count comes from the array's size and so follows the table by itself. The adjacent
// literals join: "SequenceKeyframeData" gives the prototype name "SequenceKeyframeDataPrototype".
#define DATA_CLASS(name, table) ClassInfo{name, name "Prototype", table, int(sizeof table / sizeof table[0]), nullptr}
// DataClass picks entries by position, so the order here is fixed by its numbers. A new class goes
// at the end, or the numbers in the switch must move with it. Audio effects use the table of real
// data but need an entry of their own for their prototype.
ClassInfo s_dataClasses[] = {
    DATA_CLASS("SequenceKeyframeData", kMomentData),
    DATA_CLASS("SequenceGraphicKeyframeData", kGraphicData),
    DATA_CLASS("SequenceAudioKeyframeData", kAudioData),
    DATA_CLASS("SequenceRealKeyframeData", kRealData),
    DATA_CLASS("SequenceColourKeyframeData", kColourData),
    DATA_CLASS("SequenceBoolKeyframeData", kBoolData),
    DATA_CLASS("SequenceStringKeyframeData", kStringData),
    DATA_CLASS("SequenceSequenceKeyframeData", kSequenceData),
    DATA_CLASS("SequenceSpriteFramesKeyframeData", kFramesData),
    DATA_CLASS("SequenceInstanceKeyframeData", kInstanceData),
    DATA_CLASS("SequenceTextKeyframeData", kTextData),
    DATA_CLASS("SequenceParticleKeyframeData", kParticleData),
    DATA_CLASS("SequenceAudioEffectKeyframeData", kRealData),
    DATA_CLASS("SequenceMessageEventKeyframeData", kMessageData),
};
#undef DATA_CLASS

// Kinds without a case get entry 0, whose one property is "channel". The kind comes from the data
// record, so the struct's class is settled when the struct is created.
ClassInfo& DataClass(int32_t kind)
{
    switch (kind) {
    case TRACK_GRAPHIC: return s_dataClasses[1];
    case TRACK_AUDIO: return s_dataClasses[2];
    case TRACK_REAL: return s_dataClasses[3];
    case TRACK_COLOUR: return s_dataClasses[4];
    case TRACK_BOOL: return s_dataClasses[5];
    case TRACK_STRING: return s_dataClasses[6];
    case TRACK_SEQUENCE: return s_dataClasses[7];
    case TRACK_SPRITE_FRAMES: return s_dataClasses[8];
    case TRACK_INSTANCE: return s_dataClasses[9];
    case TRACK_TEXT: return s_dataClasses[10];
    case TRACK_PARTICLE: return s_dataClasses[11];
    case TRACK_AUDIO_EFFECT: return s_dataClasses[12];
    case KEYDATA_MESSAGE: return s_dataClasses[13];
    default: return s_dataClasses[0];
    }
}

// ---- Keyframes ------------------------------------------------------------------------------

SeqKeyframe* SelfKey(CInstance* self) { return Self<SeqKeyframe>(self, OBJKIND_KEYFRAME); }

template <float SeqKeyframe::*Field>
void GetKeyFloat(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyframe* k = SelfKey(self);
    if (!k || Indexed(GetIndex(argc, args))) return;
    // Serves both "frame" and "length"; the member pointer chooses which of the two is read.
    result = RValue_Number(k->*Field);
}

template <float SeqKeyframe::*Field>
void SetKeyFloat(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyframe* k = SelfKey(self);
    if (!k || Indexed(SetIndex(argc, args))) return;
    k->*Field = float(RValue_ToReal(args[0]));
}

template <bool SeqKeyframe::*Field>
void GetKeyFlag(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyframe* k = SelfKey(self);
    if (!k || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(k->*Field ? 1 : 0);
}

template <bool SeqKeyframe::*Field>
void SetKeyFlag(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyframe* k = SelfKey(self);
    if (!k || Indexed(SetIndex(argc, args))) return;
    k->*Field = RValue_ToBool(args[0]);
}

// Read whole: the data sorted by channel; with an index: the data of that
// channel.
void GetKeyChannels(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyframe* k = SelfKey(self);
    if (!k) return;
    const int64_t index = GetIndex(argc, args);
    if (index != kWhole) {
        // The index is a channel number here and not a position. With data for channels 5 and 2,
        // `channels[5]` finds the first one, while `channels[0]` raises.
        for (const auto& d : k->owned)
            if (d->channel == int32_t(index)) {
                SeqObject_Value(&result, d);
                return;
            }
        Error_Raise("Channel with index %d not found in keyframe", int32_t(index));
        return;
    }
    // Sorting works on a copy, so reading the property never reorders the keyframe itself. The
    // stable sort keeps data with equal channel numbers in the order they are owned. Channels 5
    // and 2 come out as 2, 5.
    std::vector<std::shared_ptr<SeqKeyData>> sorted = k->owned;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a->channel < b->channel; });
    // No range check takes place for a whole read, so the empty text is never printed.
    ListGet(result, kWhole, sorted, "");
}

void SetKeyChannels(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqKeyframe* k = SelfKey(self);
    if (!k) return;
    const int64_t index = SetIndex(argc, args);
    if (index != kWhole) {
        std::shared_ptr<SeqKeyData> d = RecordOf<SeqKeyData>(args[0], OBJKIND_KEYDATA);
        if (!d) {
            Error_Raise("Parameter passed to channels property is not a keyframe channel");
            return;
        }
        // SetChannel receives nothing but the data, so the number has to be on it before the call.
        // The record is shared with the struct the script passed, so the script also sees its
        // channel number change.
        d->channel = int32_t(index);
        k->SetChannel(d);
        k->MarkChanged();
        return;
    }
    const ScriptArray* a = ArrayOf(args[0]);
    if (!a) return;
    if (a->length > 0 && !a->elements) {
        Error_Raise("Invalid array passed to channels property");
        return;
    }
    // The entries are gathered before ClearChannels runs. An error in the middle of the array
    // therefore leaves the keyframe with its old channels.
    std::vector<std::shared_ptr<SeqKeyData>> next;
    for (int32_t e = 0; e < a->length; ++e) {
        std::shared_ptr<SeqKeyData> d = RecordOf<SeqKeyData>(&a->elements[e], OBJKIND_KEYDATA);
        if (!d) {
            Error_Raise("Entry %d in array passed to channels property is not an keyframe channel", e);
            return;
        }
        next.push_back(std::move(d));
    }
    k->ClearChannels();
    // When a whole array is assigned, the channel number each entry carries counts, not its place
    // in the array. This differs from the write by index above, which sets the number.
    for (auto& d : next) k->SetChannel(d);
    k->MarkChanged();
}

const NativeStructMember kKeyframeProperties[] = {
    {"frame", GetKeyFloat<&SeqKeyframe::frame>, SetKeyFloat<&SeqKeyframe::frame>},
    {"length", GetKeyFloat<&SeqKeyframe::length>, SetKeyFloat<&SeqKeyframe::length>},
    {"stretch", GetKeyFlag<&SeqKeyframe::stretch>, SetKeyFlag<&SeqKeyframe::stretch>},
    {"disabled", GetKeyFlag<&SeqKeyframe::disabled>, SetKeyFlag<&SeqKeyframe::disabled>},
    {"channels", GetKeyChannels, SetKeyChannels},
};
// The 5 is the number of rows in kKeyframeProperties and has to be kept in step by hand.
ClassInfo s_keyframeClass{"SequenceKeyframe", "SequenceKeyframePrototype", kKeyframeProperties, 5, nullptr};

// ---- Keyframe lists ---------------------------------------------------------------------

struct KeyListTexts {
    // badIndex is used as a format string with one %d. The other three are printed through "%s".
    const char* notKeyframe;
    const char* badIndex;
    const char* badValue;
    const char* noStore;
};

void KeyListGet(RValue& result, int64_t index, SeqKeyframeStore* store)
{
    // A missing store reads as -1, whereas writing to one raises noStore. That keeps reading
    // harmless for scripts that only look.
    if (!store) {
        result = RValue_Number(-1);
        return;
    }
    ListGet(result, index, store->keys, "trying to access index %d from an array with %d elements");
}

// Nothing re-sorts the list: keyframes stand where the script put them.
void KeyListSet(SeqKeyframeStore* store, const RValue* value, int64_t index, const KeyListTexts& texts)
{
    if (!store) {
        Error_Raise("%s", texts.noStore);
        return;
    }
    if (index != kWhole) {
        std::shared_ptr<SeqKeyframe> key = RecordOf<SeqKeyframe>(value, OBJKIND_KEYFRAME);
        if (!key) {
            Error_Raise("%s", texts.notKeyframe);
            return;
        }
        // An index equal to the count appends, as in ListSet. With two keyframes, 2 adds a third
        // and 3 raises.
        if (index < 0 || index > store->Count()) {
            Error_Raise(texts.badIndex, int32_t(index));
            return;
        }
        if (index == store->Count()) store->keys.push_back(key);
        else store->keys[size_t(index)] = key;
        // The stamp goes on the store, which holds the order of the keys; the keyframe that was
        // put in is not marked.
        store->MarkChanged();
        return;
    }
    const ScriptArray* a = ArrayOf(value);
    if (!a) return;
    std::vector<std::shared_ptr<SeqKeyframe>> next;
    for (int32_t e = 0; e < a->length; ++e) {
        // An array that claims entries but has no storage also ends up with a null key and gets
        // the badValue message. Length 0 skips the loop and empties the store.
        std::shared_ptr<SeqKeyframe> key = a->elements ? RecordOf<SeqKeyframe>(&a->elements[e], OBJKIND_KEYFRAME) : nullptr;
        if (!key) {
            Error_Raise("%s", texts.badValue);
            return;
        }
        next.push_back(std::move(key));
    }
    store->keys = std::move(next);
    store->MarkChanged();
}

#define KEY_TEXTS(name, noStore)                                                                                                 \
    KeyListTexts                                                                                                                 \
    {                                                                                                                            \
        "Parameter passed to " name " property is not a keyframe",                                                               \
            "Array index %d passed to " name " property is invalid\nYou can only overwrite an existing entry or add a new one " \
            "just following the existing entries",                                                                               \
            "Invalid value found in keyframe array passed to " name " property", noStore                                          \
    }
// The macro joins the property name into the messages at compile time, so the three sets differ in
// that name and in the text for a missing store.
const KeyListTexts kTrackKeyTexts = KEY_TEXTS("keyframes", "Track data is corrupted");
const KeyListTexts kMessageKeyTexts = KEY_TEXTS("messageEventKeyframes", "Sequence data is corrupted");
const KeyListTexts kMomentKeyTexts = KEY_TEXTS("momentKeyframes", "Sequence data is corrupted");
#undef KEY_TEXTS

// ---- Track lists ----------------------------------------------------------------------------

// The list a track stands in: its parent sequence's or parent track's.
std::vector<std::shared_ptr<SeqTrack>>* ListOfParent(SeqTrack* t)
{
    // parent is an untyped pointer and parentIsTrack says what it points to. The two must be
    // changed together, because a wrong flag would make the cast below read one type as the other.
    // Null means the track stands in no list.
    if (!t->parent) return nullptr;
    return t->parentIsTrack ? &static_cast<SeqTrack*>(t->parent)->children : &static_cast<Sequence*>(t->parent)->tracks;
}

void NoteListChanged(void* owner, bool ownerIsTrack)
{
    // Only a sequence is told about a changed list. For a list of child tracks the call does
    // nothing.
    if (owner && !ownerIsTrack) Sequence_NoteTracksChanged(static_cast<Sequence*>(owner));
}

// The track leaves the list it stands in.
void Unlink(SeqTrack* t)
{
    // Does nothing for a track without a parent. That lets the list setters call it on any track,
    // and lets them switch it off for a track by clearing its parent beforehand.
    std::vector<std::shared_ptr<SeqTrack>>* list = ListOfParent(t);
    if (!list) return;
    void* owner = t->parent;
    const bool ownerIsTrack = t->parentIsTrack;
    // Holds a reference across the erase. The list may have the last one, and without this the
    // track could be destroyed while its fields are still being cleared below.
    std::shared_ptr<SeqTrack> keep;
    for (auto it = list->begin(); it != list->end(); ++it)
        if (it->get() == t) {
            keep = *it;
            list->erase(it);
            // Erasing invalidates the iterator, so the loop must end here.
            break;
        }
    t->parent = nullptr;
    t->parentIsTrack = false;
    // Owner and flag were saved above because the track's own fields are already cleared by now.
    NoteListChanged(owner, ownerIsTrack);
}

bool IsWithin(const SeqTrack* inner, const SeqTrack* outer)
{
    // Climbs from inner through its parent tracks and stops where the parent is a sequence or
    // missing. A track counts as within itself. With A holding B and B holding C, C is within A,
    // so A may not be put below C: that would close a ring of owners.
    for (const SeqTrack* t = inner; t; t = t->parentIsTrack ? static_cast<const SeqTrack*>(t->parent) : nullptr)
        if (t == outer) return true;
    return false;
}

const char kBadIndex[] = "Array index %d passed to tracks property is invalid\nYou can only overwrite an existing entry or add a new one "
                         "just following the existing entries";

// Element i of a track list: i below the count replaces the track there
// (a track written where it stands leaves the list as it is), i equal to it
// appends; the track leaves the list it stood in first.
void TrackListSetElement(std::vector<std::shared_ptr<SeqTrack>>& list, void* owner, bool ownerIsTrack, const RValue* value,
                         int64_t index)
{
    // Holds its own reference for the rest of the function, so the track survives being taken out
    // of its old list.
    std::shared_ptr<SeqTrack> track = RecordOf<SeqTrack>(value, OBJKIND_SEQTRACK);
    if (!track) {
        Error_Raise("Parameter passed to tracks property is not a track");
        return;
    }
    if (index < 0 || index > int64_t(list.size())) {
        Error_Raise(kBadIndex, int32_t(index));
        return;
    }
    // A track never goes into its own child lists.
    if (ownerIsTrack && IsWithin(static_cast<SeqTrack*>(owner), track.get())) {
        // Raised before either list is touched, so the tree stays as it was.
        Error_Raise("Sequence track has invalid parent");
        return;
    }
    // Writing a track to the slot it already has must end here. Going on would unlink it first and
    // then search the list for a track that is no longer in it.
    if (size_t(index) < list.size() && list[size_t(index)] == track) return;
    // The track to replace is remembered by identity and not by index, because Unlink may take an
    // element out of this same list and shift the rest. Writing A to index 2 of [A, B, C]
    // remembers C, unlinks to [B, C] and then finds C at position 1, giving [B, A].
    std::shared_ptr<SeqTrack> old = size_t(index) < list.size() ? list[size_t(index)] : nullptr;
    Unlink(track.get());
    if (old) {
        for (auto& slot : list)
            if (slot == old) {
                slot = track;
                break;
            }
        // The replaced track is out of the list, so its link to the owner has to go too. Otherwise
        // a later Unlink would search a list it isn't in.
        old->parent = nullptr;
        old->parentIsTrack = false;
    } else {
        // Also used to move a track to the end of its own list: writing A at index 2 of [A, B]
        // unlinks to [B] and appends, giving [B, A].
        list.push_back(track);
    }
    // Set after Unlink, which clears both fields.
    track->parent = owner;
    track->parentIsTrack = ownerIsTrack;
    NoteListChanged(owner, ownerIsTrack);
}

// A whole array: every entry checked first; the previous tracks not in the
// array are detached, the array's tracks leave their lists and stand here in
// array order.
void TrackListSetWhole(std::vector<std::shared_ptr<SeqTrack>>& list, void* owner, bool ownerIsTrack, const RValue* value)
{
    const ScriptArray* a = ArrayOf(value);
    if (!a) return;
    if (a->length > 0 && !a->elements) {
        Error_Raise("Invalid array passed to tracks property");
        return;
    }
    // Collects owners of the new tracks. Nothing is changed until the loop is through, so an
    // invalid entry or a ring leaves the tree alone.
    std::vector<std::shared_ptr<SeqTrack>> next;
    for (int32_t e = 0; e < a->length; ++e) {
        std::shared_ptr<SeqTrack> t = RecordOf<SeqTrack>(&a->elements[e], OBJKIND_SEQTRACK);
        if (!t) {
            Error_Raise("Entry %d in array passed to tracks property is not a track", e);
            return;
        }
        if (ownerIsTrack && IsWithin(static_cast<SeqTrack*>(owner), t.get())) {
            Error_Raise("Sequence track has invalid parent");
            return;
        }
        bool repeated = false;
        // A track named twice is taken once, at its first place: [A, B, A] becomes [A, B]. A track
        // has a single parent link and must not stand in a list twice.
        for (const auto& n : next) repeated = repeated || n == t;
        if (!repeated) next.push_back(std::move(t));
    }
    // The old tracks stay alive in previous until the function ends, even those that go out of the
    // list. The clear() below makes the emptied list certain, since a moved-from vector is merely
    // in some valid state.
    std::vector<std::shared_ptr<SeqTrack>> previous = std::move(list);
    list.clear();
    // Clearing the parents first also prepares the next loop: a track that was in this list
    // already has no parent any more, so Unlink passes over it and acts only on tracks coming from
    // another list.
    for (const auto& p : previous) {
        p->parent = nullptr;
        p->parentIsTrack = false;
    }
    for (const auto& t : next) Unlink(t.get());
    // The links are set in a pass of their own, after Unlink has cleared them on tracks taken from
    // elsewhere.
    for (const auto& t : next) {
        t->parent = owner;
        t->parentIsTrack = ownerIsTrack;
    }
    list = std::move(next);
    // Reported once for the whole array. Lists that lost a track to this one have reported for
    // themselves through Unlink.
    NoteListChanged(owner, ownerIsTrack);
}

// ---- Tracks -----------------------------------------------------------------------------------

SeqTrack* SelfTrack(CInstance* self) { return Self<SeqTrack>(self, OBJKIND_SEQTRACK); }

void GetTrackType(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(t->type);
}

void GetTrackName(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t || Indexed(GetIndex(argc, args))) return;
    SetText(result, t->name);
}

// The name also names the parameter a parameter track drives.
void SetTrackName(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t || Indexed(SetIndex(argc, args))) return;
    t->name = Arg_GetString(args[0], 0);
    // Kept in step with the name on each write. Scripts have no setter for subType, so renaming
    // the track is how they change it.
    t->subType = SeqParameter_IdOfName(t->name.c_str());
}

void GetTrackSubType(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(t->subType);
}

void GetTrackTraits(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t || Indexed(GetIndex(argc, args))) return;
    result = RValue_Int32(t->traits);
}

void SetTrackTraits(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t || Indexed(SetIndex(argc, args))) return;
    t->traits = RValue_ToInt32(args[0]);
}

void GetTrackTracks(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t) return;
    ListGet(result, GetIndex(argc, args), t->children, "trying to access index %d from an array with %d elements");
}

void SetTrackTracks(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t) return;
    const int64_t index = SetIndex(argc, args);
    // The flag true says that the owner is a track. It switches on the ring check, which isn't
    // needed when the owner is a sequence.
    if (index != kWhole) TrackListSetElement(t->children, t, true, args[0], index);
    else TrackListSetWhole(t->children, t, true, args[0]);
}

template <bool SeqTrack::*Field>
void GetTrackShown(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t || Indexed(GetIndex(argc, args))) return;
    // The record stores the opposite of what scripts see: "visible" is kept as hidden and
    // "enabled" as disabled, so a set flag reads as 0.
    result = RValue_Number(t->*Field ? 0 : 1);
}

template <bool SeqTrack::*Field>
void SetTrackShown(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t || Indexed(SetIndex(argc, args))) return;
    // The same negation on the way in: writing true to "visible" stores hidden = false.
    t->*Field = !RValue_ToBool(args[0]);
}

void GetTrackLinked(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(t->GetLinkedParent() ? 1 : 0);
}

void GetTrackLinkedTrack(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t || Indexed(GetIndex(argc, args))) return;
    SeqTrack* linked = t->GetLinkedParent();
    // GetLinkedParent gives a plain pointer, but SeqObject_Value needs a shared owner. Locking the
    // track's own weak reference obtains one that shares the existing count. A null result reads
    // as -1.
    SeqObject_Value(&result, linked ? linked->weak_from_this().lock() : nullptr);
}

void GetTrackKeyframes(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t) return;
    // The store comes from GetRoot() and not from a field of the track. The setter takes the same
    // way, so what it writes is what this getter reads.
    KeyListGet(result, GetIndex(argc, args), t->GetRoot());
}

void SetTrackKeyframes(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t) return;
    KeyListSet(t->GetRoot(), args[0], SetIndex(argc, args), kTrackKeyTexts);
}

// Clip-mask parts: the first child of the type, replaced in place, or the
// new one put first.
template <int32_t Type>
void GetTrackPart(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t || Indexed(GetIndex(argc, args))) return;
    // A child is recognised by its type, and the first one of that type counts. A clip mask
    // without such a child reads as -1.
    for (const auto& c : t->children)
        if (c->type == Type) {
            SeqObject_Value(&result, c);
            return;
        }
    result = RValue_Number(-1);
}

template <int32_t Type>
void SetTrackPart(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t || Indexed(SetIndex(argc, args))) return;
    std::shared_ptr<SeqTrack> part = RecordOf<SeqTrack>(args[0], OBJKIND_SEQTRACK);
    // The part must already have the right type; "mask" and "subject" do not convert a track.
    if (!part || part->type != Type) {
        Error_Raise(Type == TRACK_CLIPMASK_MASK ? "Attempting to set mask track to an invalid value"
                                                : "Attempting to set subject track to an invalid value");
        return;
    }
    // t may not lie below the part it is about to receive, and may not be the part itself, or the
    // tracks would own each other in a ring.
    if (IsWithin(t, part.get())) {
        Error_Raise("Sequence track has invalid parent");
        return;
    }
    for (size_t i = 0; i < t->children.size(); ++i)
        if (t->children[i]->type == Type) {
            // The general setter handles what belongs to a replacement: it detaches the old part,
            // takes the new one out of its former list, and does nothing when the same part is
            // written again.
            TrackListSetElement(t->children, t, true, args[0], int64_t(i));
            return;
        }
    // Since no child has this type, the part can't be in t->children already, so this takes it out
    // of some other list or does nothing.
    Unlink(part.get());
    // Put first and linked by hand, because the general setter can only append. NoteListChanged is
    // left out: it acts on sequences, and the owner here is a track.
    t->children.insert(t->children.begin(), part);
    part->parent = t;
    part->parentIsTrack = true;
}

void GetTrackInterpolation(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(t->interpolation);
}

void SetTrackInterpolation(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SeqTrack* t = SelfTrack(self);
    if (!t || Indexed(SetIndex(argc, args))) return;
    const int32_t v = RValue_ToInt32(args[0]);
    // The unsigned comparison lets 0 and 1 through and turns away negative numbers in the same
    // test. The message is a console line and not a raised error, so the script runs on with the
    // old value.
    if (uint32_t(v) > 1u) {
        DebugConsole.Output("Trying to set interpolation property of track to out-of-bounds value %f\n", double(v));
        return;
    }
    t->interpolation = v;
    // Unlike the name or the visibility, this setting changes how values between keyframes are
    // computed, and the track is stamped for it.
    t->MarkChanged();
}

// The ten rows each class of track begins with. Adding a row here means raising the hand-written
// counts of the five ClassInfo entries below by one.
#define TRACK_COMMON                                                                                                     \
    {"type", GetTrackType, nullptr}, {"name", GetTrackName, SetTrackName}, {"subType", GetTrackSubType, nullptr},       \
        {"traits", GetTrackTraits, SetTrackTraits}, {"tracks", GetTrackTracks, SetTrackTracks},                         \
        {"visible", GetTrackShown<&SeqTrack::hidden>, SetTrackShown<&SeqTrack::hidden>},                                \
        {"enabled", GetTrackShown<&SeqTrack::disabled>, SetTrackShown<&SeqTrack::disabled>},                            \
        {"linked", GetTrackLinked, nullptr}, {"linkedTrack", GetTrackLinkedTrack, nullptr},                             \
    {                                                                                                                    \
        "keyframes", GetTrackKeyframes, SetTrackKeyframes                                                               \
    }
const NativeStructMember kTrackProperties[] = {TRACK_COMMON};
const NativeStructMember kClipMaskProperties[] = {TRACK_COMMON,
                                                  {"mask", GetTrackPart<TRACK_CLIPMASK_MASK>, SetTrackPart<TRACK_CLIPMASK_MASK>},
                                                  {"subject", GetTrackPart<TRACK_CLIPMASK_SUBJECT>, SetTrackPart<TRACK_CLIPMASK_SUBJECT>}};
// Shared by real, colour and audio effect tracks. They differ in name and prototype, and so each
// has its own ClassInfo.
const NativeStructMember kParameterProperties[] = {TRACK_COMMON, {"interpolation", GetTrackInterpolation, SetTrackInterpolation}};
#undef TRACK_COMMON

// The counts below are written by hand: ten common rows, two more for the clip mask and one more
// for the parameter tracks, hence 10, 12 and 11.
ClassInfo s_trackClass{"SequenceTrack", "SequenceTrackPrototype", kTrackProperties, 10, nullptr};
ClassInfo s_clipMaskClass{"SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype", kClipMaskProperties, 12, nullptr};
ClassInfo s_realTrackClass{"SequenceRealTrack", "SequenceRealTrackPrototype", kParameterProperties, 11, nullptr};
ClassInfo s_colourTrackClass{"SequenceColourTrack", "SequenceColourPrototype", kParameterProperties, 11, nullptr};
ClassInfo s_effectTrackClass{"SequenceAudioEffectTrack", "SequenceAudioEffectTrackPrototype", kParameterProperties, 11, nullptr};

// Picks the class from the track's type when its struct is made. Types without extra properties
// share the plain SequenceTrack class.
ClassInfo& TrackClass(int32_t type)
{
    switch (type) {
    case TRACK_CLIPMASK: return s_clipMaskClass;
    case TRACK_REAL: return s_realTrackClass;
    case TRACK_COLOUR: return s_colourTrackClass;
    case TRACK_AUDIO_EFFECT: return s_effectTrackClass;
    default: return s_trackClass;
    }
}

// ---- Sequence lists ---------------------------------------------------------------------------

void GetSequenceMessages(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    // A struct that is no sequence leaves the result untouched, while a sequence without this
    // store reads as -1 through KeyListGet.
    if (Sequence* s = SelfSequence(self)) KeyListGet(result, GetIndex(argc, args), s->messageEventKeyframes.get());
}

void SetSequenceMessages(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    // A missing store raises "Sequence data is corrupted" instead of being created here.
    if (Sequence* s = SelfSequence(self)) KeyListSet(s->messageEventKeyframes.get(), args[0], SetIndex(argc, args), kMessageKeyTexts);
}

void GetSequenceMoments(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    if (Sequence* s = SelfSequence(self)) KeyListGet(result, GetIndex(argc, args), s->momentKeyframes.get());
}

void SetSequenceMoments(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    if (Sequence* s = SelfSequence(self)) KeyListSet(s->momentKeyframes.get(), args[0], SetIndex(argc, args), kMomentKeyTexts);
}

void GetSequenceTracks(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    if (Sequence* s = SelfSequence(self))
        ListGet(result, GetIndex(argc, args), s->tracks, "trying to access index %d from an array with %d elements");
}

void SetSequenceTracks(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    Sequence* s = SelfSequence(self);
    if (!s) return;
    const int64_t index = SetIndex(argc, args);
    // The flag false marks the owner as a sequence, so each change to the list ends in
    // Sequence_NoteTracksChanged. No ring can arise, since a sequence is no track.
    if (index != kWhole) TrackListSetElement(s->tracks, s, false, args[0], index);
    else TrackListSetWhole(s->tracks, s, false, args[0]);
}

// The limits stand in the template arguments: loopmode takes 0 to 2, playbackSpeedType 0 to 1, and
// the last argument of length and volume chooses how values below zero are cut.
const NativeStructMember kSequenceProperties[] = {
    {"name", GetSequenceName, SetSequenceName},
    {"loopmode", GetSequenceNumber<int32_t, &Sequence::loopmode>, SetSequenceEnum<&Sequence::loopmode, 2>},
    {"playbackSpeed", GetSequenceNumber<float, &Sequence::playbackSpeed>, SetSequenceReal<&Sequence::playbackSpeed>},
    {"playbackSpeedType", GetSequenceNumber<int32_t, &Sequence::playbackSpeedType>, SetSequenceEnum<&Sequence::playbackSpeedType, 1>},
    {"length", GetSequenceNumber<float, &Sequence::length>, SetSequenceFloat<&Sequence::length, 0>},
    {"xorigin", GetSequenceNumber<float, &Sequence::xorigin>, SetSequenceReal<&Sequence::xorigin>},
    {"yorigin", GetSequenceNumber<float, &Sequence::yorigin>, SetSequenceReal<&Sequence::yorigin>},
    {"volume", GetSequenceNumber<float, &Sequence::volume>, SetSequenceFloat<&Sequence::volume, 1>},
    {"messageEventKeyframes", GetSequenceMessages, SetSequenceMessages},
    {"momentKeyframes", GetSequenceMoments, SetSequenceMoments},
    {"tracks", GetSequenceTracks, SetSequenceTracks},
};
ClassInfo s_sequenceClass{"Sequence", "SequencePrototype", kSequenceProperties,
                          int(sizeof kSequenceProperties / sizeof kSequenceProperties[0]), nullptr};

// ---- Sequence instances --------------------------------------------------------------------

SequenceInstance* SelfInstance(CInstance* self)
{
    // Like a Sequence, a sequence instance is a script object itself, so the kind check is enough
    // and there is no record behind it.
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_kind == OBJKIND_SEQUENCEINSTANCE ? static_cast<SequenceInstance*>(o) : nullptr;
}

void GetInstanceSequence(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceInstance* i = SelfInstance(self);
    if (!i || Indexed(GetIndex(argc, args))) return;
    // When the number names no sequence, the bare number is returned, so a script can still see
    // what was set.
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
        // The failures in this setter write a console line and leave the sequence as it was,
        // without raising an error.
        if (!v->obj) {
            DebugConsole.Output("sequence property - invalid sequence specified\n");
            return;
        }
        if (v->obj->m_kind != OBJKIND_SEQUENCE) {
            DebugConsole.Output("sequence property - specified object is not a sequence\n");
            return;
        }
        // A sequence struct supplies its own number without a lookup; a plain number has to name
        // an existing sequence first.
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
    // The negated test turns negative numbers and NaN into 0 alike.
    if (!(v > 0)) v = 0;
    // The upper bound needs the sequence. With a length of 60, the value 75 becomes 60 and 59.5
    // stays. When no sequence is found, only the lower bound applies.
    if (const Sequence* s = Sequence_Get(i->play.sequenceIndex))
        if (!(v < s->length)) v = s->length;
    // Setting both heads leaves no distance between the previous and the current position, so the
    // jump itself is not seen as a stretch that was played.
    i->play.headPosition = i->play.previousHeadPosition = v;
}

void SetInstanceDirection(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceInstance* i = SelfInstance(self);
    if (!i || Indexed(SetIndex(argc, args))) return;
    const double v = RValue_ToReal(args[0]);
    // Only the sign counts: 2.5 stores 1 and -0.1 stores -1. For 0 neither test holds and the
    // direction stays, so it can't be used to stop the instance.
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
    // Negative numbers and NaN both fail the test and store 0.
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
    // Finding the id is not enough, since the element could be of another kind or play another
    // instance by now. Kind is tested before the cast, and the instance id after it.
    CLayerElement* e = Layers_FindElement(room, id, nullptr);
    if (!e || e->Kind() != LAYER_ELEMENT_SEQUENCE) return nullptr;
    auto* s = static_cast<CLayerSequenceElement*>(e);
    return s->sequenceInstanceId == instanceId ? s : nullptr;
}

// The element playing the instance: the cached id while it still does,
// else the first in the room's layer and element order.
void GetInstanceElement(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    // Written first, so the early returns below read as -1.
    result = RValue_Number(-1);
    SequenceInstance* i = SelfInstance(self);
    if (!i || Indexed(GetIndex(argc, args))) return;
    CRoom* room = Room_Current;
    if (!room) return;
    // The fast way: the remembered id is confirmed with a lookup, which spares the walk over the
    // layers.
    if (i->elementID != -1 && PlayingElement(room, i->elementID, i->id)) {
        result = RValue_Number(i->elementID);
        return;
    }
    // Resetting the cache also arms the search: the loop over layers runs while this is still -1.
    // Without the reset an outdated id would stop it at once.
    i->elementID = -1;
    if (const RoomLayerState* state = Layers_OfRoom(room))
        for (const CLayer* l = state->first; l && i->elementID == -1; l = l->next)
            for (const CLayerElement* e = l->head; e; e = e->next)
                if (e->Kind() == LAYER_ELEMENT_SEQUENCE && static_cast<const CLayerSequenceElement*>(e)->sequenceInstanceId == i->id) {
                    i->elementID = e->id;
                    // Leaves the loop over elements only. The loop over layers ends through its
                    // own condition, because elementID is no longer -1.
                    break;
                }
    result = RValue_Number(i->elementID);
}

void GetAsyncLoad(RValue& result, CInstance*, CInstance*, int argc, RValue** args)
{
    if (Indexed(GetIndex(argc, args))) return;
    // self isn't used, so the property gives the same map on any sequence instance. The map's
    // number is wrapped as a tagged reference.
    result = RValue_Ref(REFTAG_DS_MAP, BuiltinVariables_AsyncLoadMap());
}

void GetEventData(RValue& result, CInstance*, CInstance*, int argc, RValue** args)
{
    if (Indexed(GetIndex(argc, args))) return;
    // Made like async_load, from the map of event data instead.
    result = RValue_Ref(REFTAG_DS_MAP, BuiltinVariables_EventDataMap());
}

// ---- Evaluation nodes -----------------------------------------------------------------------

SequenceEvalNode* SelfNode(CInstance* self)
{
    // The node pointer is a plain one. It is null once the node went or the struct was freed, so
    // accessors on a struct a script still holds simply do nothing.
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_kind == OBJKIND_EVALNODE ? static_cast<SeqNodeObject*>(o)->node : nullptr;
}

// The node's track while it lives, for the track-kind rule.
int32_t NodeTrackType(const SequenceEvalNode* n)
{
    // The node holds its track weakly. When the track is gone the answer is -1, and the getters
    // for particular kinds of track then give their no-value.
    const std::shared_ptr<SeqTrack> t = n->trackRef.lock();
    return t ? t->type : -1;
}

void RebuildMatrix(SequenceEvalNode* n)
{
    // The matrix is composed in place, so it must start from identity; otherwise each rebuild
    // would add to the last one.
    SeqMatrix_Identity(n->matrix);
    EvalNode_ComposeMatrix(n->matrix, n->posx, n->posy, n->scalex, n->scaley, n->rotation, n->xorigin, n->yorigin);
}

// One bit for each parameter id: id 14 sets 0x4000. The ids in kNodeProperties go up to 33, so the
// 1 must be 64 bits wide before it is shifted.
void Mark(SequenceEvalNode* n, int id) { n->setMask |= uint64_t(1) << id; }

// A float of the node: Flags is the override bit to set, Id the parameter to
// mark (-1 none), Matrix whether the matrix is rebuilt.
template <float SequenceEvalNode::*Field, int Id, int Flag, bool Matrix>
void SetNodeFloat(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || Indexed(SetIndex(argc, args))) return;
    n->*Field = float(RValue_ToReal(args[0]));
    // The flag argument is a bit number: xorigin has 0 and sets 1, imageindex has 3 and sets 8. A
    // -1 in the table means the property has no override bit.
    if (Flag >= 0) n->overrideFlags |= uint8_t(1u << Flag);
    // Has to follow the assignment above, because the matrix is built from the node's fields.
    if (Matrix) RebuildMatrix(n);
    if (Id >= 0) Mark(n, Id);
}

template <float SequenceEvalNode::*Field>
void GetNodeFloat(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(n->*Field);
}

void GetNodeMatrix(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n) return;
    const int64_t index = GetIndex(argc, args);
    if (index != kWhole) {
        if (index < 0 || index > 15) {
            Error_Raise("trying to access index %d from an array with 16 elements", int32_t(index));
            return;
        }
        result = RValue_Number(n->matrix[index]);
        return;
    }
    RValue_InitArray(&result);
    for (int k = 15; k >= 0; --k) {
        RValue v = RValue_Number(n->matrix[k]);
        RValue_ArraySet(&result, &v, nullptr, k);
    }
}

void SetNodeMatrix(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n) return;
    const int64_t index = SetIndex(argc, args);
    if (index != kWhole) {
        if (index < 0 || index > 15) {
            Error_Raise("Trying to access index %d from an array with 16 elements", int32_t(index));
            return;
        }
        // One entry is stored as it is; the separate position, rotation and scale fields stay
        // unchanged.
        n->matrix[index] = float(RValue_ToReal(args[0]));
    } else {
        const ScriptArray* a = ArrayOf(args[0]);
        if (!a || !a->elements || a->length != 16) {
            Error_Raise("Invalid array passed to matrix property");
            return;
        }
        // The 16 values are converted into a local array and then copied, so the node's matrix is
        // replaced in one go.
        float m[16];
        for (int k = 0; k < 16; ++k) m[k] = float(RValue_ToReal(&a->elements[k]));
        std::copy(m, m + 16, n->matrix);
    }
    // These are the ids the table gives to rotation (8), position (14) and scale (15): a matrix
    // stands for the three together. The fields aren't updated, so a later write to posx, for
    // example, rebuilds the matrix from the fields and replaces the one set here.
    Mark(n, 8);
    Mark(n, 14);
    Mark(n, 15);
}

// Blend colours: scripts see [alpha, red, green, blue], the node keeps red,
// green, blue, alpha.
constexpr int kBlendSlot[4] = {3, 0, 1, 2};

template <bool Add>
void GetNodeBlend(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n) return;
    // One getter serves both colours, and the template argument decides which array of four floats
    // is meant.
    const float* c = Add ? n->colourAdd : n->colourMultiply;
    const int64_t index = GetIndex(argc, args);
    if (index != kWhole) {
        if (index < 0 || index > 3) {
            Error_Raise("trying to access index %d from an array with 4 elements", int32_t(index));
            return;
        }
        // The index is in script order: 0 reads slot 3, the alpha, and 1 reads slot 0, the red.
        result = RValue_Number(c[kBlendSlot[index]]);
        return;
    }
    RValue_InitArray(&result);
    for (int k = 3; k >= 0; --k) {
        RValue v = RValue_Number(c[kBlendSlot[k]]);
        RValue_ArraySet(&result, &v, nullptr, k);
    }
}

// An element written by index is stored without marking.
template <bool Add>
void SetNodeBlend(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n) return;
    float* c = Add ? n->colourAdd : n->colourMultiply;
    const int64_t index = SetIndex(argc, args);
    if (index != kWhole) {
        if (index < 0 || index > 3) {
            Error_Raise("Trying to access index %d from an array with 4 elements", int32_t(index));
            return;
        }
        c[kBlendSlot[index]] = float(RValue_ToReal(args[0]));
        return;
    }
    const RValue* v = args[0];
    if (v->Kind() == VALUE_ARRAY) {
        const ScriptArray* a = v->arr;
        if (!a || !a->elements || a->length != 4) {
            Error_Raise(Add ? "Invalid array passed to colorAdd property" : "Invalid array passed to colorMultiply property");
            return;
        }
        float parts[4];
        // The elements are converted first and stored by the second loop, so the colour isn't left
        // half written while the conversion runs.
        for (int k = 0; k < 4; ++k) parts[k] = float(RValue_ToReal(&a->elements[k]));
        for (int k = 0; k < 4; ++k) c[kBlendSlot[k]] = parts[k];
    } else {
        const uint32_t w = uint32_t(RValue_ToInt32(v));
        // A packed number has alpha on top and then red, green and blue down to the low byte.
        // 0x80FF0000 gives an alpha of 128/255, about 0.502, a red of 1, and 0 for the other two.
        // The colour words of keyframe data have red and blue the other way round.
        c[3] = float((w >> 24) & 0xFF) / 255.0f;
        c[0] = float((w >> 16) & 0xFF) / 255.0f;
        c[1] = float((w >> 8) & 0xFF) / 255.0f;
        c[2] = float(w & 0xFF) / 255.0f;
    }
    // Id 9 stands for the added colour and id 10 for the multiplied one.
    Mark(n, Add ? 9 : 10);
}

void GetNodeSprite(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || Indexed(GetIndex(argc, args))) return;
    // The kind of track is asked first, so a number left in the field doesn't show up on a node
    // that isn't for graphics.
    result = RValue_Number(NodeTrackType(n) == TRACK_GRAPHIC ? n->spriteIndex : -1);
}

// The values audio, instance and particle tracks leave on their nodes;
// a node of another kind reads the no-value of each.
template <int32_t Type, int32_t SequenceEvalNode::*Field>
void GetNodeKindValue(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(NodeTrackType(n) == Type ? n->*Field : -1);
}

void GetNodeInstance(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || Indexed(GetIndex(argc, args))) return;
    // The result is a tagged instance reference in both cases: with the node's instance id on an
    // instance track, and with -4 otherwise.
    result = RValue_Ref(REFTAG_INSTANCE, NodeTrackType(n) == TRACK_INSTANCE ? n->instanceID : -4);
}

void GetNodeSequenceId(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(NodeTrackType(n) == TRACK_SEQUENCE ? n->sequenceID : -1);
}

void GetNodeSequence(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || Indexed(GetIndex(argc, args))) return;
    // The sequence is looked up from the stored number at each read; a node of another kind, or a
    // sequence that is gone, reads as -1.
    Sequence* s = NodeTrackType(n) == TRACK_SEQUENCE ? Sequence_Get(n->sequenceID) : nullptr;
    if (s) ObjectValue(&result, s);
    else result = RValue_Number(-1);
}

// The text properties stand on every node struct but mean something on text tracks only. On other
// nodes the setters do nothing, without an error, and the getters return a fixed value.
bool IsText(const SequenceEvalNode* n) { return NodeTrackType(n) == TRACK_TEXT; }

template <float SequenceEvalNode::*Field, int Id>
void GetNodeText(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(IsText(n) ? n->*Field : -1);
}

template <float SequenceEvalNode::*Field, int Id>
void SetNodeText(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    // The index test comes before the kind test, so indexing one of these properties raises on any
    // node.
    if (!n || Indexed(SetIndex(argc, args)) || !IsText(n)) return;
    n->*Field = float(RValue_ToReal(args[0]));
    Mark(n, Id);
}

template <float FontEffectParams::*Field>
void GetNodeEffect(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || Indexed(GetIndex(argc, args))) return;
    // A node that isn't text reads 0 here, whereas the layout properties in GetNodeText read -1.
    result = RValue_Number(IsText(n) ? n->textEffects.*Field : 0);
}

template <float FontEffectParams::*Field, int Id>
void SetNodeEffect(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || Indexed(SetIndex(argc, args)) || !IsText(n)) return;
    n->textEffects.*Field = float(RValue_ToReal(args[0]));
    Mark(n, Id);
}

template <bool FontEffectParams::*Field>
void GetNodeEffectFlag(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || Indexed(GetIndex(argc, args))) return;
    result = RValue_Number(IsText(n) && n->textEffects.*Field ? 1 : 0);
}

template <bool FontEffectParams::*Field>
void SetNodeEffectFlag(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || Indexed(SetIndex(argc, args)) || !IsText(n)) return;
    // Stored without a bit in setMask: these switches carry no parameter id in the table, unlike
    // the effect values beside them.
    n->textEffects.*Field = RValue_ToBool(args[0]);
}

// Text colours: a word (red in the low byte) and an alpha.
template <uint32_t FontEffectParams::*Word, float FontEffectParams::*Alpha>
void GetNodeTextColour(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n) return;
    const int64_t index = GetIndex(argc, args);
    // Stays at zero for a node that isn't text, which then reads as [0, 0, 0, 0].
    float parts[4] = {0, 0, 0, 0};
    if (IsText(n)) {
        const uint32_t w = n->textEffects.*Word;
        // Alpha has a float of its own and isn't read from the word. For the word 0x000080FF the
        // parts are that alpha, red 1, green about 0.502 and blue 0.
        parts[0] = n->textEffects.*Alpha;
        parts[1] = float(w & 0xFF) / 255.0f;
        parts[2] = float((w >> 8) & 0xFF) / 255.0f;
        parts[3] = float((w >> 16) & 0xFF) / 255.0f;
    }
    if (index != kWhole) {
        if (IsText(n) && (index < 0 || index > 3)) {
            Error_Raise("trying to access index %d from an array with 4 elements", int32_t(index));
            return;
        }
        // For a node that isn't text an index outside 0 to 3 gets this far and reads 0, so the
        // range is tested again before the array is used.
        result = RValue_Number(index >= 0 && index <= 3 ? parts[index] : 0);
        return;
    }
    RValue_InitArray(&result);
    for (int k = 3; k >= 0; --k) {
        RValue v = RValue_Number(parts[k]);
        RValue_ArraySet(&result, &v, nullptr, k);
    }
}

template <uint32_t FontEffectParams::*Word, float FontEffectParams::*Alpha, int Id>
void SetNodeTextColour(RValue&, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || !IsText(n)) return;
    FontEffectParams& e = n->textEffects;
    const int64_t index = SetIndex(argc, args);
    // Cut, not rounded, and then reduced to the low 8 bits: 1 gives 255 and 0.5 gives 127.
    auto byte = [](double x) { return uint32_t(int64_t(std::trunc(x * 255.0))) & 0xFFu; };
    if (index != kWhole) {
        if (index < 0 || index > 3) {
            Error_Raise("Trying to access index %d from an array with 4 elements", int32_t(index));
            return;
        }
        const double x = RValue_ToReal(args[0]);
        // Index 0 is the alpha and keeps the number as a float, without the steps of 1/255 that
        // the colour parts have.
        if (index == 0) e.*Alpha = float(x);
        else {
            // Indices 1, 2 and 3 become shifts of 0, 8 and 16, since red is in the low byte. The
            // mask clears just that byte before the new one goes in.
            const int shift = 8 * int(index - 1);
            e.*Word = (e.*Word & ~(0xFFu << shift)) | (byte(x) << shift);
        }
        Mark(n, Id);
        return;
    }
    const RValue* v = args[0];
    if (v->Kind() == VALUE_ARRAY) {
        const ScriptArray* a = v->arr;
        if (!a || !a->elements || a->length != 4) {
            Error_Raise("Invalid array passed to text colour property");
            return;
        }
        double parts[4];
        for (int k = 0; k < 4; ++k) parts[k] = RValue_ToReal(&a->elements[k]);
        e.*Alpha = float(parts[0]);
        // A shift binds tighter than the bitwise or, so each byte is moved to its place before
        // they are joined.
        e.*Word = byte(parts[1]) | byte(parts[2]) << 8 | byte(parts[3]) << 16;
    } else {
        const uint32_t w = uint32_t(RValue_ToInt32(v));
        e.*Alpha = float((w >> 24) & 0xFF) / 255.0f;
        // The number has red above green above blue, but the node's word has red lowest, so the
        // outer bytes change places and green stays. 0xFF112233 gives the word 0x00332211 and an
        // alpha of 1.
        e.*Word = ((w >> 16) & 0xFF) | (w & 0xFF00) | ((w & 0xFF) << 16);
    }
    Mark(n, Id);
}

void GetNodeTrack(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || Indexed(GetIndex(argc, args))) return;
    // A track that is gone locks to null, which reads as -1.
    SeqObject_Value(&result, n->trackRef.lock());
}

void GetNodeParent(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n || Indexed(GetIndex(argc, args))) return;
    SeqNode_Value(&result, n->parent);
}

// The nodes from first along their siblings: all of them, or the i-th.
void NodeListGet(RValue& result, int64_t index, SequenceEvalNode* first)
{
    // The siblings form a linked list without a count, so they are gathered first; the range
    // check, the message and the filling from the end need the number. The plain pointers are used
    // within this call only.
    std::vector<SequenceEvalNode*> nodes;
    for (SequenceEvalNode* c = first; c; c = c->nextSibling.get()) nodes.push_back(c);
    const int32_t count = int32_t(nodes.size());
    if (index != kWhole) {
        if (index < 0 || index >= count) {
            Error_Raise("trying to access index %d from an array with %d elements", int32_t(index), count);
            return;
        }
        SeqNode_Value(&result, nodes[size_t(index)]);
        return;
    }
    RValue_InitArray(&result);
    for (int32_t k = count - 1; k >= 0; --k) {
        RValue v;
        SeqNode_Value(&v, nodes[size_t(k)]);
        RValue_ArraySet(&result, &v, nullptr, k);
    }
}

void GetNodeChildren(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceEvalNode* n = SelfNode(self);
    if (!n) return;
    NodeListGet(result, GetIndex(argc, args), n->firstChild.get());
}

// The arguments after the field are the parameter id, the override bit and whether the matrix
// depends on the field. -1 switches the id or the bit off.
#define NODE_FLOAT(name, field, id, flag, matrix)                                                                            \
    {                                                                                                                        \
        name, GetNodeFloat<&SequenceEvalNode::field>, SetNodeFloat<&SequenceEvalNode::field, id, flag, matrix>              \
    }
#define NODE_TEXT(name, field, id) {name, GetNodeText<&SequenceEvalNode::field, id>, SetNodeText<&SequenceEvalNode::field, id>}
#define NODE_EFFECT(name, field, id) {name, GetNodeEffect<&FontEffectParams::field>, SetNodeEffect<&FontEffectParams::field, id>}
#define NODE_TEXT_COLOUR(name, word, alpha, id)                                                                              \
    {                                                                                                                        \
        name, GetNodeTextColour<&FontEffectParams::word, &FontEffectParams::alpha>,                                          \
            SetNodeTextColour<&FontEffectParams::word, &FontEffectParams::alpha, id>                                         \
    }
#define NODE_FLAG(name, field) {name, GetNodeEffectFlag<&FontEffectParams::field>, SetNodeEffectFlag<&FontEffectParams::field>}
// Properties that belong to one parameter share its id: posx and posy both mark 14, the three
// falloff values 7, the two shadow offsets 32. The origins have no id and are noted by override
// bits 0 and 1 instead. Rows for the two spellings of a colour must stay alike.
const NativeStructMember kNodeProperties[] = {
    NODE_FLOAT("posx", posx, 14, -1, true),
    NODE_FLOAT("posy", posy, 14, -1, true),
    NODE_FLOAT("rotation", rotation, 8, -1, true),
    NODE_FLOAT("scalex", scalex, 15, -1, true),
    NODE_FLOAT("scaley", scaley, 15, -1, true),
    NODE_FLOAT("xorigin", xorigin, -1, 0, true),
    NODE_FLOAT("yorigin", yorigin, -1, 1, true),
    NODE_FLOAT("gain", gain, 5, -1, false),
    NODE_FLOAT("pitch", pitch, 6, -1, false),
    NODE_FLOAT("falloffRef", falloffRef, 7, -1, false),
    NODE_FLOAT("falloffMax", falloffMax, 7, -1, false),
    NODE_FLOAT("falloffFactor", falloffFactor, 7, -1, false),
    NODE_FLOAT("imageindex", imageindex, 18, 3, false),
    NODE_FLOAT("imagespeed", imagespeed, 17, 2, false),
    {"matrix", GetNodeMatrix, SetNodeMatrix},
    {"colormultiply", GetNodeBlend<false>, SetNodeBlend<false>},
    {"colourmultiply", GetNodeBlend<false>, SetNodeBlend<false>},
    {"coloradd", GetNodeBlend<true>, SetNodeBlend<true>},
    {"colouradd", GetNodeBlend<true>, SetNodeBlend<true>},
    {"spriteIndex", GetNodeSprite, nullptr},
    {"emitterIndex", GetNodeKindValue<TRACK_AUDIO, &SequenceEvalNode::emitterIndex>, nullptr},
    {"soundIndex", GetNodeKindValue<TRACK_AUDIO, &SequenceEvalNode::soundIndex>, nullptr},
    {"instanceID", GetNodeInstance, nullptr},
    {"particleSystemID", GetNodeKindValue<TRACK_PARTICLE, &SequenceEvalNode::particleSystemID>, nullptr},
    {"sequenceID", GetNodeSequenceId, nullptr},
    {"sequence", GetNodeSequence, nullptr},
    NODE_TEXT("frameSizeX", frameSizeX, 20),
    NODE_TEXT("frameSizeY", frameSizeY, 20),
    NODE_TEXT("characterSpacing", characterSpacing, 21),
    NODE_TEXT("lineSpacing", lineSpacing, 22),
    NODE_TEXT("paragraphSpacing", paragraphSpacing, 23),
    NODE_EFFECT("thickness", thickness, 24),
    NODE_TEXT_COLOUR("coreColor", coreColour, coreAlpha, 25),
    NODE_TEXT_COLOUR("coreColour", coreColour, coreAlpha, 25),
    NODE_EFFECT("glowStart", glowStart, 26),
    NODE_EFFECT("glowEnd", glowEnd, 27),
    NODE_TEXT_COLOUR("glowColor", glowColour, glowAlpha, 28),
    NODE_TEXT_COLOUR("glowColour", glowColour, glowAlpha, 28),
    NODE_EFFECT("outlineDist", outlineDistance, 29),
    NODE_TEXT_COLOUR("outlineColor", outlineColour, outlineAlpha, 30),
    NODE_TEXT_COLOUR("outlineColour", outlineColour, outlineAlpha, 30),
    NODE_EFFECT("shadowSoftness", dropShadowSoftness, 31),
    NODE_EFFECT("shadowOffsetX", dropShadowOffsetX, 32),
    NODE_EFFECT("shadowOffsetY", dropShadowOffsetY, 32),
    NODE_TEXT_COLOUR("shadowColor", dropShadowColour, dropShadowAlpha, 33),
    NODE_TEXT_COLOUR("shadowColour", dropShadowColour, dropShadowAlpha, 33),
    NODE_FLAG("effectsEnabled", enabled),
    NODE_FLAG("glowEnabled", glowEnabled),
    NODE_FLAG("outlineEnabled", outlineEnabled),
    NODE_FLAG("dropShadowEnabled", dropShadowEnabled),
    {"track", GetNodeTrack, nullptr},
    {"parent", GetNodeParent, nullptr},
    {"activeTracks", GetNodeChildren, nullptr},
};
#undef NODE_FLOAT
#undef NODE_TEXT
#undef NODE_EFFECT
#undef NODE_TEXT_COLOUR
#undef NODE_FLAG
// The size is computed from the table, so rows can be added above without touching this line.
ClassInfo s_nodeClass{"SequenceEvalNode", "SequenceEvalNodePrototype", kNodeProperties,
                      int(sizeof kNodeProperties / sizeof kNodeProperties[0]), nullptr};

void GetInstanceTracks(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    SequenceInstance* i = SelfInstance(self);
    if (!i) return;
    // Gives the top level of the evaluation tree. Deeper nodes are reached through "activeTracks"
    // of each node struct.
    NodeListGet(result, GetIndex(argc, args), i->activeTracks.get());
}

const NativeStructMember kInstanceProperties[] = {
    {"sequence", GetInstanceSequence, SetInstanceSequence},
    {"headPosition", GetInstancePlayFloat<&SequencePlayState::headPosition>, SetInstanceHead},
    {"headDirection", GetInstancePlayFloat<&SequencePlayState::headDirection>, SetInstanceDirection},
    {"speedScale", GetInstancePlayFloat<&SequencePlayState::speedScale>, SetInstanceSpeedScale},
    {"volume", GetInstanceVolume, SetInstanceVolume},
    {"paused", GetInstanceFlag<&SequencePlayState::paused>, nullptr},
    {"finished", GetInstanceFlag<&SequencePlayState::finished>, nullptr},
    {"activeTracks", GetInstanceTracks, nullptr},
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
    // Needed for the path through ThreadFree, which deletes without calling PreFree itself. After
    // PreFree the record is already null and this does nothing. The comparison protects a newer
    // struct that has taken this one's place.
    if (record && record->script == this) record->script = nullptr;
}

void SeqObject::PreFree()
{
    // Only the struct the record currently points to may clear the link or unregister the curve.
    // An older one, replaced in ValueOf, just gives up its reference.
    if (record && record->script == this) {
        if (m_kind == OBJKIND_ANIMCURVE) {
            auto* curve = static_cast<AnimCurve*>(record.get());
            // A curve flagged as held by its struct leaves the table together with that struct.
            // This has to come before the reset below, which may destroy the curve.
            if (curve->heldByStruct) AnimCurve_Unregister(curve);
        }
        record->script = nullptr;
    }
    record.reset();
    CScriptObject::PreFree();
}

void SeqObject::Free(bool keepSmallMap)
{
    // The record goes first, then the script variables, then the object itself. The struct is
    // deleted on return, so the caller may not touch it again.
    PreFree();
    FreeVariables(keepSmallMap, nullptr);
    delete this;
}

void SeqObject::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    // Unlike Free it doesn't run PreFree, and it passes the batch on to FreeVariables. The
    // destructor still clears the record's link if it points here.
    FreeVariables(keepSmallMap, batch);
    delete this;
}

SeqNodeObject::SeqNodeObject() { InitAllocated(0, VALUE_UNSET, OBJKIND_EVALNODE); }

void SeqNodeObject::PreFree()
{
    // The link is cleared only if it is still this struct's own; the node may have been given a
    // new struct in the meantime.
    if (node && node->script == this) node->script = nullptr;
    node = nullptr;
    CScriptObject::PreFree();
}

void SeqNodeObject::Free(bool keepSmallMap)
{
    // Runs in the same order as SeqObject::Free: the node lets go of the struct before the struct
    // is deleted.
    PreFree();
    FreeVariables(keepSmallMap, nullptr);
    delete this;
}

void SeqNodeObject::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    delete this;
}

// Cuts the link in both directions when a node is let go of. A script may go on holding the
// struct; SelfNode then gives null and its properties do nothing. node itself must not be null.
void SeqNode_Forget(SequenceEvalNode* node)
{
    if (node->script) static_cast<SeqNodeObject*>(node->script)->node = nullptr;
    node->script = nullptr;
}

// A struct the collector doomed is let go of before a new one takes its
// place, so that it never points at a node that went.
void SeqNode_Value(RValue* out, SequenceEvalNode* node)
{
    *out = RValue_Number(-1);
    if (!node) return;
    CScriptObject* o = node->script;
    if (o && GC_IsDoomed(o)) {
        // With its node cleared, the doomed struct's PreFree finds nothing to undo and can't
        // disturb the link made for the new struct below.
        static_cast<SeqNodeObject*>(o)->node = nullptr;
        o = node->script = nullptr;
    }
    if (!o) {
        auto* n = new SeqNodeObject();
        // Without a table index the struct is dropped and out keeps the -1. The node still has no
        // struct, so the next read tries again.
        if (n->m_tableIndex < 0) {
            delete n;
            return;
        }
        // The class is set up first and the two are linked afterwards, each to the other, with
        // plain pointers. Neither keeps the other alive, so whichever goes first has to clear the
        // link.
        Publish(n, s_nodeClass);
        n->node = node;
        node->script = n;
        o = n;
    }
    ObjectValue(out, o);
}

void SeqObject_Value(RValue* out, const std::shared_ptr<AnimCurve>& curve) { ValueOf(out, curve, OBJKIND_ANIMCURVE, s_curveClass); }
void SeqObject_Value(RValue* out, const std::shared_ptr<AnimCurveChannel>& channel)
{
    ValueOf(out, channel, OBJKIND_CURVECHANNEL, s_channelClass);
}
void SeqObject_Value(RValue* out, const std::shared_ptr<CurvePoint>& point) { ValueOf(out, point, OBJKIND_CURVEPOINT, s_pointClass); }

void SeqObject_Value(RValue* out, const std::shared_ptr<SeqTrack>& track)
{
    // Null is tested here and not left to ValueOf, because the class is chosen from track->type
    // before ValueOf is called.
    if (track) ValueOf(out, track, OBJKIND_SEQTRACK, TrackClass(track->type));
    else *out = RValue_Number(-1);
}
void SeqObject_Value(RValue* out, const std::shared_ptr<SeqKeyframe>& keyframe) { ValueOf(out, keyframe, OBJKIND_KEYFRAME, s_keyframeClass); }
void SeqObject_Value(RValue* out, const std::shared_ptr<SeqKeyData>& data)
{
    // Tested for the same reason as in the track version: DataClass needs data->kind.
    if (data) ValueOf(out, data, OBJKIND_KEYDATA, DataClass(data->kind));
    else *out = RValue_Number(-1);
}

// Returns a shared owner, or null for a value that is no curve struct. SetDataCurve relies on the
// null to go on and read the value as a number.
std::shared_ptr<AnimCurve> SeqObject_Curve(const RValue* value) { return RecordOf<AnimCurve>(value, OBJKIND_ANIMCURVE); }
std::shared_ptr<AnimCurveChannel> SeqObject_Channel(const RValue* value) { return RecordOf<AnimCurveChannel>(value, OBJKIND_CURVECHANNEL); }

// A sequence is its own script struct, so it needs just its class and prototype, with no record to
// link. The same holds for instances below.
void SeqObjects_PublishSequence(Sequence* sequence) { Publish(sequence, s_sequenceClass); }
void SeqObjects_PublishInstance(SequenceInstance* instance) { Publish(instance, s_instanceClass); }
