// Command-line options, tested in a fixed order; an argument that names no
// option is kept for parameter_string and otherwise ignored.
#include "Files/Host/Main/CommandLine.h"

#include "Files/Host/FileSystem.h"
#include "Files/Host/Log.h"
#include "Files/Host/Timing.h"
#include "Files/Script/Args.h"
#include "Files/Script/Functions.h"
#include "Platform/MemoryManager.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

char* g_KeptCommandLine = nullptr;
char* g_GameFileName = nullptr;
char* g_ExitGameName = nullptr;
bool g_Restart = false;
bool g_Headless = false;

bool g_NewExecution = true;
uint32_t g_DebugOverlayFlags = 0;
bool g_ExternalCallsOff = false;
bool g_InputRecording = false;
bool g_InputPlayback = false;
bool g_AudioOff = false;
bool g_InAWindow = false;
uint32_t g_DebugOverlayFlags2 = 0;
bool g_ScriptTrace = false;
bool g_CrashHandling = false;
bool g_FullDumps = false;
char* g_DumpFolder = nullptr;
char* g_InputFileName = nullptr;
bool g_ReleaseLogFileOn = false;
char* g_ReleaseLogFile = nullptr;
bool g_DebugLogFileOn = false;
char* g_DebugLogFile = nullptr;
bool g_DebugStringOn = false;
bool g_NoMessageBoxes = false;
bool g_NoSplash = false;
char* g_ProfileDumpFile = nullptr;
int32_t g_ProfileDumpCount = 0;
int32_t g_SleepMargin = 10;
bool g_SleepMarginGiven = false;
bool g_VertexBufferSwitch = false;
bool g_ManualVsyncSwitch = false;
bool g_NoDirectInput = false;
bool g_WallpaperMode = false;
int32_t g_MonitorChoice = 0;
int32_t g_MonitorNumber = -1;
bool g_NetworkTrace = false;
bool g_SteamMode = false;
char* g_DirSetting = nullptr;
char* g_QvDebugPathSetting = nullptr;

char g_ArgumentBuffer[kArgumentBufferSize];
char* g_KeptArguments[kMaxKeptArguments];
int32_t g_KeptArgumentCount = 0;

namespace {
// The version the banner prints.
constexpr int kVersion[4] = {2024, 1400, 0, 1};

// The copy is made first: the value may be the slot's own text.
void replace(char*& slot, const char* value)
{
    char* copy = value ? MemoryManager_StrDup(value) : nullptr;
    if (slot) MemMgr_Free(slot);
    slot = copy;
}

bool isSeparator(unsigned char c) { return c >= 0x01 && c <= 0x20; }

void freeKeptArguments()
{
    for (int32_t i = 0; i < g_KeptArgumentCount; ++i) MemMgr_Free(g_KeptArguments[i]);
    g_KeptArgumentCount = 0;
}
} // namespace

void CommandLine_Keep(int argc, char** argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i] ? argv[i] : "";
        bool quote = !*a;
        for (const char* p = a; *p; ++p)
            if (isSeparator((unsigned char)*p)) quote = true;
        if (i) line += ' ';
        if (quote) line += '"';
        line += a;
        if (quote) line += '"';
    }
    replace(g_KeptCommandLine, line.c_str());
}

void CommandLine_SetKept(const char* text) { replace(g_KeptCommandLine, text); }

int32_t CommandLine_NextArg(int32_t position, const char* text)
{
    g_ArgumentBuffer[0] = 0;
    if (!text) return position;
    int32_t i = position;
    while (text[i] && isSeparator((unsigned char)text[i])) ++i;
    if (!text[i]) return i;
    bool quoted = false;
    int32_t n = 0;
    for (; text[i]; ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && isSeparator((unsigned char)c)) break;
        // Longer arguments are cut to the buffer; the rest is skipped.
        if (n < kArgumentBufferSize - 1) g_ArgumentBuffer[n++] = c;
    }
    g_ArgumentBuffer[n] = 0;
    // Beyond 100 arguments the options are still read, only not kept.
    if (g_KeptArgumentCount < kMaxKeptArguments)
        g_KeptArguments[g_KeptArgumentCount++] = MemoryManager_StrDup(g_ArgumentBuffer);
    return i;
}

void CommandLine_Parse()
{
    ReleaseConsole.Output("Vantor version %d.%d.%d.%d\n", kVersion[0], kVersion[1], kVersion[2], kVersion[3]);
    g_NewExecution = true;
    g_DebugOverlayFlags = 0;
    g_ExternalCallsOff = false;
    g_InputRecording = false;
    g_InputPlayback = false;
    g_AudioOff = false;
    g_InAWindow = false;
    if (!g_KeptCommandLine) return;
    freeKeptArguments();
    const char* text = g_KeptCommandLine;
    int32_t position = 0;
    // The value of an option is the next argument; at the end of the line
    // it is the empty text.
    auto value = [&]() -> const char* {
        position = CommandLine_NextArg(position, text);
        return g_ArgumentBuffer;
    };
    while (text[position]) {
        position = CommandLine_NextArg(position, text);
        const char* a = g_ArgumentBuffer;
        auto is = [a](const char* name) { return std::strcmp(a, name) == 0; };
        if (is("-debug")) {
            // Only before a game file is known (neither beside the program nor given).
            if (!g_GameFileName) g_DebugOverlayFlags = g_DebugOverlayFlags2 = kDebugOverlayDebugFlags;
        } else if (is("-trace")) {
            g_ScriptTrace = true;
        } else if (is("-ext")) {
            g_ExternalCallsOff = true;
        } else if (is("-noerrors")) {
            g_ShowErrorDialogs = false;
        } else if (is("-oldexec")) {
            g_NewExecution = false;
        } else if (is("-noaudio")) {
            g_AudioOff = true;
        } else if (is("-inawindow")) {
            g_InAWindow = true;
        } else if (is("-minidump")) {
            g_CrashHandling = true;
            g_FullDumps = false;
        } else if (is("-fullminidump")) {
            g_CrashHandling = true;
            g_FullDumps = true;
        } else if (is("-outputdebugstring")) {
            g_DebugStringOn = true;
            Log_SetDebugString(true);
        } else if (is("-minidumpdir")) {
            replace(g_DumpFolder, value());
        } else if (is("-game")) {
            replace(g_GameFileName, value());
        } else if (is("-exit")) {
            replace(g_ExitGameName, value());
        } else if (is("-dir")) {
            replace(g_DirSetting, value());
        } else if (is("-qvdebugpath")) {
            replace(g_QvDebugPathSetting, value());
        } else if (is("-record")) {
            g_InputRecording = true;
            replace(g_InputFileName, value());
        } else if (is("-steam")) {
            g_SteamMode = true;
        } else if (is("-audiodebug")) {
            g_DebugOverlayFlags |= kDebugOverlayAudioFlags;
        } else if (is("-networkdebug")) {
            g_NetworkTrace = true;
        } else if (is("-playback")) {
            g_InputPlayback = true;
            replace(g_InputFileName, value());
        } else if (is("-output")) {
            replace(g_ReleaseLogFile, value());
            g_ReleaseLogFileOn = true;
            Log_SetReleaseFile(g_ReleaseLogFile);
        } else if (is("-debugoutput")) {
            // Also makes the start-up log write where the release channel does.
            replace(g_DebugLogFile, value());
            g_DebugLogFileOn = true;
            Log_SetDebugFile(g_DebugLogFile);
        } else if (is("-headless")) {
            g_Headless = true;
            g_NoMessageBoxes = true;
            g_NoSplash = true;
            g_CrashHandling = true;
            g_FullDumps = false;
            g_GCEnabled = false;
        } else if (is("-profiledump")) {
            replace(g_ProfileDumpFile, value());
            g_ProfileDumpCount = std::atoi(value());
        } else if (is("-sleepmargin")) {
            g_SleepMargin = std::atoi(value());
            g_SleepMarginGiven = true;
            Timing_SetSleepMargin(g_SleepMargin);
        } else if (is("-multivb") || is("-novb")) {
            g_VertexBufferSwitch = true;
        } else if (is("-manualvsync")) {
            g_ManualVsyncSwitch = true;
        } else if (is("-nodirectinput")) {
            g_NoDirectInput = true;
        } else if (is("-wallpaper")) {
            g_WallpaperMode = true;
        } else if (is("-monitor")) {
            const char* v = value();
            if (std::strcmp(v, "span") == 0) {
                g_MonitorChoice = 2;
            } else if (std::strcmp(v, "main") == 0) {
                g_MonitorChoice = 0;
            } else {
                g_MonitorChoice = 1;
                g_MonitorNumber = std::atoi(v);
            }
        }
        // "-vmtrace", "-software", "-intel", "-vanillaGFX", "-compresstextures",
        // "-runTest" and "-nosteamrestart" are accepted and change nothing,
        // like any argument that names no option.
    }
}

void CommandLine_ResetAll()
{
    freeKeptArguments();
    for (char** slot : {&g_GameFileName, &g_ExitGameName, &g_DumpFolder, &g_InputFileName, &g_ReleaseLogFile, &g_DebugLogFile,
                        &g_ProfileDumpFile, &g_DirSetting, &g_QvDebugPathSetting})
        replace(*slot, nullptr);
    g_Restart = false;
    g_NewExecution = true;
    g_DebugOverlayFlags = g_DebugOverlayFlags2 = 0;
    g_ExternalCallsOff = g_InputRecording = g_InputPlayback = g_AudioOff = g_InAWindow = false;
    g_ScriptTrace = g_CrashHandling = g_FullDumps = false;
    g_ReleaseLogFileOn = g_DebugLogFileOn = g_DebugStringOn = false;
    g_Headless = g_NoMessageBoxes = g_NoSplash = false;
    g_ShowErrorDialogs = true;
    g_GCEnabled = true;
    g_ProfileDumpCount = 0;
    g_SleepMargin = 10;
    g_SleepMarginGiven = false;
    g_VertexBufferSwitch = g_ManualVsyncSwitch = g_NoDirectInput = g_WallpaperMode = false;
    g_MonitorChoice = 0;
    g_MonitorNumber = -1;
    g_NetworkTrace = g_SteamMode = false;
}

int32_t CommandLine_ParameterCount() { return g_KeptArgumentCount; }

const char* CommandLine_Parameter(int32_t n)
{
    if (n < 0 || n >= g_KeptArgumentCount) return nullptr;
    return g_KeptArguments[n];
}

namespace {
void F_ParameterCount(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Number(double(CommandLine_ParameterCount()));
}

// parameter_string(n): the n-th kept argument, the empty text beyond the list.
void F_ParameterString(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const char* text = CommandLine_Parameter(Arg_GetInt32(args, 0));
    result.flags = 0;
    RValue_InitString(&result, text ? text : "");
}

} // namespace

void Parameters_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"parameter_count", F_ParameterCount, 0},
        {"parameter_string", F_ParameterString, 1},
    };
    Function_AddMissing(kBuiltins);
}

void Startup_PrepareRelaunch()
{
    if (!g_ExitGameName) return;
    // The next game shows its errors again.
    g_ErrorAborting = false;
    char* line = static_cast<char*>(MemMgr_Alloc(4096));
    if (!line) return;
    std::snprintf(line, 4096, "-game \"%s\"", g_ExitGameName);
    if (g_KeptCommandLine) MemMgr_Free(g_KeptCommandLine);
    g_KeptCommandLine = line;
    g_Restart = true;
    MemMgr_Free(g_ExitGameName);
    g_ExitGameName = nullptr;
    SaveArea_Reset();
}
