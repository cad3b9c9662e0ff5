// The IDE's inspection commands: each reads its request from the packet
// (every count checked against the bytes present) and appends its answer
// to the reply.
#include "Files/Debug/Debugger.h"
#include "Files/Host/Host.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"

#include <algorithm>

namespace {

constexpr int64_t kLinkReceiveBuffer = 65536;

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
    int64_t used = 0, freePooled = 0, peak = 0;
    MemoryManager_GetStats(&used, &freePooled, &peak);
    // The link's own buffers are left out of the figure, which stays
    // within 0 .. 0xFFFFFFFF instead of wrapping.
    const int64_t inUse = used - kLinkReceiveBuffer - int64_t(d.reply.capacity());
    out.U32(uint32_t(std::clamp<int64_t>(inUse, 0, 0xFFFFFFFFll)));
    out.U64(uint64_t(std::max<int64_t>(freePooled, 0)));
    out.U16(uint16_t(d.messages.size()));
    for (const DebugMessage& m : d.messages) {
        out.U16(uint16_t(m.kind));
        out.Text(m.text.c_str());
    }
    d.messages.clear();
    out.Text("");
    d.pacingOff = (flags & 2) != 0;
    // The profile block: nothing profiled.
    out.S32(0);
}

} // namespace

bool Debug_ReadCommand(int32_t command, DebugReader& in, DebugWriter& out)
{
    switch (command) {
    case 1:
        WriteStatus(in, out);
        return true;
    case 7:
        Debug_ReadInstances(in, out);
        return true;
    case 8:
        Debug_ReadStructs(in, out);
        return true;
    case 12:
        Debug_ReadArrays(in, out);
        return true;
    case 13:
        Debug_ReadDataStructures(in, out);
        return true;
    case 17:
        Debug_SetDsValue(in, out);
        return true;
    case 15:
        out.U32(uint32_t(Debugger_State().pickedInstance));
        return true;
    default:
        return false;
    }
}
