// The state dump (packet kind 2): where every piece of the loaded game's
// code lives in this run's memory, by code index and name, so that the IDE
// can place breakpoints (bytecode address plus instruction offset) and name
// variables in later replies.
#include "Files/Debug/Debugger.h"
#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"
#include "Files/Layers/Structure/LayerStructure.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"

namespace {

// Builds the reply that tells the IDE where loaded code lies in memory, as a run of tagged
// sections in a fixed order. Most sections reserve a count word, write their records and patch the
// count afterwards, because entries without usable code are skipped. Records vary in length, so a
// reader has to follow the counts and the all-ones markers to stay in step. Two results outlive
// their section: the running number of instance names passes from the rooms to the UI layers, and
// the name section sets the slot bound that later variable replies depend on.
constexpr uint32_t kTagVersion = 0x5645525F;   // VER_
constexpr uint32_t kTagCode = 0x434F4445;      // CODE
constexpr uint32_t kTagObjects = 0x4F424A5F;   // OBJ_
constexpr uint32_t kTagScripts = 0x53435254;   // SCRT
constexpr uint32_t kTagNames = 0x46554E43;     // FUNC
constexpr uint32_t kTagRooms = 0x43434F44;     // CCOD
constexpr uint32_t kTagUiLayers = 0x55494343;  // UICC
constexpr uint32_t kTagTimelines = 0x544D4C4E; // TMLN
constexpr uint32_t kDumpVersion = 22;
constexpr int kEventTypes = 15;

void WriteCodeSection(DebugWriter& out)
{
    const size_t countAt = out.Position();
    out.U32(0);
    uint32_t n = 0;
    for (CCodeEntry* c = Code_ListHead(); c; c = c->next) {
        // Entries with a negative index are neither written nor counted, so the patched count can
        // be lower than the list's length.
        if (c->index < 0) continue;
        out.U32(uint32_t(c->index));
        out.Text(c->name);
        ++n;
    }
    out.Patch32(countAt, n);
    DebugConsole.Output("%d code buffers added (%d)\n", int(n), int(out.Position()));
}

void WriteObjectSection(DebugWriter& out)
{
    const size_t countAt = out.Position();
    out.U32(0);
    uint32_t n = 0;
    for (int i = 0; i < ObjectType_Count(); ++i) {
        const CObjectType* o = ObjectType_Find(i);
        if (!o) continue;
        ++n;
        out.U32(uint32_t(o->objectIndex));
        out.U32(o->flags);
        out.U32(uint32_t(o->spriteIndex));
        out.U32(uint32_t(o->maskIndex));
        out.U32(uint32_t(o->depth));
        out.U32(uint32_t(o->parentIndex));
        out.Text(o->name);
        // All 15 event lists are written for each object type, empty ones included, because the
        // type number itself is not sent: a list's place in the run gives it.
        for (int type = 0; type < kEventTypes; ++type) {
            const size_t eventsAt = out.Position();
            out.U32(0);
            uint32_t events = 0;
            for (int s = 0; o->events.slots && s < o->events.capacity; ++s) {
                const EventMapSlot& slot = o->events.slots[s];
                // Unused map slots have hash 0. The owner test drops events that belong to another
                // object type, so an event is not repeated under types that merely refer to it.
                if (!slot.hash || !slot.value || !slot.value->code || slot.value->owner != o->objectIndex) continue;
                // The key holds the event type in its upper 32 bits and the number sent below in
                // its lower 32: key 0x0000000300000002 is written in list 3 as 2.
                if (int(slot.key >> 32) != type) continue;
                const CCodeEntry* code = slot.value->code;
                out.U32(uint32_t(slot.key));
                out.U32(uint32_t(code->index));
                out.U64(Debug_CodeAddress(code));
                out.Text(code->name);
                ++events;
            }
            out.Patch32(eventsAt, events);
        }
    }
    out.Patch32(countAt, n);
}

void WriteScriptSection(DebugWriter& out)
{
    // This count needs no patch, since every index yields a record, even an unused one.
    out.U32(uint32_t(Script_Count()));
    for (int i = 0; i < Script_Count(); ++i) {
        const CScript* s = Script_Get(i);
        if (!s) {
            out.U32(0xFFFFFFFFu);
            out.Text("<unused>");
            continue;
        }
        // A script without a body sends the marker and its name but no addresses, so the first
        // word decides how the rest of the record is read.
        if (!s->code || !s->code->body) {
            out.U32(0xFFFFFFFFu);
            out.Text(s->name);
            continue;
        }
        // Clearing the top bit keeps a real index from ever equalling the 0xFFFFFFFF marker.
        out.U32(uint32_t(s->code->index) & 0x7FFFFFFFu);
        out.U64(Debug_CodeAddress(s->code));
        // The second address is the script's own entry within its buffer: data at 0x1000 with a
        // start of 0x40 sends 0x1000, then 0x1040.
        out.U64(Debug_CodeAddress(s->code) + uint64_t(s->code->start));
        out.Text(s->name);
    }
}

void WriteNameSection(DebugWriter& out)
{
    out.U32(uint32_t(g_FunctionCount));
    for (int i = 0; i < g_FunctionCount; ++i) out.Text(Function_Get(i)->name);
    const size_t countAt = out.Position();
    out.S32(0);
    int32_t n = 0;
    const NameArray& names = g_VarNames.table;
    for (int i = 0; i < names.length; ++i) {
        if (!names.names || !names.names[i]) continue;
        // Null names leave gaps, so each name travels with its variable id instead of relying on
        // position.
        out.S32(VARIABLE_USER_BASE + i);
        out.Text(names.names[i]);
        ++n;
    }
    out.Patch32(countAt, uint32_t(n));
    // The bound comes from the table's length, not from n, so ids whose names were null also fall
    // below it.
    Debugger_State().firstUnnamedSlot = VARIABLE_USER_BASE + names.length;
}

uint32_t WriteRoomSection(DebugWriter& out)
{
    uint32_t names = 0;
    out.U32(uint32_t(RoomTable_Length()));
    for (int r = 0; r < RoomTable_Length(); ++r) {
        const CRoom* room = RoomTable_Get(r);
        // A null room still sends a name, a marker and a zero count, which keeps later rooms at
        // their own index.
        if (!room) {
            out.Text("");
            out.U32(0xFFFFFFFFu);
            out.U32(0);
            continue;
        }
        out.Text(room->name);
        if (room->creationCode && room->creationCode->index != -1) {
            out.U32(uint32_t(room->creationCode->index));
            out.U64(Debug_CodeAddress(room->creationCode));
        } else {
            out.U32(0xFFFFFFFFu);
        }
        const size_t countAt = out.Position();
        out.U32(0);
        uint32_t n = 0;
        for (int i = 0; room->entries && i < room->entryCount; ++i) {
            const RoomInstanceEntry& e = room->entries[i];
            const CCodeEntry* code = e.creationCode >= 0 ? CodeTable_Get(e.creationCode) : nullptr;
            // Skipping happens before names++ below, so a skipped entry uses up no name number.
            if (e.id < 0 || !code || code->index == -1) continue;
            out.U32(uint32_t(code->index));
            out.U64(Debug_CodeAddress(code));
            // The number runs on across rooms: if the first room writes three instances, the next
            // room's first one takes number 3.
            out.Text(DebugFile_InstanceName(names++));
            out.U32(uint32_t(e.id));
            ++n;
        }
        out.Patch32(countAt, n);
    }
    return names;
}

void WriteTimelineSection(DebugWriter& out)
{
    out.U32(uint32_t(Timeline_Count()));
    for (int t = 0; t < Timeline_Count(); ++t) {
        const CTimeline* line = Timeline_Get(t);
        if (!line) {
            out.Text("Unused");
            out.U32(0);
            continue;
        }
        out.Text(Timeline_GetName(t));
        const size_t countAt = out.Position();
        out.U32(0);
        uint32_t n = 0;
        for (size_t m = 0; m < line->actions.size() && m < line->times.size(); ++m) {
            // This test has to precede the cast, as only a non-script action is read as a CEvent
            // pointer.
            if (CTimeline::IsScript(line->actions[m])) continue;
            const CEvent* event = reinterpret_cast<const CEvent*>(line->actions[m]);
            if (!event || !event->code) continue;
            out.U32(uint32_t(line->times[m]));
            out.U32(uint32_t(event->code->index));
            out.U64(Debug_CodeAddress(event->code));
            ++n;
        }
        out.Patch32(countAt, n);
    }
}

} // namespace

uint64_t Debug_CodeAddress(const CCodeEntry* code)
{
    // Zero stands for code that is null or has no body.
    return code && code->body ? uint64_t(reinterpret_cast<uintptr_t>(code->body->data)) : 0;
}

void Debugger_SendStateDump(DebugWriter& out)
{
    // The writer must be over the debugger state's reply buffer, because DebugReply_Send patches
    // the length through the writer but sends that buffer.
    DebugReply_Begin(out, 2);
    out.U32(kTagVersion);
    out.U32(kDumpVersion);
    out.U32(0);
    out.U32(kTagCode);
    WriteCodeSection(out);
    out.U32(kTagObjects);
    WriteObjectSection(out);
    out.U32(kTagScripts);
    WriteScriptSection(out);
    out.U32(kTagNames);
    WriteNameSection(out);
    out.U32(kTagRooms);
    const uint32_t names = WriteRoomSection(out);
    // The UI layers' instance elements with creation code, named on from
    // the rooms' instances.
    out.U32(kTagUiLayers);
    const size_t uiCountAt = out.Position();
    out.U32(0);
    // Without the hook the reserved count stays 0. With it, the records are appended to the same
    // packet first, and the returned count is then patched in.
    if (const LayerUIOps& ui = Layers_UIOps(); ui.writeDebugCreationCode)
        out.Patch32(uiCountAt, ui.writeDebugCreationCode(out.Packet(), names));
    out.U32(kTagTimelines);
    WriteTimelineSection(out);
    DebugReply_Send(out);
}
