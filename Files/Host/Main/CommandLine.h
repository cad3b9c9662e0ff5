// The kept command line and the start-up settings read from it.
//
// The kept command line is one UTF-8 text, program path first; arguments are
// separated by bytes 0x01..0x20 outside double quotes, and a double quote
// toggles quoting (it has no escape).
//
// Each parse resets the settings marked "reset" below to their start value;
// the others keep what an earlier pass set (a restart pass sees only "-game"
// and the next game's name).
#pragma once
#include "Files/Script/Error.h"   // g_ShowErrorDialogs
#include "Files/Script/GC.h"      // g_GCEnabled
#include <cstdint>

extern char* g_KeptCommandLine;     // owned (memory manager)
extern char* g_GameFileName;        // owned; null when none
extern char* g_ExitGameName;        // "-exit": the game the restart loop runs next
extern bool g_Restart;              // set by Startup_PrepareRelaunch
extern bool g_Headless;             // "-headless" (handed to the modules in RuntimeSettings)

// Reset by every parse.
extern bool g_NewExecution;         // "-oldexec" clears it: no event or script code runs
extern uint32_t g_DebugOverlayFlags;
extern bool g_ExternalCallsOff;     // "-ext"
extern bool g_InputRecording;       // "-record"
extern bool g_InputPlayback;        // "-playback"
extern bool g_AudioOff;             // "-noaudio"
extern bool g_InAWindow;            // "-inawindow"
// Kept from pass to pass.
extern uint32_t g_DebugOverlayFlags2;
extern bool g_ScriptTrace;          // "-trace"
extern bool g_CrashHandling;        // "-minidump", "-fullminidump", "-headless"
extern bool g_FullDumps;
extern char* g_DumpFolder;          // "-minidumpdir"
extern char* g_InputFileName;       // "-record" / "-playback" (one name for both)
extern bool g_ReleaseLogFileOn;     // "-output"
extern char* g_ReleaseLogFile;
extern bool g_DebugLogFileOn;       // "-debugoutput"
extern char* g_DebugLogFile;
extern bool g_DebugStringOn;        // "-outputdebugstring"
extern bool g_NoMessageBoxes;       // "-headless"
extern bool g_NoSplash;             // "-headless"
// "-headless" also clears the collector's g_GCEnabled (GC.h).
extern char* g_ProfileDumpFile;     // "-profiledump" file count
extern int32_t g_ProfileDumpCount;
extern int32_t g_SleepMargin;       // "-sleepmargin" (10 at start)
extern bool g_SleepMarginGiven;
extern bool g_VertexBufferSwitch;   // "-multivb", "-novb"
extern bool g_ManualVsyncSwitch;    // "-manualvsync"
extern bool g_NoDirectInput;        // "-nodirectinput"
extern bool g_WallpaperMode;        // "-wallpaper"
extern int32_t g_MonitorChoice;     // "-monitor": 0 main, 1 a numbered monitor, 2 span
extern int32_t g_MonitorNumber;     // -1 at start
extern bool g_NetworkTrace;         // "-networkdebug"
extern bool g_SteamMode;            // "-steam"
extern char* g_DirSetting;          // "-dir": stored, read by nothing
extern char* g_QvDebugPathSetting;  // "-qvdebugpath": stored, read by nothing

constexpr uint32_t kDebugOverlayDebugFlags = 0x40000002;   // "-debug"
constexpr uint32_t kDebugOverlayAudioFlags = 0x40000010;   // "-audiodebug"

constexpr int kMaxKeptArguments = 100;
constexpr int kArgumentBufferSize = 4096;
extern char g_ArgumentBuffer[kArgumentBufferSize];
extern char* g_KeptArguments[kMaxKeptArguments];
extern int32_t g_KeptArgumentCount;

// Builds the kept command line from the process arguments (quoting those
// that hold separators) and stores it.
void CommandLine_Keep(int argc, char** argv);
// Replaces the kept command line with a copy of the text (tests, relaunch).
void CommandLine_SetKept(const char* text);
// Splits off the argument that starts at or after position into the
// argument buffer and keeps a copy; returns the index of the byte that ended it.
int32_t CommandLine_NextArg(int32_t position, const char* text);
// Prints the version banner and reads the options of the kept command line.
void CommandLine_Parse();
// Every setting back to its process-start value (tests).
void CommandLine_ResetAll();
// parameter_count and parameter_string(n) (a copy the caller frees; null out of range).
int32_t CommandLine_ParameterCount();
const char* CommandLine_Parameter(int32_t n);
// Registers parameter_count and parameter_string (until the file module
// registers its own).
void Parameters_InitFunctions();
// End of a pass: with an exit game, the kept command line becomes
// -game "<exit game>" and the restart flag is set.
void Startup_PrepareRelaunch();
