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
#include "Files/Script/Script.h"
#include <cstdint>

// The switches of the command line, owned by the parse (CommandLine.cpp).
// The texts are owned (memory manager) and null when not given.
struct CommandLineSwitches {
    char* gameFileName = nullptr;       // "-game"; null when none
    char* exitGameName = nullptr;       // "-exit": the game the restart loop runs next
    bool restart = false;               // set by Startup_PrepareRelaunch
    bool headless = false;              // "-headless" (handed to the modules in RuntimeSettings)

    // Reset by every parse.
    bool newExecution = true;           // "-oldexec" clears it: no event or script code runs
    uint32_t debugOverlayFlags = 0;
    bool externalCallsOff = false;      // "-ext"
    bool inputRecording = false;        // "-record"
    bool inputPlayback = false;         // "-playback"
    bool audioOff = false;              // "-noaudio"
    bool inAWindow = false;             // "-inawindow"

    // Kept from pass to pass.
    uint32_t debugOverlayFlags2 = 0;
    bool scriptTrace = false;           // "-trace"
    bool crashHandling = false;         // "-minidump", "-fullminidump", "-headless"
    bool fullDumps = false;
    char* dumpFolder = nullptr;         // "-minidumpdir"
    char* inputFileName = nullptr;      // "-record" / "-playback" (one name for both)
    bool releaseLogFileOn = false;      // "-output"
    char* releaseLogFile = nullptr;
    bool debugLogFileOn = false;        // "-debugoutput"
    char* debugLogFile = nullptr;
    bool debugStringOn = false;         // "-outputdebugstring"
    bool noMessageBoxes = false;        // "-headless"
    bool noSplash = false;              // "-headless"
    // "-headless" also turns the collector off (the script engine's init).
    char* profileDumpFile = nullptr;    // "-profiledump" file count
    int32_t profileDumpCount = 0;
    int32_t sleepMargin = 10;           // "-sleepmargin"
    bool sleepMarginGiven = false;
    bool vertexBufferSwitch = false;    // "-multivb", "-novb"
    bool manualVsyncSwitch = false;     // "-manualvsync"
    bool noDirectInput = false;         // "-nodirectinput"
    bool wallpaperMode = false;         // "-wallpaper"
    int32_t monitorChoice = 0;          // "-monitor": 0 main, 1 a numbered monitor, 2 span
    int32_t monitorNumber = -1;
    bool networkTrace = false;          // "-networkdebug"
    bool steamMode = false;             // "-steam"
    char* dirSetting = nullptr;         // "-dir": stored, read by nothing
    char* qvDebugPathSetting = nullptr; // "-qvdebugpath": stored, read by nothing
};
CommandLineSwitches& CommandLine_Switches();

constexpr uint32_t kDebugOverlayDebugFlags = 0x40000002;   // "-debug"
constexpr uint32_t kDebugOverlayAudioFlags = 0x40000010;   // "-audiodebug"

constexpr int kMaxKeptArguments = 100;
constexpr int kArgumentBufferSize = 4096;

// Builds the kept command line from the process arguments (quoting those
// that hold separators) and stores it.
void CommandLine_Keep(int argc, char** argv);
// Replaces the kept command line with a copy of the text.
void CommandLine_SetKept(const char* text);
// Splits off the argument that starts at or after position into the
// argument buffer and keeps a copy; returns the index of the byte that ended it.
int32_t CommandLine_NextArg(int32_t position, const char* text);
// Prints the version banner and reads the options of the kept command line.
void CommandLine_Parse();
// Every setting back to its process-start value (tests).
void CommandLine_ResetAll();
// parameter_count and parameter_string(n) (the kept argument; null out of range).
int32_t CommandLine_ParameterCount();
const char* CommandLine_Parameter(int32_t n);
// End of a pass: with an exit game, the kept command line becomes
// -game "<exit game>" and the restart flag is set.
void Startup_PrepareRelaunch();
