// Rollback games: the host side of the session engine (multiplayer/lib). A
// game created by rollback_create_game replaces the frame's step with its
// own, which simulates frames from every player's packed input, saves the
// managed instances every frame and restores them when the session rolls
// back; the sync test re-simulates each frame and reports differences.
#pragma once
#include "Files/Host/Host.h"
#include <cstdint>
#include <string>

// What the frame loop lends a rollback game (the host entry registers it at
// its init): the phases of a step, the step hook's slot, the frame rate and
// the window-to-room mouse conversion.
struct RollbackHostOps {
    void (*resetState)() = nullptr;
    void (*pollInput)() = nullptr;
    void (*update)() = nullptr;
    void (*draw)() = nullptr;
    void (*collectGarbage)() = nullptr;
    // True when the game is to end.
    bool (*handleStateChange)() = nullptr;
    void (*setStepHook)(void (*hook)(uint8_t* flag)) = nullptr;
    double (*frameRate)() = nullptr;
    void (*mouseToRoom)(int windowX, int windowY, int* roomX, int* roomY) = nullptr;
    // The program's command-line arguments after the program itself.
    int32_t (*argumentCount)() = nullptr;
    const char* (*argument)(int32_t n) = nullptr;
};
void Rollback_RegisterHost(const RollbackHostOps* ops);

// The value given on the command line to the option name as name=value: the
// text after the '=' of the first argument that begins with name and holds
// an '='; empty when none does.
std::string CommandLine_GetOptionValue(const char* name);

// The rollback built-ins, registered after "Multiplayer..", and the six
// read-only variables (a built-in variable registrar).
void Rollback_InitFunctions();
void Rollback_RegisterVariables();

// The module's record: its init lends the session engine the assertion
// display and the report sink; the game's end tears a rollback game down.
const ModuleRecord& Multiplayer_Module();
