// Registration of the built-in variables: the instance variables first (rows
// 0 to 92), then the global ones from the global mark on. The accessors of a
// few variables are here already; the others are registered with their final
// row, name and writability and answer "not available" (a getter returning
// false, a setter returning false) until their accessors are written.
#pragma once
#include "Files/Script/Script.h"

void BuiltinVariables_InitInstance();
void BuiltinVariables_InitGlobal();
// Modules above this one add further global variables (OS values, rollback,
// live wallpaper) through registrars, called in registration order at the
// end of BuiltinVariables_InitGlobal.
class CScriptObject;
typedef void (*BuiltinVariableRegistrar)();
void BuiltinVariables_AddRegistrar(BuiltinVariableRegistrar registrar);
void BuiltinVariables_ClearRegistrars();
// Start-up: a fresh table and name map, then both registrations.
void BuiltinVariables_Init();

// Placeholders of accessors not written yet.
bool BuiltinVariable_GetUnavailable(CInstance* self, int index, RValue* out);
bool BuiltinVariable_SetUnavailable(CInstance* self, int index, RValue* value);

// Reference tags of the values some getters produce.
constexpr int32_t REF_TAG_OBJECT   = 0x1000000;
constexpr int32_t REF_TAG_SPRITE   = 0x1000001;
constexpr int32_t REF_TAG_INSTANCE = 0x4000001;
constexpr int32_t REF_TAG_ROOM     = 0x1000003;
constexpr int32_t REF_TAG_SURFACE  = 0x8000004;

// ---- Seams to the modules above this one -------------------------------------
// The frame loop, the window and the graphics device own state that some
// variables read or change. Each registers its part at start-up; a missing
// entry gives the value a game sees before that module runs (frame rate 30,
// nothing measured). The layer variables ask the layer structure, on this
// rung, directly.
struct BuiltinHostHooks {
    double  (*frameRateGet)() = nullptr;                    // room_speed
    void    (*frameRateSetOverride)(double rate) = nullptr;
    int32_t (*fps)() = nullptr;                             // frames counted in the last second
    float   (*fpsReal)() = nullptr;
    int64_t (*deltaTime)() = nullptr;                       // last frame's interval, µs
    int32_t (*displayAA)() = nullptr;
    int32_t (*applicationSurface)() = nullptr;
    // An event for every instance of the room (Room_BroadcastEvent when unset).
    void    (*broadcastEvent)(int type, int number) = nullptr;
    int32_t (*viewCurrent)() = nullptr;                     // the view being drawn
    // Mouse position for the variables: GUI coordinates when gui is set,
    // otherwise room coordinates (the window position without a room).
    void    (*mousePosition)(bool gui, double* x, double* y) = nullptr;
    struct BuiltinInputState* (*inputState)() = nullptr;
    CScriptObject* (*audioBusMain)() = nullptr;
};

// Where the frame's input values and the window-side (pending) copies live;
// the input module owns the state and points the record at it. The texts
// hold 1025 code points.
struct BuiltinInputState {
    int32_t  *mouseButton, *mouseLastButton;
    int32_t  *key, *lastKey, *lastChar;
    uint32_t *keyboardString;
    int32_t  *keyboardStringLength;     // the pending text's length
    int32_t  *windowKey, *windowLastKey, *windowLastChar;
    uint32_t *windowKeyboardString;
};
void BuiltinVariables_SetHostHooks(const BuiltinHostHooks* hooks);

double  BuiltinHost_FrameRate();
// Sets the frame loop's frame-rate override (0 clears it); nothing without a frame loop.
void    BuiltinHost_SetFrameRateOverride(double rate);
int64_t BuiltinHost_DeltaTime();
// The frames counted in the last whole second (fps); 0 without a frame loop.
int32_t BuiltinHost_Fps();
int32_t BuiltinHost_DisplayAA();

// Maps of the asynchronous event being processed (async_load, event_data;
// -1: none), set by the code that runs it.
int32_t BuiltinVariables_AsyncLoadMap();
int32_t BuiltinVariables_EventDataMap();
void    BuiltinVariables_SetAsyncLoadMap(int32_t mapId);
void    BuiltinVariables_SetEventDataMap(int32_t mapId);

// Values the global variables keep (score, lives, captions …): reset at
// every start-up and again when the game is prepared.
void GlobalVariables_Reset();
// The values of the game state a saved game keeps in its header: score,
// lives and health with their switches and captions, the transition kind
// and the cursor sprite. Get lends the captions (null: none); Set copies
// them into new texts.
struct ScoreValues {
    int32_t gameId = 0, transitionKind = 0, score = 0, lives = -1, cursorSprite = -1;
    bool    showScore = true, showScoreSet = false, showLives = false, showHealth = false;
    double  health = 100;
    const char* captions[3] = {};   // score, lives, health
};
ScoreValues GlobalVariables_GetScoreValues();
void        GlobalVariables_SetScoreValues(const ScoreValues& values);
// font_texture_page_size: the starting edge of a new glyph-cache texture.
int32_t GlobalVariables_FontTexturePageSize();
// The working directory: the game file's folder with its separator; set once.
void GlobalVariables_SetProgramDirectory(const char* gameFilePath);
// Game identity from the game header: id, debug build, display and project names.
void GlobalVariables_SetGame(int32_t gameId, bool debugBuild, const char* displayName, const char* projectName);
