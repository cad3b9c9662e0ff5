// The IDE's inspection commands: each reads its request from the packet
// (every count checked against the bytes present) and appends its answer
// to the reply.
#include "Files/Debug/Debugger.h"
#include "Files/Debug/Profiler.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"

#include <algorithm>

namespace {

// Command 1: the status the IDE polls.
void WriteStatus(DebugReader& in, DebugWriter& out)
{
    DebuggerState& d = Debugger_State();
    const uint32_t echo = in.U32("echo word");
    const int32_t flags = in.S32("status flags");
    out.U32(d.paused ? 1 : 0);
    out.U32(echo);
    out.U32(uint32_t(d.samples.size()));
    for (float f : d.samples) out.F32(f);
    d.samples.clear();
    out.S32(BuiltinHost_Fps());
    Debug_WriteMemory(out);
    out.U16(uint16_t(d.messages.size()));
    for (const DebugMessage& m : d.messages) {
        out.U16(uint16_t(m.kind));
        out.Text(m.text.c_str());
    }
    d.messages.clear();
    out.Text("");
    d.pacingOff = (flags & 2) != 0;
    Profiler_SetEnabled((flags & 1) != 0);
    Profiler_SendToDebugger(out);
}

// Command 16: a page of 1,024 bytes of each buffer asked for (the last
// page for one past the end).
void ReadBuffers(DebugReader& in, DebugWriter& out)
{
    const uint32_t count = in.Count("buffer count", 8);
    out.U32(count);
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t index = in.S32("buffer index");
        const uint32_t page = in.U32("buffer page");
        out.U32(uint32_t(index));
        CBuffer* b = Buffer_Get(index);
        if (!b) {
            out.U32(0xFFFFFFFFu);
            continue;
        }
        const uint64_t size = uint64_t(std::max(b->Size(), 0));
        uint64_t offset = uint64_t(page) * 1024;
        if (offset >= size) offset = size ? ((size - 1) / 1024) * 1024 : 0;
        const uint64_t bytes = std::min<uint64_t>(size - offset, 1024);
        out.U32(uint32_t(size));
        out.U32(uint32_t(b->Type()));
        out.U32(uint32_t(b->Alignment()));
        out.U32(uint32_t(b->Position()));
        out.U32(uint32_t(offset));
        out.U32(uint32_t(bytes));
        out.Bytes(b->Data() + offset, size_t(bytes));
    }
}

// Command 15: the instance the IDE picked.
void WritePicked(DebugReader&, DebugWriter& out) { out.U32(uint32_t(Debugger_State().pickedInstance)); }

struct Command {
    int32_t number;
    void (*run)(DebugReader& in, DebugWriter& out);
};

const Command kCommands[] = {
    {1, WriteStatus},
    {7, Debug_ReadInstances},
    {8, Debug_ReadStructs},
    {10, Debug_ReadWatches},
    {11, Debug_WriteState},
    {12, Debug_ReadArrays},
    {13, Debug_ReadDataStructures},
    {15, WritePicked},
    {16, ReadBuffers},
    {17, Debug_SetDsValue},
};

} // namespace

bool Debug_ReadCommand(int32_t command, DebugReader& in, DebugWriter& out)
{
    for (const Command& c : kCommands) {
        if (c.number != command) continue;
        c.run(in, out);
        return true;
    }
    return false;
}
