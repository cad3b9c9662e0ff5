// The sequence and animation-curve built-ins: look-ups, existence tests,
// creation and destruction of sequences and curves, constructors of the
// structs scripts build sequences and curves from, and channel evaluation.
#include "Files/Sequences/SequenceObjects.h"
#include "Files/Sequences/SequencePlayInternal.h"
#include "Files/World/World.h"

namespace {

// Called before the arguments are checked, so that an early return leaves the script with -1. The
// destroy and override built-ins never overwrite it, so -1 is what they hand back on success too.
void Minus1(RValue& result) { result = RValue_Number(-1); }

// The message goes through a "%s" format, so that a percent sign in it would not be read as a
// format of its own. After false the caller has to return at once, because args may hold fewer
// entries than it is about to read.
bool Count(int argc, int want, const char* message)
{
    if (argc == want) return true;
    Error_Raise("%s", message);
    return false;
}

// Writes the bare pointer over whatever the value held, without freeing the old content or
// counting a reference. The result must therefore hold nothing that needs freeing; both callers
// have just put -1 there.
void StructValue(RValue& result, CScriptObject* object)
{
    result.obj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// A curve argument: a curve struct, else a curve reference (an index outside
// the table raises the invalid-reference error). Null when it names none.
std::shared_ptr<AnimCurve> CurveArg(const RValue* value)
{
    if (value->Kind() == VALUE_OBJECT) return SeqObject_Curve(value);
    // The value is passed as if it were the start of an argument array, so position 0 picks it and
    // the error below names argument 0 too. Callers hand over their first argument for that
    // reason.
    const int32_t index = Arg_GetRefIndex(value, 0, REFTAG_ANIMCURVE);
    if (index < 0 || index >= AnimCurves_Count()) {
        Arg_RaiseInvalidRef(0, REFTAG_ANIMCURVE, index, AnimCurves_Count());
        return nullptr;
    }
    // An index inside the table can still name an empty slot. That gives null with no error raised
    // here, so each caller tests the pointer and raises its own message.
    return AnimCurve_GetShared(index);
}

void F_AnimCurveGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "animcurve_get() - requires a curve ID")) return;
    std::shared_ptr<AnimCurve> curve = CurveArg(&args[0]);
    if (!curve) {
        Error_Raise("animcurve_get() - specified curve not valid");
        return;
    }
    SeqObject_Value(&result, curve);
}

// The first channel of that name (unnamed ones passed over), or null.
std::shared_ptr<AnimCurveChannel> ChannelNamed(const AnimCurve& curve, const char* name, int32_t* index)
{
    // A null name ends the loop before it starts, which gives null and index -1. Entries passed
    // over still count: among channels named "a", "" and "b", the name "b" gives index 2.
    for (size_t k = 0; name && k < curve.channels.size(); ++k) {
        const auto& c = curve.channels[k];
        if (c && !c->name.empty() && c->name == name) {
            *index = int32_t(k);
            return c;
        }
    }
    *index = -1;
    return nullptr;
}

// Resolves the curve itself instead of calling CurveArg. A struct that is no curve raises an
// error, while an index that names no curve leaves the -1 and returns without a message.
void F_AnimCurveGetChannel(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 2, "animcurve_get_channel() - wrong number of arguments")) return;
    std::shared_ptr<AnimCurve> curve;
    if (args[0].Kind() == VALUE_OBJECT) {
        curve = SeqObject_Curve(&args[0]);
        if (!curve) {
            Error_Raise("animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
            return;
        }
    } else {
        curve = AnimCurve_GetShared(Arg_GetInt32(args, 0));
        if (!curve) return;
    }
    if (args[1].Kind() == VALUE_STRING) {
        int32_t index;
        // A name that matches nothing hands a null pointer on, with no error raised here, whereas
        // an index that misses raises one. The index is filled in by the look-up but not used.
        SeqObject_Value(&result, ChannelNamed(*curve, RValue_StringText(&args[1]), &index));
        return;
    }
    const int32_t i = Arg_GetInt32(args, 1);
    // Tested before the subscripts below, which cast i to an unsigned type: -1 would turn into a
    // huge index there. With three channels, 0 to 2 pass.
    if (i < 0 || i >= int32_t(curve->channels.size())) {
        Error_Raise("animcurve_get_channel() - specified channel index out of range");
        return;
    }
    // An entry of the list can be empty even when its index is in range, which is why ChannelNamed
    // tests each one as well.
    if (!curve->channels[size_t(i)]) {
        Error_Raise("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    SeqObject_Value(&result, curve->channels[size_t(i)]);
}

// Answers with the position in the curve's channel list, empty and unnamed entries counted, so the
// number can be passed to animcurve_get_channel. A name that is not found gives -1 without an
// error.
void F_AnimCurveGetChannelIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 2, "animcurve_get_channel_index() - wrong number of arguments")) return;
    std::shared_ptr<AnimCurve> curve = CurveArg(&args[0]);
    if (!curve) {
        Error_Raise("animcurve_get_channel_index() - specified curve not valid");
        return;
    }
    if (args[1].Kind() != VALUE_STRING) {
        Error_Raise("animcurve_get_channel_index() - channel name should be a string");
        return;
    }
    int32_t index;
    // Only the index is wanted here; the returned channel is dropped. The index is written on a
    // miss as well, so it is never read unset.
    ChannelNamed(*curve, RValue_StringText(&args[1]), &index);
    result = RValue_Number(index);
}

// A channel without samples evaluates to 0, one with a single sample to its
// value everywhere.
void F_AnimCurveChannelEvaluate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The fallback is 0 here rather than -1. It has to be set first, because a false return from
    // the evaluation leaves the result as it stands.
    result = RValue_Number(0);
    if (!Count(argc, 2, "animcurve_channel_evaluate() - wrong number of arguments")) return;
    std::shared_ptr<AnimCurveChannel> channel = SeqObject_Channel(&args[0]);
    if (!channel) {
        Error_Raise("animcurve_channel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    float value = 0;
    // The evaluation tessellates the channel first when one of its points changed, and limits the
    // position to 0..1, so 1.5 gives the same value as 1.
    if (AnimCurveChannel_Evaluate(channel.get(), Arg_GetFloat(args, 1), &value)) result = RValue_Number(value);
}

// The two failures are undone differently. While m_tableIndex is negative the object is deleted
// directly; once it has an index there, a failed registration has to go through Release instead.
void F_SequenceCreate(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Minus1(result);
    auto* s = new Sequence();
    if (s->m_tableIndex < 0) {
        delete s;
        Error_Raise("sequence_create() - could not create new sequence");
        return;
    }
    if (Sequence_Register(s) < 0) {
        s->Release();
        Error_Raise("sequence_create() - could not create new sequence");
        return;
    }
    StructValue(result, s);
}

// The struct lives on while something reaches it; only its slot goes.
void F_SequenceDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "sequence_destroy() - requires a sequence ID or object")) return;
    Sequence* s = Sequence_FromValue(&args[0]);
    if (!s) {
        Error_Raise("sequence_destroy() - specified sequence not valid");
        return;
    }
    // Tested before the slot is touched, so a refused call leaves the sequence registered and
    // every index to it valid.
    if (s->fromGameFile) {
        Error_Raise("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    Sequence_Unregister(s);
}

// Puts the pointer it looked up into the result without a copy, so changes a script makes through
// the struct act on the sequence itself.
void F_SequenceGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "sequence_get() - requires a sequence ID")) return;
    Sequence* s = Sequence_FromValue(&args[0]);
    if (!s) {
        Error_Raise("sequence_get() - specified sequence not valid");
        return;
    }
    StructValue(result, s);
}

// Whether a struct of the kind sits in its table, or an index names a
// filled slot.
template <class Present>
void Exists(RValue& result, const RValue& value, int32_t kind, int32_t tag, Present present)
{
    const uint32_t k = value.Kind();
    int32_t index;
    // A struct counts as existing only while it is registered. A script can go on holding one
    // after destroying it, and that struct then answers 0.
    if (k == VALUE_OBJECT) {
        // A null pointer or a struct of another kind is a plain "no" rather than an error. The
        // test also has to come before the cast below, which relies on the kind.
        if (!value.obj || value.obj->m_kind != kind) {
            result = RValue_Number(0);
            return;
        }
        index = kind == OBJKIND_SEQUENCE ? static_cast<Sequence*>(value.obj)->index : -1;
        if (kind == OBJKIND_SEQUENCE) {
            // The pointers are compared instead of testing for a filled slot, because a slot can
            // be filled again: a struct whose index now leads to another sequence must give 0.
            result = RValue_Number(Sequence_Get(index) == value.obj ? 1 : 0);
            return;
        }
        const std::shared_ptr<AnimCurve> curve = SeqObject_Curve(&value);
        // Unregistering a curve sets its index to -1, so the first test already turns away a
        // destroyed one. The pointer comparison then covers a slot held by another curve.
        result = RValue_Number(curve && curve->index >= 0 && AnimCurve_Get(curve->index) == curve.get() ? 1 : 0);
        return;
    }
    if (k == VALUE_UNDEFINED) {
        result = RValue_Number(0);
        return;
    }
    if (k == VALUE_REF) {
        // The tag is checked before the index is used, so a curve reference with index 3 does not
        // make sequence_exists answer for sequence 3.
        if (RValue_RefTag(&value) != tag) {
            result = RValue_Number(0);
            return;
        }
        index = RValue_RefIndex(&value);
    } else {
        // Any other value, such as a plain number, is converted to an index, and the callback
        // decides whether that slot is filled.
        index = RValue_ToInt32(&value);
    }
    result = RValue_Number(present(index) ? 1 : 0);
}

void F_SequenceExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "sequence_exists() - requires a sequence ID or struct")) return;
    Exists(result, args[0], OBJKIND_SEQUENCE, REFTAG_SEQUENCE, [](int32_t i) { return Sequence_Get(i) != nullptr; });
}

void F_AnimCurveCreate(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Minus1(result);
    std::shared_ptr<AnimCurve> curve = AnimCurve_Create();
    if (!curve) {
        Error_Raise("animcurve_create() - could not create new curve");
        return;
    }
    SeqObject_Value(&result, curve);
}

void F_AnimCurveDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "animcurve_destroy() - requires a curve ID or object")) return;
    std::shared_ptr<AnimCurve> curve = CurveArg(&args[0]);
    if (!curve) {
        Error_Raise("animcurve_destroy() - specified curve not valid");
        return;
    }
    if (curve->fromGameFile) {
        Error_Raise("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    // Takes away the table's share of the curve only. The local pointer keeps it alive through the
    // call; afterwards it lasts as long as something else holds it.
    AnimCurve_Unregister(curve.get());
}

void F_AnimCurveExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "animcurve_exists() - requires an animcurve ID or struct")) return;
    Exists(result, args[0], OBJKIND_ANIMCURVE, REFTAG_ANIMCURVE, [](int32_t i) { return AnimCurve_Get(i) != nullptr; });
}

// No table slot is involved, unlike with animcurve_create: the channel has no index and lives
// through the shared pointer given to the result.
void F_AnimCurveChannelNew(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    SeqObject_Value(&result, std::make_shared<AnimCurveChannel>());
}

void F_AnimCurvePointNew(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    SeqObject_Value(&result, std::make_shared<CurvePoint>());
}

// The kinds of keyframe data a type number makes: a track type's, or 15 and
// 16 for message events and moments; -1 for the others.
int32_t DataKindOf(int32_t type)
{
    // Types 8 to 11 and 19 end at -1 although IsTrackType accepts them: a track of type 8 can be
    // made, but a keyframe of type 8 raises an error.
    switch (type) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 13: case 14: case 17: case 18: return type;
    case 15: return KEYDATA_MESSAGE;
    case 16: return KEYDATA_MOMENT;
    default: return -1;
    }
}

bool IsTrackType(int32_t type)
{
    // Up to 19, the numbers left out are 12, 15 and 16. The last two make keyframe data for
    // messages and moments, which have no track type here.
    return (type >= 1 && type <= 11) || type == 13 || type == 14 || type == 17 || type == 18 || type == 19;
}

void F_SequenceKeyframeNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "sequencekeyframe_new() - requires a type parameter")) return;
    const int32_t kind = DataKindOf(Arg_GetInt32(args, 0));
    if (kind < 0) {
        Error_Raise("Unsupported keyframe type");
        return;
    }
    auto key = std::make_shared<SeqKeyframe>();
    key->kind = kind;
    SeqObject_Value(&result, key);
}

void F_SequenceKeyframeDataNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "sequencekeyframedata_new() - requires a type parameter")) return;
    const int32_t kind = DataKindOf(Arg_GetInt32(args, 0));
    if (kind < 0) {
        Error_Raise("Unsupported keyframe type");
        return;
    }
    SeqObject_Value(&result, SeqKeyData_Create(kind));
}

void F_SequenceTrackNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "sequencetrack_new() - requires a type parameter")) return;
    const int32_t type = Arg_GetInt32(args, 0);
    if (!IsTrackType(type)) {
        Error_Raise("Unsupported track type");
        return;
    }
    // The constructor gives the track its id and, for the types that carry keyframes, an empty
    // store. A track of type 8 gets no store.
    SeqObject_Value(&result, std::make_shared<SeqTrack>(type));
}

void F_SequenceGetObjects(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 1, "sequence_get_objects() - wrong number of arguments")) return;
    const Sequence* s = Sequence_FromValue(&args[0]);
    // A value that names no sequence leaves the -1 in place, so a script receives a number instead
    // of an array.
    if (!s) return;
    std::vector<int32_t> objects;
    Sequence_CollectObjects(s, &objects);
    RValue_InitArray(&result);
    // Filled from the last index down, so that the first write already reaches the full length:
    // three objects are set at 2, 1 and 0. The order of the list is kept, and an empty list gives
    // an empty array.
    for (int32_t k = int32_t(objects.size()) - 1; k >= 0; --k) {
        RValue v = RValue_Ref(REFTAG_OBJECT, objects[size_t(k)]);
        RValue_ArraySet(&result, &v, nullptr, k);
    }
}

void F_SequenceInstanceOverrideObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Minus1(result);
    if (!Count(argc, 3, "sequence_instance_override_object() - wrong number of arguments")) return;
    CScriptObject* o = args[0].Kind() == VALUE_OBJECT ? args[0].obj : nullptr;
    // Covers a value that is no struct, a null struct and a struct of another kind at once, and
    // has to pass before the cast below.
    if (!o || o->m_kind != OBJKIND_SEQUENCEINSTANCE) {
        Error_Raise("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    auto* instance = static_cast<SequenceInstance*>(o);
    Sequence* s = Sequence_Get(instance->play.sequenceIndex);
    // An instance can outlast its sequence. There are then no tracks to rebuild, and the call ends
    // quietly with -1.
    if (!s) return;
    const int32_t object = Arg_GetRefIndexChecked(args, 1, REFTAG_OBJECT, ObjectType_Count());
    if (object < 0) return;
    const int32_t replacement = Arg_GetInt32(args, 2);
    SeqPathEntry top(s);
    SequenceInstance_CreateTrackInstances(instance, s->tracks, object, replacement, -1);
}

// The last number is the argument count and has to agree with the one the function gives to Count.
// The functions entered with 0 do not look at their arguments.
const BuiltinFunction kSequenceBuiltins[] = {
    {"animcurve_get", F_AnimCurveGet, 1},
    {"animcurve_get_channel", F_AnimCurveGetChannel, 2},
    {"animcurve_get_channel_index", F_AnimCurveGetChannelIndex, 2},
    {"animcurve_channel_evaluate", F_AnimCurveChannelEvaluate, 2},
    {"sequence_create", F_SequenceCreate, 0},
    {"sequence_destroy", F_SequenceDestroy, 1},
    {"sequence_get", F_SequenceGet, 1},
    {"sequence_exists", F_SequenceExists, 1},
    {"animcurve_create", F_AnimCurveCreate, 0},
    {"animcurve_destroy", F_AnimCurveDestroy, 1},
    {"animcurve_exists", F_AnimCurveExists, 1},
    {"animcurve_channel_new", F_AnimCurveChannelNew, 0},
    {"animcurve_point_new", F_AnimCurvePointNew, 0},
    {"sequence_keyframe_new", F_SequenceKeyframeNew, 1},
    {"sequence_keyframedata_new", F_SequenceKeyframeDataNew, 1},
    {"sequence_track_new", F_SequenceTrackNew, 1},
    {"sequence_get_objects", F_SequenceGetObjects, 1},
    {"sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3},
};

} // namespace

// The functions above sit in an unnamed namespace, so the table is the only way to them: a new
// built-in needs its row there.
void Sequences_InitFunctions() { Function_AddTable(kSequenceBuiltins); }
