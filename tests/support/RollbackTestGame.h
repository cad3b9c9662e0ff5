// The rooms of the rollback test games: the game's objects as the test gives
// them (the first is the controller), the room "r_game" holding one
// controller instance (id 100005) on its "Instances" layer, and when asked an
// empty second room "r_second" with an "Instances" layer of its own, so that
// a room change has a layer to make the players on. The game's paths, when
// given, are written too.
#pragma once
#include "tests/support/GameWriter.h"
#include "tests/support/GameWriterRooms.h"
#include <string>
#include <utility>
#include <vector>

// An object of the game: its name, whether it is managed, its events.
inline WriterObject RollbackTestGame_Object(const std::string& name, bool managed, std::vector<WriterEvent> events)
{
    WriterObject o;
    o.name = name;
    o.managed = managed;
    o.events = std::move(events);
    return o;
}

inline void RollbackTestGame_WriteWorld(CGameWriter& writer, std::vector<WriterObject> objects, int roomSpeed,
                                        bool secondRoom = false, std::vector<WriterPath> paths = {})
{
    CWorldWriter world;
    world.objects = std::move(objects);
    world.paths = std::move(paths);
    WriterRoom room;
    room.name = "r_game";
    room.speed = roomSpeed;
    room.instances = {WriterInstance{}};
    room.instances[0].object = 0;
    room.instances[0].id = 100005;
    WriterLayer layer = WriterLayer_Make("Instances", 1, 2, 0);
    layer.instances = {100005};
    room.layers = {layer};
    world.rooms = {room};
    writer.header.roomOrder = {0};
    if (secondRoom) {
        WriterRoom second;
        second.name = "r_second";
        second.speed = roomSpeed;
        second.layers = {WriterLayer_Make("Instances", 2, 2, 0)};
        world.rooms.push_back(second);
        writer.header.roomOrder.push_back(1);
    }
    writer.header.lastInstanceId = 100100;
    world.WriteTo(writer);
}
