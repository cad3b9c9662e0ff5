// The runtime's end of the IDE's link: the server on the debug port, the
// pings to a configured IDE address, the service pass each frame, the pause
// and the start-up wait for the IDE's first breakpoint packet.
#include "Files/Debug/DebugTools.h"
#include "Files/Debug/Debugger.h"
#include "Files/Debug/Profiler.h"
#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"
#include "Files/Input/Input.h"
#include "Files/Network/Network.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include "Platform/OS/OS.h"

#include <cstring>

namespace {

DebuggerState s_debugger;

constexpr int kServerAttempts = 5;
constexpr int64_t kPingInterval = 500000;
constexpr int64_t kServiceInterval = 500000;
constexpr size_t kSampleLimit = 128;
// The poll thread's pause between two polls.
constexpr int64_t kPollThreadPeriod = 16000;

void SendToClient(const uint8_t* data, size_t size) { DebugLinkServer_Send(data, size); }

bool IsLoopback(const std::string& address)
{
    return address.empty() || address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0 ||
           address.rfind("::ffff:127.", 0) == 0;
}

void OnMessage(const uint8_t* data, int size)
{
    if (ProcessDebugPacket(data, size_t(size))) return;
    DebugLinkServer_DropClient();
    Debugger_OnDisconnect();
}

void OnConnected()
{
    DebuggerState& d = s_debugger;
    if (d.pingSlot >= 0) {
        ReleaseConsole.Output("DebuggerDestroyIPSocket %d\n", d.pingSlot);
        DebugLinkServer_ClosePing(d.pingSlot);
        d.pingSlot = -1;
    }
    d.pingEnabled = false;
    d.connected = true;
    ReleaseConsole.Output("Debugger connected\n");
}

const DebugLinkServerOps kServerOps = {OnMessage, OnConnected, Debugger_OnDisconnect};

bool DbgServer()
{
    DebuggerState& d = s_debugger;
    const bool everywhere = !IsLoopback(d.ideAddress);
    for (int attempt = 0; attempt < kServerAttempts; ++attempt) {
        ReleaseConsole.Output("Creating Debugger server port:%d\n", d.port);
        if (DebugLinkServer_Open(d.port, everywhere, &kServerOps)) {
            if (everywhere) ReleaseConsole.Output("Debugger listening on all interfaces for %s\n", d.ideAddress.c_str());
            ReleaseConsole.Output("[DbgServer]%d\n", d.port);
            return true;
        }
        if (attempt + 1 < kServerAttempts) ++d.port;
    }
    return false;
}

void DestroyLink()
{
    DebuggerState& d = s_debugger;
    VM_BreakDisarmAll();
    Debugger_InstallVMHooks(false);
    DebugLinkServer_Close();
    if (d.pingSlot >= 0) DebugLinkServer_ClosePing(d.pingSlot);
    d = DebuggerState();
}

void Ping(int64_t now)
{
    DebuggerState& d = s_debugger;
    if (!d.pingEnabled || now - d.lastPing <= kPingInterval) return;
    d.lastPing = now;
    ReleaseConsole.Output("PingIP %s Port:%d\n", d.ideAddress.c_str(), d.idePort);
    const int sent = DebugLinkServer_Ping(d.pingSlot, d.ideAddress.c_str(), d.idePort);
    DebugConsole.Output("---sent= %d\n", sent);
}

// A frame-rate sample: the rate the frames since the last pass would give.
void Sample(int64_t now)
{
    DebuggerState& d = s_debugger;
    if (d.lastSample > 0 && now > d.lastSample && d.samples.size() < kSampleLimit)
        d.samples.push_back(float(1000000.0 / double(now - d.lastSample)));
    d.lastSample = now;
}

void Debugger_Service()
{
    DebuggerState& d = s_debugger;
    if (!d.exists) return;
    const int64_t now = Timing_Now();
    d.lastService = now;
    DebugLinkServer_Poll();
    if (d.startupWait && !d.paused) d.startupWait = false;
    Ping(now);
    if (d.paused) Debugger_PickInstance();
    else Sample(now);
    if (!d.connected && d.quitRequested) {
        ReleaseConsole.Output("Killing debug server\n");
        DestroyLink();
    }
}

bool Debugger_Paused() { return s_debugger.exists && s_debugger.paused; }

bool HoldError(const char* text) { return Debugger_HoldError(text); }

// A frame begins: the interpreter reports to the profiler only while a
// frame is profiled.
bool BeginFrame()
{
    DebuggerState& d = s_debugger;
    const bool on = Profiler_BeginFrame();
    if (on != d.profilerHooks && d.exists) {
        d.profilerHooks = on;
        Debugger_InstallVMHooks(true);
    }
    return on;
}

void EnterSection(int section) { Profiler_Enter(6, section); }

void Notice(uint16_t kind, const char* text) { Debugger_QueueMessage(kind, text); }

// The tools of a run with a link: the table of none with the debugger's
// entries.
const DebugTools* LinkTools()
{
    static const DebugTools tools = [] {
        DebugTools t = *DebugTools_None();
        t.debuggerService = Debugger_Service;
        t.debuggerPaused = Debugger_Paused;
        t.debuggerNotice = Notice;
        t.debuggerHoldError = HoldError;
        t.debuggerConnected = Debugger_IsConnected;
        t.debuggerPollStart = Debugger_StartPollThread;
        t.debuggerPollStop = Debugger_StopPollThread;
        t.profilerRunning = Profiler_Started;
        t.profilerStart = Profiler_Start;
        t.profilerBeginFrame = BeginFrame;
        t.profilerEnter = EnterSection;
        t.profilerExit = Profiler_Exit;
        t.profilerEndFrame = Profiler_EndFrame;
        t.profilerDump = Profiler_DumpToFile;
        return t;
    }();
    return &tools;
}

// The start-up's wait: the game's first frame runs once a connected IDE
// sent its breakpoints (an empty list will do).
void AwaitIde()
{
    DebuggerState& d = s_debugger;
    if (!d.exists || !d.startupWait) return;
    ReleaseConsole.Output("Waiting for debugger to connect...\n");
    while (d.exists && (d.startupWait || !d.breakpointsReceived)) {
        Debugger_Service();
        Timing_Sleep(5000, false);
    }
}

} // namespace

DebuggerState& Debugger_State() { return s_debugger; }

void Debugger_SetPaused(bool paused)
{
    DebuggerState& d = s_debugger;
    d.stepCode = nullptr;
    d.stepSelf = nullptr;
    d.stepLine = -1;
    if (!paused) {
        d.stepMode = -1;
        VM_SetStepChecking(false);
    }
    d.paused = paused;
    Profiler_SetSuspended(paused);
}

void Debugger_PickInstance()
{
    DebuggerState& d = s_debugger;
    const PendingInput& input = Input_Pending();
    const uint8_t down = input.buttonDown[0];
    const bool pressed = down && !d.pickButton;
    d.pickButton = down;
    if (!pressed) return;
    d.pickedInstance = -1;
    int x = input.cursorX, y = input.cursorY;
    if (Input_HostHooks().windowToRoom) Input_HostHooks().windowToRoom(input.cursorX, input.cursorY, &x, &y);
    for (CInstance* i = Room_Current ? Room_Current->activeFirst : nullptr; i; i = i->roomNext) {
        if (i->flags & INSTANCE_SKIP_MASK) continue;
        if (Instance_CollisionPoint(i, x, y, true)) {
            d.pickedInstance = i->id;
            return;
        }
    }
}

void Debugger_InstallVMHooks(bool on)
{
    // Long scripts serve the link when half a second passed since the last
    // service; while a frame is profiled, code runs and built-in calls also
    // report to the profiler.
    static const auto service = [] {
        const int64_t now = Timing_Now();
        // Not from a watch, which runs while a packet is being handled.
        if (s_debugger.exists && !s_debugger.evalDeadline && now - s_debugger.lastService > kServiceInterval)
            Debugger_Service();
        // A watch that runs past its time ends with its frames.
        if (s_debugger.evalDeadline && now > s_debugger.evalDeadline) {
            for (VMFrame* f = g_CurrentFrame; f && f != s_debugger.evalOver; f = f->parent) VM_RequestFrameEnd(f);
        }
    };
    static const VMDebugHooks hooks{.service = service, .breakStop = Debugger_BreakStop, .stepCheck = Debugger_StepCheck};
    static const VMDebugHooks profiled{.service = service,
                                       .breakStop = Debugger_BreakStop,
                                       .stepCheck = Debugger_StepCheck,
                                       .profilerEnter = Profiler_Enter,
                                       .profilerExit = Profiler_Exit};
    VM_SetDebugHooks(!on ? nullptr : Profiler_ThisFrame() ? &profiled : &hooks);
    if (!on) VM_SetStepChecking(false);
}

void Debugger_OnDisconnect()
{
    DebuggerState& d = s_debugger;
    for (BreakpointEntry& e : d.breakpoints) e = BreakpointEntry();
    VM_BreakDisarmAll();
    VM_SetStepChecking(false);
    Debugger_SetPaused(false);
    d.stepMode = -1;
    d.connected = false;
    d.pacingOff = false;
    Profiler_SetEnabled(false);
    ReleaseConsole.Output("Debugger disconnected\n");
}

void Debugger_QueueMessage(int32_t kind, const char* text)
{
    DebuggerState& d = s_debugger;
    if (d.messages.size() >= size_t(kDebugMessageLimit)) return;
    std::string t(text ? text : "");
    if (t.size() > 511) t.resize(511);
    d.messages.push_back({kind, std::move(t)});
}

bool Debugger_IsConnected() { return s_debugger.exists && s_debugger.connected; }

void Debugger_StartPollThread()
{
    DebuggerState& d = s_debugger;
    Profiler_SetSuspended(true);
    if (d.pollThread) return;
    CThread* thread = new CThread;
    Thread_Construct(thread);
    d.pollThread = thread;
    if (!Thread_Start(thread, Debugger_PollThreadMain, nullptr)) {
        DebugConsole.Output("Debugger: no poll thread (error %u)\n", thread->lastError);
        Thread_Destroy(thread);
        d.pollThread = nullptr;
    }
}

int Debugger_PollThreadMain(void* argument)
{
    CThread* thread = static_cast<CThread*>(argument);
    OS_SetThreadName("DebuggerPoll");
    // The main thread waits in the dialog and runs no script until it has
    // joined this thread: the packets that read or run script state
    // (instances, structs, watches) are handled here in its stead.
    Script_SetMainThread();
    for (;;) {
        // The server's poll holds the socket-table lock.
        DebugLinkServer_Poll();
        if (Thread_StopRequested(thread)) return 0;
        Timing_Sleep(kPollThreadPeriod, false);
    }
}

void Debugger_StopPollThread()
{
    DebuggerState& d = s_debugger;
    if (CThread* thread = d.pollThread) {
        Thread_Signal(thread);
        Thread_Join(thread);
        Thread_Destroy(thread);
        d.pollThread = nullptr;
    }
    Profiler_SetSuspended(false);
}

void Debugger_SendDebugData(DebugWriter& out)
{
    out.U32(kDebugPacketMagic);
    out.U32(0);
    if (g_DebugFile.image && g_DebugFile.size) out.Bytes(g_DebugFile.image, g_DebugFile.size);
    else out.U32(0);
    DebugConsole.Output("Debug_SendQVDebug: packet size %d\n", int(out.Position()));
    DebugReply_Send(out);
}

namespace {
void debugToolsInit(const RuntimeSettings& settings)
{
    DebugTools_Select(DebugTools_None());
    // A headless run has no frame loop to serve a link from.
    if (g_GameHeader.debugFlag || s_debugger.exists || settings.headless) return;
    DebuggerState& d = s_debugger;
    d = DebuggerState();
    d.port = g_GameHeader.bytecodeVersion >= 14 ? g_GameHeader.debuggerPort : 6502;
    d.ideAddress = g_OptionsIni.debugAddress;
    d.idePort = g_OptionsIni.debugPort;
    d.sink = SendToClient;
    ReleaseConsole.Output("Start debug server2\n");
    d.exists = true;
    if (!DbgServer()) {
        ReleaseConsole.Output("[DbgServer]Failed\n");
        DestroyLink();
        return;
    }
    if (!d.ideAddress.empty()) {
        ReleaseConsole.Output("DebuggerCreateIPSocket\n");
        d.pingSlot = DebugLinkServer_OpenPing();
        d.pingEnabled = d.pingSlot >= 0;
    }
    d.startupWait = true;
    Debugger_InstallVMHooks(true);
    DebugTools_Select(LinkTools());
}

void debugToolsGameStart()
{
    AwaitIde();
    // A restart asked for by the IDE: the breakpoints return once the
    // restarted game starts.
    if (s_debugger.exists && s_debugger.restartPending) {
        s_debugger.restartPending = false;
        Breakpoints_Write();
    }
}

void debugToolsShutdown()
{
    if (s_debugger.exists) DestroyLink();
    DebugTools_Select(nullptr);
}
} // namespace

const ModuleRecord& DebugTools_Module()
{
    static const ModuleRecord record{"DebugTools", kRungFrame, debugToolsInit, debugToolsGameStart, nullptr, nullptr, debugToolsShutdown};
    return record;
}
