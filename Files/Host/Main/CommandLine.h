// The kept command line and the start-up settings read from it.
//
// The kept command line is one UTF-8 text, program path first; arguments are
// separated by bytes 0x01..0x20 outside double quotes, and a double quote
// toggles quoting (it has no escape).
#pragma once
#include "Files/Script/Error.h"   // g_Headless
#include <cstdint>

extern char* g_KeptCommandLine;     // owned (memory manager)
extern char* g_GameFileName;        // owned; null when none
extern char* g_ExitGameName;        // "-exit": the game the restart loop runs next
extern bool g_NoSplash;
extern bool g_AudioOff;             // "-noaudio"
extern bool g_Restart;              // set by Startup_PrepareRelaunch

constexpr int kMaxKeptArguments = 100;
constexpr int kArgumentBufferSize = 4096;
extern char g_ArgumentBuffer[kArgumentBufferSize];
extern char* g_KeptArguments[kMaxKeptArguments];
extern int32_t g_KeptArgumentCount;

// Builds the kept command line from the process arguments (quoting those
// that hold separators) and stores it.
void CommandLine_Keep(int argc, char** argv);
// Splits off the argument that starts at or after position into the
// argument buffer and keeps a copy; returns the index of the byte that ended it.
int32_t CommandLine_NextArg(int32_t position, const char* text);
// Prints the version banner and reads the options of the kept command line.
void CommandLine_Parse();
// End of a pass: with an exit game, the kept command line becomes
// -game "<exit game>" and the restart flag is set.
void Startup_PrepareRelaunch();
