// The packets of the debugger link: each whole packet from the IDE is read
// with every count, length and text checked against the bytes present, and
// acted on; replies are built in the link's reply buffer and sent whole.
#include "Files/Debug/Debugger.h"
#include "Files/Host/Host.h"
#include "Files/Network/Network.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"

#include <cstdio>

void DebugReply_Begin(DebugWriter& w, uint32_t kind)
{
    w.U32(kDebugPacketMagic);
    w.U32(0);
    w.U32(kind);
}

void DebugReply_Send(DebugWriter& w)
{
    DebuggerState& d = Debugger_State();
    const size_t n = w.Position();
    w.Patch32(4, uint32_t(n));
    if (d.sink) d.sink(d.reply.data(), n);
}

namespace {

constexpr uint32_t kFlexPanelCommand = 22;

void SetBreakpoints(DebugReader& in)
{
    DebuggerState& d = Debugger_State();
    d.breakpointsReceived = true;
    const uint32_t count = in.Count("breakpoint count", 16);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t address = in.U64("breakpoint address");
        const uint32_t enable = in.U32("breakpoint enable");
        const uint32_t n = in.U32("condition length");
        const uint8_t* condition = in.Bytes(n, "condition");
        BreakpointEntry* same = nullptr;
        BreakpointEntry* free = nullptr;
        for (BreakpointEntry& e : d.breakpoints) {
            if (e.address == address && !same) same = &e;
            if (e.address == kBreakpointFree && !free) free = &e;
        }
        if (!enable) {
            if (same) *same = BreakpointEntry();
            continue;
        }
        // A second packet for the same place keeps the first condition;
        // with every entry used the breakpoint is dropped.
        if (same || !free) continue;
        // Only the start of an instruction of loaded code can hold a break.
        if (!VM_BreakArm(address)) {
            ReleaseConsole.Output("Debugger: breakpoint at 0x%llx refused: no instruction of loaded code starts there\n",
                                  static_cast<unsigned long long>(address));
            continue;
        }
        free->address = address;
        free->condition.assign(condition, condition + n);
    }
    Breakpoints_Write();
}

// Kind 19: a list of commands in one reply. An unknown command ends the
// list (what follows it cannot be read): its number is answered, the
// count patched to the commands written.
void CommandList(DebugReader& in, DebugWriter& out)
{
    const uint32_t count = in.Count("command count", 4);
    const size_t countAt = out.Position();
    out.U32(count);
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t command = in.S32("command number");
        out.U32(uint32_t(command));
        if (!Debug_ReadCommand(command, in, out)) {
            DebugConsole.Output("Debug_ReadCommand: unknown command %d\n", command);
            out.Patch32(countAt, i + 1);
            return;
        }
    }
}

void Dispatch(uint32_t kind, const uint8_t* data, size_t size)
{
    DebuggerState& d = Debugger_State();
    DebugReader in(data + 16, size - 16);
    d.reply.clear();
    DebugWriter out(&d.reply);
    switch (kind) {
    case 3:
        d.stepMode = -1;
        VM_SetStepChecking(false);
        Debugger_SetPaused(true);
        return;
    case 4:
        Debugger_SetPaused(false);
        return;
    case 6:
        Debugger_BeginStep(in.S32("step mode"));
        return;
    case 9:
        SetBreakpoints(in);
        return;
    case 14:
        d.restartPending = true;
        VM_BreakDisarmAll();
        Room_SetPending(ROOM_PENDING_RESTART);
        Debugger_QueueMessage(2, "Game restarted");
        if (d.paused) Debugger_SetPaused(false);
        return;
    case 19:
        DebugReply_Begin(out, 19);
        CommandList(in, out);
        DebugReply_Send(out);
        return;
    case 20:
        d.quitRequested = true;
        ReleaseConsole.Output("Got Debugger quit command\n");
        return;
    case 2:
        Debugger_SendStateDump(out);
        return;
    case 21:
        Debugger_SendDebugData(out);
        return;
    default:
        break;
    }
    // The other kinds are inspection commands, each answered in a packet of
    // its own kind; the flex-panel command comes only inside a list.
    DebugReply_Begin(out, kind);
    if (kind == kFlexPanelCommand || !Debug_ReadCommand(int32_t(kind), in, out)) {
        ReleaseConsole.Output("ProcessDebugPacket called with unknown command %d\n", int(kind));
        return;
    }
    DebugReply_Send(out);
}

} // namespace

bool ProcessDebugPacket(const uint8_t* data, size_t size)
{
    int32_t kind = -1;
    try {
        if (size < 16) DebugReader::Fail("only " + std::to_string(size) + " bytes, fewer than the 16 of a header");
        DebugReader head(data, size);
        const uint32_t magic = head.U32("magic");
        const uint32_t word = head.U32("second word");
        const int32_t length = head.S32("length");
        kind = int32_t(head.U32("kind"));
        char why[96];
        if (magic != kDebugPacketMagic) {
            std::snprintf(why, sizeof why, "bad magic 0x%08x", magic);
            DebugReader::Fail(why);
        }
        if (word != kDebugPacketWord) {
            std::snprintf(why, sizeof why, "second word %u is not %u", word, kDebugPacketWord);
            DebugReader::Fail(why);
        }
        if (length < 16 || size_t(length) != size) {
            std::snprintf(why, sizeof why, "length %d does not match the %zu bytes present", length, size);
            DebugReader::Fail(why);
        }
        // Script errors raised while a reply is written (a bounding box
        // that cannot be computed) are not the game's: suppressed.
        ErrorSuppression quiet(true);
        Dispatch(uint32_t(kind), data, size);
        return true;
    } catch (const DebugMalformed& bad) {
        ReleaseConsole.Output("Debugger: malformed packet (kind %d): %s - link closed\n", int(kind), bad.why.c_str());
        return false;
    }
}
