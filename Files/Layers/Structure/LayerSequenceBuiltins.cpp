// The sequence element built-ins: creating and destroying sequence elements
// in the target room, their transform, and the head, direction, speed and
// pause state of the instance that plays each one. Instances and sequences
// belong to the sequence module, reached through the operations it
// registers; without them no element has an instance and no sequence is
// found.
#include "Files/Layers/Structure/LayerBuiltinsCommon.h"
#include "Files/Script/Script.h"
#include <cmath>

namespace {

// Override bits a script's change sets: the sequence's next evaluation
// applies the element's transform (or the new head) even when paused.
constexpr uint64_t kOverridePosition = 0x4000;
constexpr uint64_t kOverrideAngle = 0x100;
// One bit covers both scale axes, as kOverridePosition covers x and y, so a change to either axis
// marks the pair.
constexpr uint64_t kOverrideScale = 0x8000;
// Bit 48: the literal needs its suffix and overrideFlags must stay 64 bits wide, since a 32-bit
// field would lose this flag.
constexpr uint64_t kOverrideHead = 0x1000000000000ull;

// The table is fetched anew at each use, because the sequence module registers it at its start and
// clears it at its shutdown. Any slot may be null, so callers test the slot before they call
// through it.
const LayerSequenceOps& Ops() { return Layers_SequenceOps(); }

CLayerSequenceElement* SequenceElementArg(const RValue* args)
{
    return LayerElementArg<CLayerSequenceElement>(args, LAYER_ELEMENT_SEQUENCE);
}

// The play state of the element's instance; null when the element has none.
SequencePlayState* InstanceOf(const CLayerSequenceElement* e)
{
    // Null covers four cases: no element, an id still at its default of -1, no state operation
    // registered, or an id that names no live instance. A non-null result therefore also proves
    // that e is set, and callers use e->sequenceInstanceId after it without testing again.
    return e && e->sequenceInstanceId >= 0 && Ops().state ? Ops().state(e->sequenceInstanceId) : nullptr;
}

// The element the first argument names, with the instance playing it.
SequencePlayState* InstanceArg(const RValue* args) { return InstanceOf(SequenceElementArg(args)); }

// Callers read the length only after a true result, as their variable starts uninitialised.
bool SequenceLength(int32_t sequenceIndex, float* length)
{
    return Ops().length && Ops().length(sequenceIndex, length);
}

// The transform setters warn when no sequence element is named.
template <typename Apply>
void SetTransform(RValue& result, int argc, const RValue* args, const char* name, uint64_t flag, Apply apply)
{
    // Stays -1 on success too: the setters report nothing back to the script.
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 2, name)) return;
    CLayerSequenceElement* e = SequenceElementArg(args);
    // Only the element is required here, not an instance: the transform is kept in the element's
    // record, so it can be set while nothing plays it.
    if (!e) {
        Error_Warn("%s() - invalid sequence element specified", name);
        return;
    }
    apply(e, Arg_GetFloat(args, 1));
    // The bit is added to those already waiting: setting x and then the angle leaves 0x4000 |
    // 0x100 = 0x4100, and both changes are applied.
    e->overrideFlags |= flag;
}

LAYER_BUILTIN(F_LayerSequenceCreate)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 4, "layer_sequence_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg_ForCreate(room, args, "layer_sequence_create() - could not find specified layer in current room");
    if (!layer) return;
    // With no sequence module registered the index is -1, which ends in the same error as an
    // unknown sequence.
    const int32_t sequence = Ops().fromValue ? Ops().fromValue(&args[3]) : -1;
    if (sequence < 0) {
        Error_Raise("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    // Taken from the pool only after the layer and the sequence are both known, so no early return
    // leaves a pooled element without an owner. The cast holds because the kind asked for is the
    // sequence kind.
    auto* e = static_cast<CLayerSequenceElement*>(ElementPool_Take(LAYER_ELEMENT_SEQUENCE));
    e->x = float(Arg_GetReal(args, 1));
    e->y = float(Arg_GetReal(args, 2));
    // The position and the index are filled in before the element is handed to
    // LayerElement_Create, so whatever happens while it joins the layer sees the finished values.
    e->sequenceIndex = sequence;
    result = RValue_Number(LayerElement_Create(room, layer, e));
}

// The instance's destroy event runs first; in the current room only a
// sequence element is queued, in another room the id goes at once whatever
// it names.
LAYER_BUILTIN(F_LayerSequenceDestroy)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, "layer_sequence_destroy")) return;
    // The id is kept, not just the pointer, because the element has to be found again after its
    // event has run.
    const int32_t id = Arg_GetInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayerElement* found = Layers_FindElement(room, id, nullptr);
    // The whole kind is compared, not Kind(). An element with the pending-removal bit reads
    // 0x10008 instead of 8, so destroying it a second time neither runs its event again nor queues
    // it twice.
    if (found && found->kind == LAYER_ELEMENT_SEQUENCE) {
        auto* e = static_cast<CLayerSequenceElement*>(found);
        // Event 1 is destroy. It can run scripts, so e must not be used after this call.
        if (InstanceOf(e) && Ops().runEvent) Ops().runEvent(e->sequenceInstanceId, 1);
        // The event may have removed or queued the element itself.
        found = Layers_FindElement(room, id, nullptr);
        // In the current room the element stays linked until the deferred step between frame
        // phases, so scripts can destroy elements while the layers are in use.
        if (room == Room_Current && found && found->kind == LAYER_ELEMENT_SEQUENCE) Layer_QueueRemoval(found);
    }
    // The third argument also drops a dynamic layer that this removal leaves empty.
    if (room != Room_Current) Layers_RemoveElement(room, id, true, false);
}

LAYER_BUILTIN(F_LayerSequenceExists)
{
    result = RValue_Number(0);
    if (!LayerArgs_Count(argc, 2, "layer_sequence_exists")) return;
    CLayer* l = LayerArg(Layer_GetTargetRoom(), args, 0);
    // An undefined element argument answers 0 here, before any conversion to a number is tried.
    if (!l || args[1].Kind() == VALUE_UNDEFINED) return;
    const int32_t id = Arg_GetInt32(args, 1);
    // Only the named layer's own list is walked, so an element that lives on another layer of the
    // room gives 0.
    for (const CLayerElement* e = l->head; e; e = e->next)
        if (e->id == id) {
            // The unmasked kind is compared, so an element marked for removal already counts as
            // gone, although it is still in the list.
            result = RValue_Number(e->kind == LAYER_ELEMENT_SEQUENCE ? 1 : 0);
            return;
        }
}

LAYER_BUILTIN(F_LayerSequenceX)
{
    SetTransform(result, argc, args, "layer_sequence_x", kOverridePosition, [](CLayerSequenceElement* e, float v) { e->x = v; });
}
LAYER_BUILTIN(F_LayerSequenceY)
{
    SetTransform(result, argc, args, "layer_sequence_y", kOverridePosition, [](CLayerSequenceElement* e, float v) { e->y = v; });
}
LAYER_BUILTIN(F_LayerSequenceAngle)
{
    SetTransform(result, argc, args, "layer_sequence_angle", kOverrideAngle, [](CLayerSequenceElement* e, float v) { e->angle = v; });
}
LAYER_BUILTIN(F_LayerSequenceXScale)
{
    SetTransform(result, argc, args, "layer_sequence_xscale", kOverrideScale, [](CLayerSequenceElement* e, float v) { e->xScale = v; });
}
LAYER_BUILTIN(F_LayerSequenceYScale)
{
    SetTransform(result, argc, args, "layer_sequence_yscale", kOverrideScale, [](CLayerSequenceElement* e, float v) { e->yScale = v; });
}

// The head moves within 0..length; both it and the previous head take the
// new place, so the jump collects no message events.
LAYER_BUILTIN(F_LayerSequenceHeadPos)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 2, "layer_sequence_headpos")) return;
    CLayerSequenceElement* e = SequenceElementArg(args);
    SequencePlayState* s = InstanceOf(e);
    // The head belongs to the instance, so without one there is nothing to set, and unlike the
    // transform setters this returns without a warning.
    if (!s) return;
    float p = Arg_GetFloat(args, 1);
    // Written as a negated test so that NaN becomes 0 along with negative values.
    if (!(p > 0)) p = 0;
    float length;
    // With a length of 60, a request for 75 becomes 60, while 30.5 stays as it is. When the length
    // is not known only the lower bound applies.
    if (SequenceLength(s->sequenceIndex, &length) && !(length > p)) p = length;
    // Both positions must already match to skip the write. With the head at 10 and the previous
    // head at 9, a request for 10 still moves the previous head, which drops the messages between
    // them.
    if (s->headPosition == p && s->previousHeadPosition == p) return;
    s->headPosition = s->previousHeadPosition = p;
    // The position is in the instance's state but the flag is on the element, which is what makes
    // a paused sequence show the new head.
    e->overrideFlags |= kOverrideHead;
}

LAYER_BUILTIN(F_LayerSequenceHeadDir)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 2, "layer_sequence_headdir")) return;
    SequencePlayState* s = InstanceArg(args);
    if (!s) return;
    const float d = Arg_GetFloat(args, 1);
    // Only the sign counts, which keeps the direction at 1 or -1: 2.5 gives 1, -0.2 gives -1, and
    // 0 or NaN leaves it unchanged.
    if (d > 0) s->headDirection = 1;
    else if (d < 0) s->headDirection = -1;
}

LAYER_BUILTIN(F_LayerSequencePause)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, "layer_sequence_pause")) return;
    CLayerSequenceElement* e = SequenceElementArg(args);
    // The state is looked up only to prove that the instance is live. The paused flag is not
    // written here but left to the operation.
    if (InstanceOf(e) && Ops().pause) Ops().pause(e->sequenceInstanceId);
}

// Resumes; a finished instance is rewound to the end it plays from.
LAYER_BUILTIN(F_LayerSequencePlay)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, "layer_sequence_play")) return;
    CLayerSequenceElement* e = SequenceElementArg(args);
    if (!InstanceOf(e)) return;
    if (Ops().play) Ops().play(e->sequenceInstanceId);
    // The play operation may have run scripts: the instance is looked up again.
    SequencePlayState* s = InstanceOf(e);
    // An instance that has not finished resumes from where its head stands.
    if (!s || !s->finished) return;
    float length;
    if (s->headDirection < 0) {
        // Playing backwards with a length of 60 restarts at 59, and forwards at 0. Both heads move
        // together so that the rewind collects no message events. Without a known length the head
        // stays put.
        if (SequenceLength(s->sequenceIndex, &length)) s->headPosition = s->previousHeadPosition = length - 1;
    } else {
        s->headPosition = s->previousHeadPosition = 0;
    }
    s->finished = false;
}

LAYER_BUILTIN(F_LayerSequenceSpeedScale)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 2, "layer_sequence_speedscale")) return;
    // Written to the playing instance, not to the element's own speedScale field, and stored as
    // given, zero and negative values included.
    if (SequencePlayState* s = InstanceArg(args)) s->speedScale = Arg_GetFloat(args, 1);
}

// The value argument is an expression that must use the name e, and it is evaluated only once an
// element is found. No instance is needed.
#define SEQUENCE_ELEMENT_GET(handler, name, value)                                     \
    LAYER_BUILTIN(handler)                                                             \
    {                                                                                  \
        result = RValue_Number(-1);                                                    \
        if (!LayerArgs_Count(argc, 1, name)) return;                                   \
        if (const CLayerSequenceElement* e = SequenceElementArg(args)) result = RValue_Number(value); \
    }
// These read the element's stored fields, so a script sees what a setter wrote at once, before the
// sequence is next evaluated.
SEQUENCE_ELEMENT_GET(F_LayerSequenceGetX, "layer_sequence_get_x", e->x)
SEQUENCE_ELEMENT_GET(F_LayerSequenceGetY, "layer_sequence_get_y", e->y)
SEQUENCE_ELEMENT_GET(F_LayerSequenceGetAngle, "layer_sequence_get_angle", e->angle)
SEQUENCE_ELEMENT_GET(F_LayerSequenceGetXScale, "layer_sequence_get_xscale", e->xScale)
SEQUENCE_ELEMENT_GET(F_LayerSequenceGetYScale, "layer_sequence_get_yscale", e->yScale)

#define SEQUENCE_INSTANCE_GET(handler, name, value)                                     \
    LAYER_BUILTIN(handler)                                                              \
    {                                                                                   \
        result = RValue_Number(-1);                                                     \
        if (!LayerArgs_Count(argc, 1, name)) return;                                    \
        if (const SequencePlayState* s = InstanceArg(args)) result = RValue_Number(value); \
    }
SEQUENCE_INSTANCE_GET(F_LayerSequenceGetHeadPos, "layer_sequence_get_headpos", s->headPosition)
SEQUENCE_INSTANCE_GET(F_LayerSequenceIsPaused, "layer_sequence_is_paused", s->paused ? 1 : 0)
SEQUENCE_INSTANCE_GET(F_LayerSequenceIsFinished, "layer_sequence_is_finished", s->finished ? 1 : 0)
SEQUENCE_INSTANCE_GET(F_LayerSequenceGetSpeedScale, "layer_sequence_get_speedscale", s->speedScale)

// The direction defaults to forwards, even when the count is wrong.
LAYER_BUILTIN(F_LayerSequenceGetHeadDir)
{
    // The fallback cannot be -1 as elsewhere, since that would read as playing backwards.
    result = RValue_Number(1);
    if (!LayerArgs_Count(argc, 1, "layer_sequence_get_headdir")) return;
    if (const SequencePlayState* s = InstanceArg(args)) result = RValue_Number(s->headDirection);
}

LAYER_BUILTIN(F_LayerSequenceGetSequence)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, "layer_sequence_get_sequence")) return;
    const SequencePlayState* s = InstanceArg(args);
    RValue v;
    // The operation fills a separate value, so a failure leaves the result at -1. The index comes
    // from the playing instance, not from the element.
    if (s && Ops().sequenceValue && Ops().sequenceValue(s->sequenceIndex, &v)) result = v;
}

LAYER_BUILTIN(F_LayerSequenceGetInstance)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, "layer_sequence_get_instance")) return;
    const CLayerSequenceElement* e = SequenceElementArg(args);
    RValue v;
    if (InstanceOf(e) && Ops().instanceValue && Ops().instanceValue(e->sequenceInstanceId, &v)) result = v;
}

LAYER_BUILTIN(F_LayerSequenceGetLength)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, "layer_sequence_get_length")) return;
    const SequencePlayState* s = InstanceArg(args);
    float length;
    // The length is that of the sequence the instance plays, so an element without an instance
    // gives -1 even when it names a sequence.
    if (s && SequenceLength(s->sequenceIndex, &length)) result = RValue_Number(length);
}

// True when a sequence element of the room plays the sequence; elements
// queued for removal still count until they go.
LAYER_BUILTIN(F_SequenceInstanceExists)
{
    result = RValue_Bool(false);
    if (!LayerArgs_Count(argc, 1, "sequence_instance_exists")) return;
    const int32_t sequence = Arg_GetInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    // The room's layer state is read directly, not through Layers_OfRoom, which would create it
    // just to answer a question.
    if (!room || !room->layers) return;
    for (int32_t id : room->layers->sequenceElements) {
        const CLayerElement* e = Layers_FindElement(room, id, nullptr);
        // Kind() masks off the pending-removal bit, so 0x10008 still compares as 8. The index
        // compared is the element's own, so an element with no live instance counts too.
        if (e && e->Kind() == LAYER_ELEMENT_SEQUENCE && static_cast<const CLayerSequenceElement*>(e)->sequenceIndex == sequence) {
            result = RValue_Bool(true);
            return;
        }
    }
}

} // namespace

// The handlers are local to this source file, so scripts reach them only through this table: a new
// one needs a row here.
void LayerSequence_InitFunctions()
{
    // The last number in each row is the argument count, and the handler checks the same count
    // itself through LayerArgs_Count, so the two must change together.
    static const BuiltinFunction rows[] = {
        {"layer_sequence_create", F_LayerSequenceCreate, 4},
        {"layer_sequence_destroy", F_LayerSequenceDestroy, 1},
        {"layer_sequence_exists", F_LayerSequenceExists, 2},
        {"layer_sequence_x", F_LayerSequenceX, 2},
        {"layer_sequence_y", F_LayerSequenceY, 2},
        {"layer_sequence_angle", F_LayerSequenceAngle, 2},
        {"layer_sequence_xscale", F_LayerSequenceXScale, 2},
        {"layer_sequence_yscale", F_LayerSequenceYScale, 2},
        {"layer_sequence_headpos", F_LayerSequenceHeadPos, 2},
        {"layer_sequence_headdir", F_LayerSequenceHeadDir, 2},
        {"layer_sequence_pause", F_LayerSequencePause, 1},
        {"layer_sequence_play", F_LayerSequencePlay, 1},
        {"layer_sequence_speedscale", F_LayerSequenceSpeedScale, 2},
        {"layer_sequence_get_x", F_LayerSequenceGetX, 1},
        {"layer_sequence_get_y", F_LayerSequenceGetY, 1},
        {"layer_sequence_get_angle", F_LayerSequenceGetAngle, 1},
        {"layer_sequence_get_xscale", F_LayerSequenceGetXScale, 1},
        {"layer_sequence_get_yscale", F_LayerSequenceGetYScale, 1},
        {"layer_sequence_get_headpos", F_LayerSequenceGetHeadPos, 1},
        {"layer_sequence_get_headdir", F_LayerSequenceGetHeadDir, 1},
        {"layer_sequence_get_sequence", F_LayerSequenceGetSequence, 1},
        {"layer_sequence_get_instance", F_LayerSequenceGetInstance, 1},
        {"layer_sequence_is_paused", F_LayerSequenceIsPaused, 1},
        {"layer_sequence_is_finished", F_LayerSequenceIsFinished, 1},
        {"layer_sequence_get_speedscale", F_LayerSequenceGetSpeedScale, 1},
        {"layer_sequence_get_length", F_LayerSequenceGetLength, 1},
        {"sequence_instance_exists", F_SequenceInstanceExists, 1},
    };
    Function_AddTable(rows);
}
