// How a module plugs into the runtime: one record per module, kept in one
// list in ladder order by the host's entry (Files/Host/Main/Modules.cpp).
// Start-up walks the list upwards calling init; the game's start walks it
// upwards; the game's end and shutdown walk it downwards, so a module is
// started after everything it uses and released before it.
//
// The record sits with the host services, the lowest rung a module record
// can name, so that every module above can define its own.
#pragma once
#include <cstdint>
#include <string>

// The key of the secure map files' machine prefix: a character position in
// the machine identifier (taken modulo its length) and the bytes mixed into
// the piece at odd and at even insert positions. Files saved under one key
// load only under the same key.
struct SecureMapKey {
    int     position = 7;
    uint8_t oddMix = 0x5A;
    uint8_t evenMix = 0xC3;
};

// Switches from the command line that modules read at init. The host's
// entry fills it from the parsed command line once per pass of the restart
// loop and hands it to every init; a module keeps what it needs in its own
// state.
struct RuntimeSettings {
    bool headless = false;          // "-headless": no window shown, no dialogs, no collector
    bool noAudio = false;           // "-noaudio"
    bool inAWindow = false;         // "-inawindow"
    bool steam = false;             // "-steam"
    bool wallpaper = false;         // "-wallpaper"
    bool externalCallsOff = false;  // "-ext": library functions answer 0 unentered
    bool manualVsyncGiven = false;  // "-manualvsync"
    bool sleepMarginGiven = false;  // "-sleepmargin"
    bool noSplash = false;          // "-headless"
    bool inputRecord = false;       // "-record"
    bool inputPlayback = false;     // "-playback"
    std::string inputFileName = {}; // the file of "-record" / "-playback"
    bool noDirectInput = false;     // "-nodirectinput"
    SecureMapKey secureMapKey = {}; // no switch: the built-in key
    // The debug overlay's open windows ("-debug", "-audiodebug") and, when
    // not 0, its collapsed windows ("-debug").
    uint32_t debugOverlayWindows = 0;
    uint32_t debugOverlayCollapsed = 0;
};

// The rungs of the ladder a record can sit on (docs/architecture.md).
enum ModuleRung : uint8_t {
    kRungHostServices = 2,
    kRungScript = 3,
    kRungLibraries = 4,     // StdLib, IO
    kRungGame = 5,          // World, GameData
    kRungFrame = 6,         // everything a frame draws, plays or talks to
    kRungHostEntry = 7,     // the host's entry: process, start-up, window, frame loop
};

// Every hook may be null: a module that keeps nothing for that moment says
// so by leaving it out.
struct ModuleRecord {
    const char* name;
    ModuleRung rung;
    // Start of a pass of the restart loop. Rungs 2 to 5 start before the game
    // file is read; frame modules start once the window and device exist.
    void (*init)(const RuntimeSettings& settings);
    // The game is loaded and prepared; its first room is about to start.
    void (*gameStart)();
    // Once per frame, after the frame's wait and before its step.
    void (*frameTick)();
    // The game ended (game_end, the last frame of a pass, game_restart):
    // what the game made is released; the module stays started.
    void (*gameEnd)();
    // End of the pass: back to the state before init.
    void (*shutdown)();
};
