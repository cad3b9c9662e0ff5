// The room built-ins: existence, name, the nested description, size,
// persistence, the eight views, and the room list's own operations. They
// change the room records of the room table, not the running room.
#include "Files/GameData/GameData.h"
#include "Files/GameData/RoomInfo.h"
#include "Files/Layers/Structure/LayerStructure.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"

namespace {

// Argument n as a room index, range-tested against the room table; the room
// record, or null for an empty slot (or a bad index once the error is past).
CRoom* RoomArg(const RValue* args, int n, int* index)
{
    *index = Arg_GetRefIndexChecked(args, n, REFTAG_ROOM, RoomTable_Length());
    // The index is handed back even when the record is null, so callers can use it for work on the
    // table itself.
    return RoomTable_Get(*index);
}

// The view of argument n (0..7) of a room, or null.
RoomView* ViewArg(CRoom* room, const RValue* args, int n)
{
    // Lets callers nest RoomArg directly inside this call: a missing room and a bad view number
    // both end as one null.
    if (!room) return nullptr;
    const int32_t v = Arg_GetInt32(args, n);
    return v >= 0 && v < 8 ? &room->views[v] : nullptr;
}

// Reads the index without the range test of RoomArg, since a room that does not exist is a normal
// question here and is answered with 0.
void F_RoomExists(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    r = RValue_Number(Room_Exists(Arg_GetRefIndex(args, 0, REFTAG_ROOM, true)) ? 1.0 : 0.0);
}

void F_RoomGetName(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    RValue_SetString(&r, Room_GetName(Arg_GetRefIndex(args, 0, REFTAG_ROOM, true)));
}

// The field is a compile-time member pointer, so one body serves both room_set_width and
// room_set_height; the registration table picks the field.
template <int32_t CRoom::*Field>
void F_RoomSetSize(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    int index;
    if (CRoom* room = RoomArg(args, 0, &index)) room->*Field = Arg_GetInt32(args, 1);
}

// The boolean counterpart, used for persistent and viewsEnabled.
template <bool CRoom::*Field>
void F_RoomSetFlag(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    int index;
    if (CRoom* room = RoomArg(args, 0, &index)) room->*Field = Arg_GetBool(args, 1);
}

void F_RoomSetViewport(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    int index;
    RoomView* v = ViewArg(RoomArg(args, 0, &index), args, 1);
    // Leaves before the remaining arguments are read, so a missing room or view changes nothing.
    if (!v) return;
    v->visible = Arg_GetBool(args, 2);
    v->portX = Arg_GetInt32(args, 3);
    v->portY = Arg_GetInt32(args, 4);
    v->portW = Arg_GetInt32(args, 5);
    v->portH = Arg_GetInt32(args, 6);
}

// Answers five numbers in either case, so a script can index the result without testing it first.
// Their order, visible, x, y, width, height, matches arguments 2 to 6 of the setter.
void F_RoomGetViewport(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    int index;
    const RoomView* v = ViewArg(RoomArg(args, 0, &index), args, 1);
    if (v) Array_CreateNumbers(&r, 5, v->visible ? 1.0 : 0.0, double(v->portX), double(v->portY), double(v->portW), double(v->portH));
    else Array_CreateNumbers(&r, 5, 0.0, 0.0, 0.0, 0.0, 0.0);
}

void F_RoomGetCamera(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    int index;
    const RoomView* v = ViewArg(RoomArg(args, 0, &index), args, 1);
    // -1 stands for a missing room or view; otherwise the stored camera number is passed on as it
    // is.
    r = RValue_Number(v ? v->camera : -1);
}

void F_RoomSetCamera(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    int index;
    if (RoomView* v = ViewArg(RoomArg(args, 0, &index), args, 1)) v->camera = Arg_GetInt32(args, 2);
}

void F_RoomAdd(RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_Ref(REFTAG_ROOM, Room_Add()); }

void F_RoomDuplicate(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    int index;
    // RoomArg runs before Room_Duplicate in this expression, so index is set by the time it is
    // used. A missing source makes the copy -1, and that is also what the script gets.
    const int copy = RoomArg(args, 0, &index) ? Room_Duplicate(index) : -1;
    const RoomCameraHooks* cameras = Room_CameraHooks();
    // Both the copy and the registered camera hooks have to exist; lacking either, the step is
    // skipped and the result is still returned.
    if (CRoom* room = RoomTable_Get(copy); room && cameras) cameras->outliveRoomEnd(room);
    r = RValue_Ref(REFTAG_ROOM, copy);
}

void F_RoomAssign(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    int destination, source;
    // Both arguments are fetched into variables before they are tested. Joined in one condition, a
    // missing destination would skip the second call and the source index would go unchecked.
    const bool haveDestination = RoomArg(args, 0, &destination) != nullptr;
    const bool haveSource = RoomArg(args, 1, &source) != nullptr;
    // A missing destination, a missing source and a refused copy raise the same error.
    if (!haveDestination || !haveSource || !Room_Assign(destination, source)) Error_Raise("Error assigning a room.");
}

void F_RoomInstanceAdd(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    int index;
    CRoom* room = RoomArg(args, 0, &index);
    // The position is read as floats and the object as an integer. A missing room gives an
    // instance reference holding -1, so the result has the same type either way.
    r = RValue_Ref(REFTAG_INSTANCE, room ? CRoom_AddInstanceEntry(room, Arg_GetFloat(args, 1), Arg_GetFloat(args, 2),
                                                                  Arg_GetInt32(args, 3))
                                         : -1);
}

void F_RoomInstanceClear(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    int index;
    if (CRoom* room = RoomArg(args, 0, &index)) CRoom_ClearInstanceEntries(room);
}

// Shared by both spellings of the background colour setter: answers 0 and
// changes nothing.
void F_RoomSetBackgroundColour(RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_Number(0); }

// ---- room_get_info -----------------------------------------------------------

// The function index of a code-table slot: 100000 + slot, -1 outside the table.
double CodeFunctionIndex(int32_t slot)
{
    // With a table of 3 slots, slot 2 gives 100002 while 3 and -1 both give -1.
    return slot >= 0 && slot < CodeTable_Count() ? double(FUNCTION_INDEX_SCRIPT + slot) : -1.0;
}

// The code-table slot holding a code entry, -1 for none.
int32_t CodeSlotOf(const CCodeEntry* code)
{
    // The room keeps its creation code as a pointer, so the slot has to be searched for by
    // comparing addresses. Instance entries store the slot itself and do not need this.
    if (code)
        for (int32_t s = 0, n = CodeTable_Count(); s < n; ++s)
            if (CodeTable_Get(s) == code) return s;
    return -1;
}

// Optional flag argument n: missing or undefined gives the default.
bool FlagArg(const RValue* args, int argc, int n, bool fallback)
{
    // The count is tested first because args[n] may not exist. Treating undefined as missing lets
    // a script skip one flag and still set a later one.
    if (n >= argc || (args[n].kind & VALUE_KIND_MASK) == VALUE_UNDEFINED) return fallback;
    return Arg_GetBool(args, n);
}

void DescribeRoom(CScriptObject* info, const CRoom* room)
{
    info->SetMemberReal("width", room->width);
    info->SetMemberReal("height", room->height);
    info->SetMemberBool("persistent", room->persistent);
    info->SetMemberReal("creationCode", CodeFunctionIndex(CodeSlotOf(room->creationCode)));
    info->SetMemberBool("physicsWorld", room->hasPhysicsWorld);
    info->SetMemberReal("physicsGravityX", room->gravityX);
    info->SetMemberReal("physicsGravityY", room->gravityY);
    info->SetMemberReal("physicsPixToMeters", room->pixelsToMetres);
    info->SetMemberBool("enableViews", room->viewsEnabled);
    info->SetMemberBool("clearViewportBackground", room->clearDisplay);
}

// Collects one struct per view and stores the list once at the end. If a struct cannot be made,
// the views gathered so far are still stored.
void DescribeViews(CScriptObject* info, const CRoom* room)
{
    RoomInfoList views;
    for (const RoomView& v : room->views) {
        CScriptObject* s = Struct_New();
        if (!s) break;
        s->SetMemberBool("visible", v.visible);
        s->SetMemberReal("xview", v.viewX);
        s->SetMemberReal("yview", v.viewY);
        s->SetMemberReal("wview", v.viewW);
        s->SetMemberReal("hview", v.viewH);
        s->SetMemberReal("xport", v.portX);
        s->SetMemberReal("yport", v.portY);
        s->SetMemberReal("wport", v.portW);
        s->SetMemberReal("hport", v.portH);
        s->SetMemberReal("hborder", v.borderH);
        s->SetMemberReal("vborder", v.borderV);
        s->SetMemberReal("hspeed", v.speedH);
        s->SetMemberReal("vspeed", v.speedV);
        // Object indices lie below 100000, instance ids above.
        const uint64_t tag = v.object < FUNCTION_INDEX_SCRIPT ? uint64_t(REFTAG_OBJECT) : uint64_t(REFTAG_INSTANCE);
        // The reference type goes in the upper 32 bits and the index in the lower. The cast to
        // uint32_t matters for -1: sign-extended to 64 bits it would overwrite the type, while as
        // 0xFFFFFFFF it stays in its half.
        const RValue object = RValue_Int64(int64_t(tag << 32 | uint32_t(v.object)));
        s->SetMember("object", &object, 0);
        s->SetMemberReal("cameraID", v.camera);
        views.Push(RoomInfo_StructValue(s));
    }
    views.Store(info, "views");
}

void DescribeInstances(CScriptObject* info, const CRoom* room)
{
    RoomInfoList list;
    // The array is tested as well as the count, so a room without one stores an empty list.
    for (int32_t i = 0; room->entries && i < room->entryCount; ++i) {
        const RoomInstanceEntry& e = room->entries[i];
        CScriptObject* s = Struct_New();
        if (!s) break;
        s->SetMemberReal("x", e.x);
        s->SetMemberReal("y", e.y);
        // An entry whose object is gone reads "<undefined>".
        s->SetMemberString("object_index", ObjectType_GetName(e.objectIndex));
        // Already a code-table slot, so it needs only the conversion; -1 for no code stays -1.
        s->SetMemberReal("creation_code", CodeFunctionIndex(e.creationCode));
        s->SetMemberReal("pre_creation_code", CodeFunctionIndex(e.preCreateCode));
        s->SetMemberReal("xscale", e.scaleX);
        s->SetMemberReal("yscale", e.scaleY);
        s->SetMemberReal("image_speed", e.imageSpeed);
        s->SetMemberReal("image_index", e.imageIndex);
        s->SetMemberReal("colour", e.colour);
        s->SetMemberReal("angle", e.angle);
        const RValue id = RValue_Ref(REFTAG_INSTANCE, e.id);
        // Stored as an instance reference, not a plain number, hence SetMember with a ready value.
        s->SetMember("id", &id, 0);
        list.Push(RoomInfo_StructValue(s));
    }
    list.Store(info, "instances");
}

// The result starts as undefined and stays so for a missing room or when no struct can be made.
// Once the struct is in the result, each section adds its own members to it.
void F_RoomGetInfo(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    r = RValue_Undefined();
    int index;
    const CRoom* room = RoomArg(args, 0, &index);
    // With only the room given, everything nested is described and the template is used, since
    // live is the one flag that defaults to false.
    const bool views = FlagArg(args, argc, 1, true), instances = FlagArg(args, argc, 2, true),
               layers = FlagArg(args, argc, 3, true), elements = FlagArg(args, argc, 4, true),
               tiles = FlagArg(args, argc, 5, true), live = FlagArg(args, argc, 6, false);
    if (!room) return;
    if (live) {
        // A live request prefers the current room, then another running record of that index. With
        // neither, the template found by RoomArg is described after all.
        if (index == Room_CurrentIndex && Room_Current) room = Room_Current;
        else if (const CRoom* running = RunningRoom_Get(index)) room = running;
    }
    CScriptObject* info = Struct_New();
    if (!info) return;
    r = RoomInfo_StructValue(info);
    DescribeRoom(info, room);
    if (views) DescribeViews(info, room);
    // The element and tile flags matter only inside this call, so they have no effect when layers
    // is off.
    if (layers) Layers_DescribeRoom(room, elements, tiles, info);
    if (instances) DescribeInstances(info, room);
}
} // namespace

void Rooms_InitFunctions()
{
    // Static, so the table outlives this call. room_get_info is listed with 1 although it reads up
    // to six more arguments, which is why FlagArg tests the argument count. Both spellings of
    // colour share one handler.
    static const BuiltinFunction kBuiltins[] = {
        {"room_exists", F_RoomExists, 1},
        {"room_get_name", F_RoomGetName, 1},
        {"room_get_info", F_RoomGetInfo, 1},
        {"room_set_width", F_RoomSetSize<&CRoom::width>, 2},
        {"room_set_height", F_RoomSetSize<&CRoom::height>, 2},
        {"room_set_persistent", F_RoomSetFlag<&CRoom::persistent>, 2},
        {"room_set_background_color", F_RoomSetBackgroundColour, 3},
        {"room_set_background_colour", F_RoomSetBackgroundColour, 3},
        {"room_set_viewport", F_RoomSetViewport, 7},
        {"room_get_viewport", F_RoomGetViewport, 2},
        {"room_set_view_enabled", F_RoomSetFlag<&CRoom::viewsEnabled>, 2},
        {"room_add", F_RoomAdd, 0},
        {"room_duplicate", F_RoomDuplicate, 1},
        {"room_assign", F_RoomAssign, 2},
        {"room_instance_add", F_RoomInstanceAdd, 4},
        {"room_instance_clear", F_RoomInstanceClear, 1},
        {"room_get_camera", F_RoomGetCamera, 2},
        {"room_set_camera", F_RoomSetCamera, 3},
    };
    Function_AddTable(kBuiltins);
}
