// ROOM: the room templates; registration of the world's chunk readers and
// the preparation that hands the world the room order and game-end scripts.
#include "Files/GameData/WorldChunks.h"
#include "Files/GameData/Backgrounds.h"
#include "Files/GameData/GameFileInternal.h"
#include "Files/Layers/Structure/LayerStructure.h"
#include "Files/GameData/Timelines.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"
#include "Files/Host/Host.h"
#include <algorithm>
#include <vector>
#include <cmath>
#include <cstring>


namespace {

// A list {u32 count, u32 offsets...} at a file offset (0: an empty list).
bool ListAt(uint32_t offset, uint32_t* count, const uint8_t** items)
{
    *count = 0;
    *items = nullptr;
    // No list counts as success with zero items, so callers' loops simply do not run.
    if (offset == 0) return true;
    if (!GameFile_InImage(offset, 4)) return false;
    *count = Rd32(g_GameFile.image + offset);
    // The product is 64-bit because a count of 0x40000000 would come to 0 bytes in 32 bits and
    // pass. On failure count may already hold the bad number, so callers must not use it.
    if (!GameFile_InImage(uint64_t(offset) + 4, 4ull * *count)) return false;
    *items = g_GameFile.image + offset + 4;
    return true;
}

// A code index of the file as a code-table slot (-1 for none).
bool CodeSlot(int32_t codeIndex, int32_t* slot)
{
    *slot = -1;
    if (codeIndex == -1) return true;
    // A file without code still loads: its indices are accepted and left at -1 instead of failing
    // the room.
    if (!g_GameFile.codePresent) return true;
    // The negative test comes first, as the cast would turn -2 into a huge number. What is
    // returned afterwards is the table's slot, which need not equal the file's index.
    if (codeIndex < 0 || uint32_t(codeIndex) >= g_GameFile.codeCount) return false;
    *slot = CodeTable_Add(codeIndex);
    return true;
}

// Fills the room from its fixed fields, then follows the stored offsets to views, instances,
// creation order and layers. The room is already in the table by now, so a failure returns at once
// and leaves it there partly filled.
bool RoomChunk_ReadEntry(const ChunkView& c, CRoom* room, uint32_t off, int index)
{
    const uint64_t at = off;
    const int version = g_GameHeader.bytecodeVersion;
    // The last fixed field read below is the four bytes at 92, so this one test covers the fixed
    // part; whatever an offset leads to is tested separately.
    if (!GameFile_InImage(at, 100)) return GameFile_Fail(c.tag, at, "room %d: entry runs past the end of the file", index);
    const uint8_t* e = g_GameFile.image + off;
    CRoom_Reset(room);
    // Has to follow the reset. It points into the file image, which WorldChunks_CheckReferences
    // reads again, so the image must still be loaded then.
    room->entry = e;
    const char* name = GameFile_String(Rd32(e));
    if (Rd32(e) && !name) return GameFile_Fail(c.tag, at, "room %d: name lies outside the file", index);
    const char* caption = GameFile_String(Rd32(e + 4));
    if (Rd32(e + 4) && !caption) return GameFile_Fail(c.tag, at + 4, "room %d: caption lies outside the file", index);
    // The room gets its own copy, terminator included. If memory runs out the caption stays null
    // and loading goes on.
    if (caption) {
        size_t n = std::strlen(caption);
        room->caption = static_cast<char*>(MemMgr_Alloc(n + 1));
        if (room->caption) std::memcpy(room->caption, caption, n + 1);
    }
    room->width = RdS32(e + 8);
    room->height = RdS32(e + 12);
    room->speed = RdS32(e + 16);
    room->persistent = RdS32(e + 20) != 0;
    const int32_t code = RdS32(e + 32);
    if (g_GameFile.codePresent && code != -1) {
        int32_t slot;
        if (!CodeSlot(code, &slot)) return GameFile_Fail(c.tag, at + 32, "room %d: creation code %d names no code", index, code);
        room->creationCode = CodeTable_Get(slot);
        // Keeps the file's own code index beside the pointer, which was looked up through the
        // slot.
        room->creationCodeIndex = code;
    }
    const uint16_t flags = Rd16(e + 36);
    room->viewsEnabled = flags & 1;
    room->flag1 = flags & 2;
    // This bit is inverted: set, it turns clearing off. Flags of 5 mean views enabled and no
    // clearing; flags of 0 mean no views and clearing.
    room->clearDisplay = !(flags & 4);
    room->formatVersion = int16_t(Rd16(e + 38));
    if (version > 5) {
        room->hasPhysicsWorld = RdS32(e + 60) != 0;
        const float gx = RdF32(e + 80), gy = RdF32(e + 84);
        // Out-of-range floats would make the conversion undefined.
        auto trunc = [](float f) { return std::isfinite(f) && std::fabs(f) < 2.0e9f ? int32_t(f) : 0; };
        // Gravity is kept in whole numbers: 9.8 becomes 9, -9.8 becomes -9, and NaN or 3e9 becomes
        // 0. The physics world below is given these same truncated values.
        room->gravityX = trunc(gx);
        room->gravityY = trunc(gy);
        room->pixelsToMetres = RdF32(e + 88);
        // A scale that is not a positive number would divide by zero in
        // every conversion: such a room has no world.
        if (room->hasPhysicsWorld && !(std::isfinite(room->pixelsToMetres) && room->pixelsToMetres > 0)) {
            ReleaseConsole.Output("Room %s: the physics pixel to metre scale must be a positive number; the room has no physics world\n",
                                  name ? name : "<undefined>");
        } else if (room->hasPhysicsWorld) {
            room->physicsWorld = PhysicsWorld_Construct(room->pixelsToMetres, int(g_GameHeader.gameSpeed));
            PhysicsWorld_SetGravity(room->physicsWorld, float(room->gravityX), float(room->gravityY));
        }
    }
    uint32_t n;
    const uint8_t* items;
    if (!ListAt(Rd32(e + 40), &n, &items)) return GameFile_Fail(c.tag, at + 40, "room %d: background list lies outside the file", index);
    // Only an empty list is accepted here, as for the tiles further down; one with items fails the
    // load.
    if (n) return GameFile_Fail(c.tag, at + 40, "room %d: Background found", index);
    if (!ListAt(Rd32(e + 44), &n, &items)) return GameFile_Fail(c.tag, at + 44, "room %d: view list lies outside the file", index);
    // Views past the eighth are ignored, as the room holds eight. With fewer in the file, the
    // others keep what CRoom_Reset gave them.
    for (uint32_t v = 0; v < n && v < 8; ++v) {
        const uint32_t vo = Rd32(items + 4ull * v);
        if (!GameFile_InImage(vo, 56)) return GameFile_Fail(c.tag, at + 44, "room %d: view %u lies outside the file", index, v);
        const uint8_t* p = g_GameFile.image + vo;
        RoomView& view = room->views[v];
        view.visible = RdS32(p) != 0;
        view.viewX = float(RdS32(p + 4));
        view.viewY = float(RdS32(p + 8));
        view.viewW = float(RdS32(p + 12));
        view.viewH = float(RdS32(p + 16));
        view.portX = RdS32(p + 20);
        view.portY = RdS32(p + 24);
        view.portW = RdS32(p + 28);
        view.portH = RdS32(p + 32);
        view.borderH = RdS32(p + 36);
        view.borderV = RdS32(p + 40);
        view.speedH = RdS32(p + 44);
        view.speedV = RdS32(p + 48);
        view.object = RdS32(p + 52);
        view.angle = 0;
    }
    if (!ListAt(Rd32(e + 48), &n, &items)) return GameFile_Fail(c.tag, at + 48, "room %d: instance list lies outside the file", index);
    // A list that is present but has no items counts as absent.
    room->entriesPresent = Rd32(e + 48) != 0 && n > 0;
    if (n) {
        room->entries = static_cast<RoomInstanceEntry*>(MemMgr_Alloc(uint64_t(n) * sizeof(RoomInstanceEntry)));
        if (!room->entries) return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t io = Rd32(items + 4ull * i);
            // Reports where the bad offset is stored, not where it points: with the list at 1000,
            // instance 2 gives 1000 + 4 + 8 = 1012.
            if (!GameFile_InImage(io, 48)) return GameFile_Fail(c.tag, uint64_t(Rd32(e + 48)) + 4 + 4ull * i, "room %d: instance %u lies outside the file", index, i);
            const uint8_t* p = g_GameFile.image + io;
            RoomInstanceEntry& r = room->entries[i];
            r.x = RdS32(p);
            r.y = RdS32(p + 4);
            r.objectIndex = RdS32(p + 8);
            r.id = RdS32(p + 12);
            r.scaleX = RdF32(p + 20);
            r.scaleY = RdF32(p + 24);
            r.imageSpeed = RdF32(p + 28);
            r.imageIndex = RdS32(p + 32);
            r.colour = Rd32(p + 36);
            r.angle = RdF32(p + 40);
            // Stores a code-table slot, or -1 for none, so later users need no further translation
            // from the file's numbering.
            if (!CodeSlot(RdS32(p + 16), &r.creationCode))
                return GameFile_Fail(c.tag, io + 16, "room %d: instance %u creation code %d names no code", index, i, RdS32(p + 16));
            if (!CodeSlot(RdS32(p + 44), &r.preCreateCode))
                return GameFile_Fail(c.tag, io + 44, "room %d: instance %u pre-create code %d names no code", index, i, RdS32(p + 44));
            // Raised only once the entry is complete. A failure midway thus leaves a count that
            // covers filled entries alone, and loops over the array never reach unread ones.
            room->entryCount = int32_t(i + 1);
        }
    }
    if (!ListAt(Rd32(e + 52), &n, &items)) return GameFile_Fail(c.tag, at + 52, "room %d: tile list lies outside the file", index);
    if (n) return GameFile_Fail(c.tag, at + 52, "room %d: Room tiles found", index);
    // Older formats and a zero offset leave the creation order as the reset made it.
    if (room->formatVersion >= 4 && Rd32(e + 56)) {
        const uint32_t oo = Rd32(e + 56);
        if (!GameFile_InImage(oo, 4)) return GameFile_Fail(c.tag, at + 56, "room %d: creation order lies outside the file", index);
        const int32_t count = RdS32(g_GameFile.image + oo);
        // The sign is tested before the cast, since -1 as an unsigned 64-bit number would make the
        // size calculation wrap.
        if (count < 0 || !GameFile_InImage(uint64_t(oo) + 4, 4ull * uint64_t(count)))
            return GameFile_Fail(c.tag, oo, "room %d: creation order of %d ids does not fit in the file", index, count);
        for (int32_t i = 0; i < count; ++i)
            Room_AppendCreationOrder(room, RdS32(g_GameFile.image + oo + 4 + 4ull * uint64_t(i)), count);
    }
    // Layers (format 2 and later) belong to the layer structure, which
    // builds them from the entry's layer list.
    if (room->formatVersion >= 2) {
        // The entry's layer field is the default place to blame; Layers_BuildRoom receives the
        // address and can name a more exact one. Its message goes through %s, so percent signs in
        // it are not read as formats.
        uint64_t failAt = at + 92;
        char message[256] = "";
        if (!Layers_BuildRoom(room, Rd32(e + 92), &failAt, message, sizeof message))
            return GameFile_Fail(c.tag, failAt, "room %d: %s", index, message);
    }
    return true;
}

} // namespace

void Rooms_Reset() { RoomTable_Free(); }


bool Rooms_LoadChunk(const uint8_t* body, uint32_t length, uint8_t*, size_t)
{
    ChunkView c{"ROOM", body, length};
    if (!c.has(0, 4)) return GameFile_Fail(c.tag, c.fileOffset(), "body too short for its count");
    const uint32_t count = Rd32(body);
    if (!c.has(4, 4ull * count))
        return GameFile_Fail(c.tag, c.fileOffset(), "count %u does not fit in a body of %u bytes", count, length);
    // Sizes the table first, so each room can be put at its file index.
    RoomTable_SetLength(int(count));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = Rd32(body + 4 + 4ull * i);
        if (!off) {
            // A zero offset still takes its slot, because rooms are referred to by index and later
            // ones must not move up.
            RoomTable_Set(int(i), nullptr, nullptr);
            continue;
        }
        CRoom* room = CRoom_New();
        // The name is needed before RoomChunk_ReadEntry has tested the entry, so the four bytes
        // holding its offset are tested here. A bad offset gives no name now and is reported by
        // that call.
        const uint8_t* e = GameFile_InImage(off, 4) ? g_GameFile.image + off : nullptr;
        // Entered in the table before it is read, so a room whose entry turns out bad is still
        // reachable through the table.
        RoomTable_Set(int(i), room, e ? GameFile_String(Rd32(e)) : nullptr);
        if (!RoomChunk_ReadEntry(c, room, off, int(i))) return false;
    }
    return true;
}

// Has to run after both the room and the object chunks are loaded, and before the room order is
// used. It stops at the first bad reference and reports its place in the file.
bool WorldChunks_CheckReferences()
{
    // The game starts in the first room of the order and moves along it; an
    // entry that names no room would leave it running with no room at all.
    for (uint32_t i = 0; i < g_GameHeader.roomOrderCount; ++i) {
        const int32_t r = g_GameHeader.roomOrder[i];
        if (r < 0 || r >= RoomTable_Length() || !RoomTable_Get(r))
            return GameFile_Fail("GEN8", Header_RoomOrderAt() + 4ull * i,
                                 "room order entry %u names room %d, which does not exist", i, r);
    }
    // An instance placed in a room is created from its object type when the
    // room starts. The chunks may come in any order, so this waits for both.
    for (int r = 0; r < RoomTable_Length(); ++r) {
        const CRoom* room = RoomTable_Get(r);
        // A room without a file entry has no offset to report, so it is passed over along with
        // empty slots.
        if (!room || !room->entry) continue;
        for (int32_t i = 0; i < room->entryCount; ++i) {
            const int32_t object = room->entries[i].objectIndex;
            if (Objects_Declared(object)) continue;
            // The entry's own offset; the list was checked when it was read.
            const uint32_t list = Rd32(static_cast<const uint8_t*>(room->entry) + 48);
            // Finds the instance again through the room's list: with the list at 500, instance 3
            // has its offset stored at 500 + 4 + 12 = 516. The 8 added below is where
            // RoomChunk_ReadEntry reads the object index.
            const uint32_t at = Rd32(g_GameFile.image + list + 4 + 4ull * uint32_t(i));
            return GameFile_Fail("ROOM", uint64_t(at) + 8, "room %d: instance %u places object %d, which does not exist", r,
                                 unsigned(i), object);
        }
    }
    return true;
}

// Needs the header and code count loaded. The valid game-end scripts keep their file order, and
// are passed as the file's code indices, not as code-table slots.
void WorldChunks_Prepare()
{
    Room_SetOrder(g_GameHeader.roomOrder, int(g_GameHeader.roomOrderCount));
    std::vector<int32_t> ends;
    if (g_GameFile.twenList && g_GameFile.twenCount != 0xFFFFFFFFu)
        for (uint32_t i = 0; i < g_GameFile.twenCount; ++i) {
            const int32_t code = RdS32(g_GameFile.twenList + 4ull * i);
            // An index that names no code record is dropped (logged) rather than run.
            if (code >= 0 && uint32_t(code) < g_GameFile.codeCount) ends.push_back(code);
            else ReleaseConsole.Output("Error: TWEN entry %u names no code (%d)\n", i, code);
        }
    // Called even when nothing was collected, with a count of 0.
    Room_SetGameEndScripts(ends.data(), int(ends.size()));
}

void WorldChunks_StartIdCounter()
{
    // Ids handed out at run time start above every id the file places, even
    // when the header's last id lags behind its rooms.
    int32_t last = g_GameHeader.lastInstanceId;
    // Needs the rooms loaded first. With a header value of 100005 and placed ids 100002 and
    // 100010, the counter is given 100010; without the scan, a later instance could receive an id
    // already in a room.
    for (int r = 0; r < RoomTable_Length(); ++r)
        if (const CRoom* room = RoomTable_Get(r))
            for (int32_t i = 0; i < room->entryCount; ++i) last = std::max(last, room->entries[i].id);
    Instance_SetIdCounter(last);
}
