// The room built-ins and the one registration table of every instance
// built-in, in its fixed order. Runs of built-ins whose handlers belong to
// another module (the game control of the host, motion planning) are left
// out while that module has not handed them over.
#include "Files/World/InstanceBuiltinsCommon.h"
#include "Files/World/Room.h"
#include "Files/Script/Script.h"
#include <iterator>

// ---- Room built-ins --------------------------------------------------------------

namespace {
// A room argument checked against the room table.
int RoomArg(const RValue* args)
{
    // Checks the first script argument against the current length of the room table. The callers
    // below treat a negative return as no room and skip their work, so a check that let a bad
    // index through would reach the room functions directly.
    return Arg_GetRefIndexChecked(args, 0, REFTAG_ROOM, RoomTable_Length());
}
} // namespace

// Undefined is the answer on both paths, so a script can't tell from the result whether the room
// change was accepted.
INSTANCE_BUILTIN(F_RoomGoto)
{
    (void)self; (void)other; (void)argc;
    result = RValue_Undefined();
    const int room = RoomArg(args);
    // Zero is a valid room, hence the test for >= 0 and not for non-zero.
    if (room >= 0) Room_Goto(room);
}

INSTANCE_BUILTIN(F_RoomGotoPrevious)
{
    (void)self; (void)other; (void)argc; (void)args;
    result = RValue_Undefined();
    Room_GotoPrevious();
}

INSTANCE_BUILTIN(F_RoomGotoNext)
{
    (void)self; (void)other; (void)argc; (void)args;
    result = RValue_Undefined();
    Room_GotoNext();
}

INSTANCE_BUILTIN(F_RoomPrevious)
{
    (void)self; (void)other; (void)argc;
    const int room = RoomArg(args);
    // The step -1 asks for the neighbour before this room. A refused argument skips the look-up,
    // and the result is still a room reference, holding -1, so the script gets the same type in
    // both cases.
    result = RValue_Ref(REFTAG_ROOM, room >= 0 ? Room_OrderNeighbour(room, -1) : -1);
}

INSTANCE_BUILTIN(F_RoomNext)
{
    (void)self; (void)other; (void)argc;
    const int room = RoomArg(args);
    // Same as F_RoomPrevious but with the step 1.
    result = RValue_Ref(REFTAG_ROOM, room >= 0 ? Room_OrderNeighbour(room, 1) : -1);
}

INSTANCE_BUILTIN(F_RoomRestart)
{
    (void)self; (void)other; (void)argc; (void)args;
    result = RValue_Undefined();
    // A restart is a plain change to the room that is already current. The index doesn't come from
    // the script, so it doesn't pass through RoomArg.
    Room_Goto(Room_CurrentIndex);
}

// ---- Registration -------------------------------------------------------------------

namespace {
// Value-initialised, so every handler is null until the host sets them, and rows built from it are
// then skipped at registration.
GameControlHandlers s_gameControl{};
// Borrowed, not copied: the rows must stay alive until Instance_InitFunctions has read them.
const BuiltinFunction* s_planning;
int s_planningCount;
}

// Has an effect only when called before Instance_InitFunctions, which reads the rows once.
void InstanceBuiltins_SetMotionPlanning(const BuiltinFunction* rows, int count)
{
    s_planning = rows;
    // Null rows force the count to 0 whatever the caller passed, for example null with 5 stores 0,
    // so the registration loop never indexes a null pointer.
    s_planningCount = rows ? count : 0;
}

// Copies the whole table, so the caller's struct may go away afterwards. Null empties every
// handler again. Like the planning rows, it must be set before Instance_InitFunctions runs.
void InstanceBuiltins_SetGameControl(const GameControlHandlers* handlers)
{
    s_gameControl = handlers ? *handlers : GameControlHandlers{};
}

// Registers in three runs: movement, motion planning, then the rest. The order of the rows is the
// order of the Function_Add calls, so a new built-in's place in a table matters.
void Instance_InitFunctions()
{
    const GameControlHandlers& g = s_gameControl;
    // A row with a null handler is passed over without a placeholder, and the next row present is
    // registered straight after the previous one.
    auto add = [](const BuiltinFunction* rows, int count) {
        for (int i = 0; i < count; ++i)
            if (rows[i].handler) Function_Add(rows[i].name, rows[i].handler, rows[i].argc);
    };
    // The table ends at path_end because the planning rows, known only at run time, go between it
    // and collision_point.
    const BuiltinFunction movement[] = {
        {"move_random", F_MoveRandom, 2},
        {"place_free", F_PlaceFree, 2},
        {"place_empty", F_PlaceEmpty, 2},
        {"place_meeting", F_PlaceMeeting, 3},
        {"place_snapped", F_PlaceSnapped, 2},
        {"move_snap", F_MoveSnap, 2},
        {"move_towards_point", F_MoveTowardsPoint, 3},
        {"move_contact_solid", F_MoveContactSolid, 2},
        {"move_contact_all", F_MoveContactAll, 2},
        {"move_outside_solid", F_MoveOutsideSolid, 2},
        {"move_outside_all", F_MoveOutsideAll, 2},
        {"move_and_collide", F_MoveAndCollide, 5},
        {"move_bounce_solid", F_MoveBounceSolid, 1},
        {"move_bounce_all", F_MoveBounceAll, 1},
        {"move_wrap", F_MoveWrap, 3},
        {"motion_set", F_MotionSet, 2},
        {"motion_add", F_MotionAdd, 2},
        {"distance_to_point", F_DistanceToPoint, 2},
        {"distance_to_object", F_DistanceToObject, 1},
        {"path_start", F_PathStart, 4},
        {"path_end", F_PathEnd, 0},
    };
    add(movement, int(std::size(movement)));
    // With no planning module the count is 0 and this adds nothing.
    add(s_planning, s_planningCount);
    // The game control handlers are copied from g as this array is built. If the host set only
    // gameEnd and sleep, room_restart is followed by game_end, sleep and then point_in_rectangle;
    // the other eight control rows are left out.
    const BuiltinFunction rest[] = {
        {"collision_point", F_CollisionPoint, 5},
        {"collision_point_list", F_CollisionPointList, 7},
        {"collision_rectangle", F_CollisionRectangle, 7},
        {"collision_rectangle_list", F_CollisionRectangleList, 9},
        {"collision_circle", F_CollisionCircle, 6},
        {"collision_circle_list", F_CollisionCircleList, 8},
        {"collision_ellipse", F_CollisionEllipse, 7},
        {"collision_ellipse_list", F_CollisionEllipseList, 9},
        {"collision_line", F_CollisionLine, 7},
        {"collision_line_list", F_CollisionLineList, 9},
        {"instance_find", F_InstanceFind, 2},
        {"instance_exists", F_InstanceExists, 1},
        {"instance_number", F_InstanceNumber, 1},
        {"instance_position", F_InstancePosition, 3},
        {"instance_position_list", F_InstancePositionList, 4},
        {"instance_nearest", F_InstanceNearest, 3},
        {"instance_furthest", F_InstanceFurthest, 3},
        {"instance_place", F_InstancePlace, 3},
        {"instance_place_list", F_InstancePlaceList, 5},
        {"instance_create_depth", F_InstanceCreateDepth, 4},
        {"instance_create_layer", F_InstanceCreateLayer, 4},
        {"instance_copy", F_InstanceCopy, 1},
        {"instance_change", F_InstanceChange, 2},
        {"instance_destroy", F_InstanceDestroy, -1},
        {"position_empty", F_PositionEmpty, 2},
        {"position_meeting", F_PositionMeeting, 3},
        {"position_destroy", F_PositionDestroy, 2},
        {"position_change", F_PositionChange, 4},
        {"instance_id_get", F_InstanceIdGet, 1},
        {"instance_deactivate_all", F_InstanceDeactivateAll, 1},
        {"instance_deactivate_object", F_InstanceDeactivateObject, 1},
        {"instance_deactivate_region", F_InstanceDeactivateRegion, 6},
        {"instance_activate_all", F_InstanceActivateAll, 0},
        {"instance_activate_object", F_InstanceActivateObject, 1},
        {"instance_activate_region", F_InstanceActivateRegion, 5},
        {"room_goto", F_RoomGoto, 1},
        {"room_goto_previous", F_RoomGotoPrevious, 0},
        {"room_goto_next", F_RoomGotoNext, 0},
        {"room_previous", F_RoomPrevious, 1},
        {"room_next", F_RoomNext, 1},
        {"room_restart", F_RoomRestart, 0},
        {"game_end", g.gameEnd, -1},
        {"game_restart", g.gameRestart, 0},
        {"game_load", g.gameLoad, 1},
        {"game_save", g.gameSave, 1},
        {"game_save_buffer", g.gameSaveBuffer, 1},
        {"game_load_buffer", g.gameLoadBuffer, 1},
        {"game_change", g.gameChange, 2},
        {"sleep", g.sleep, 1},
        {"scheduler_resolution_set", g.schedulerResolutionSet, 1},
        {"scheduler_resolution_get", g.schedulerResolutionGet, 0},
        {"point_in_rectangle", F_PointInRectangle, 6},
        {"point_in_triangle", F_PointInTriangle, 8},
        {"point_in_circle", F_PointInCircle, 5},
        {"rectangle_in_rectangle", F_RectangleInRectangle, 8},
        {"rectangle_in_triangle", F_RectangleInTriangle, 10},
        {"rectangle_in_circle", F_RectangleInCircle, 7},
    };
    // The count comes from the array itself, so adding or removing a row needs no other change
    // here.
    add(rest, int(std::size(rest)));
}
