// The part of the room record that instance code needs: the active and
// inactive instance lists (linked through each instance's room links, new
// entries at the head) and the current room. Rooms proper build on this.
#pragma once

class CInstance;

struct CRoom {
    CInstance* activeFirst;
    CInstance* activeLast;
    int        activeCount;
    CInstance* inactiveFirst;
    CInstance* inactiveLast;
    int        inactiveCount;
};

extern CRoom* Room_Current;

void Room_LinkActive(CRoom* room, CInstance* instance);
void Room_LinkInactive(CRoom* room, CInstance* instance);
// Unlinks from whichever list the inactive-list flag names.
void Room_Unlink(CRoom* room, CInstance* instance);
// Consumes the activation-change set: each instance moves to the list its
// deactivated flag asks for, and the inactive-list flag follows.
void Room_ApplyActivation();

// A new instance of an object in the room, without events: the id is the
// next from the counter, it joins the id map, the room's active list and its
// object's lists. Creation with events belongs to the room code.
CInstance* Room_AddNewInstance(CRoom* room, float x, float y, int objectIndex);
// Unlinks a destroyed instance from the room, its object and the id map, and
// deletes it.
void Room_DeleteInstance(CRoom* room, CInstance* instance);
