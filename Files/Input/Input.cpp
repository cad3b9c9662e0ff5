// Keyboard, mouse and pointer state: what the window procedure writes, the
// once-per-frame latch into the frame input, and the command-line snapshot
// file ("-record" writes one snapshot per frame, "-playback" reads one in
// place of all sampling).
#include "Files/Input/Input.h"

#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"
#include "Files/Input/Gamepad.h"
#include "Files/Input/Gestures.h"
#include "Files/Input/InputRecorder.h"
#include "Files/Input/VirtualKeys.h"
#include "Files/World/World.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
// The window procedure writes pending, game code reads frame, and Input_LatchFrame is the step
// that moves one into the other. The pointer records are shared: the mouse takes one with id 0
// while its left button is held, and touches take the others under their own ids.
struct InputModuleState {
    InputState frame{};
    PendingInput pending{};
    TouchPointer pointers[kTouchPointers]{};
    // Input_Update hands this copy to VirtualKeys_Update but does not refresh it; it changes only
    // through Input_SavePreviousPointers and Input_Init.
    TouchPointer previousPointers[kTouchPointers]{};
    int32_t keyboardMap[256]{};
    InputHostHooks hooks{};
    // The command-line snapshot file.
    FILE* snapshotFile = nullptr;
    // The two flags are never both set. Playback can be on with no file open; then nothing is
    // sampled and the frame keeps its held state.
    bool snapshotRecord = false, snapshotPlayback = false;
};
InputModuleState s_in;

// Each key starts out giving its own code; entries can then be changed through Input_KeyboardMap.
void identityMap()
{
    for (int k = 0; k < 256; ++k) s_in.keyboardMap[k] = k;
}
// Runs during static initialisation, after s_in because it is defined later in the same source
// file. It raises firstLatch once, so the first latch takes over values that were put in the frame
// state earlier; Input_Init does not raise it again.
const bool s_mapReady = (identityMap(), s_in.pending.firstLatch = 1, true);

// The code a physical key gives, or -1 when the key is ignored.
int mapped(uint32_t code)
{
    if (code > 255) return -1;
    const int32_t m = s_in.keyboardMap[code];
    // Map entries are writable from outside, so the result is range-checked before it can index
    // the 256-entry key arrays.
    return m >= 0 && m <= 255 ? m : -1;
}

bool validButton(int button) { return button >= 1 && button <= kInputButtons; }

void closeSnapshot()
{
    // Clearing the pointer afterwards lets Input_Init and Input_Shutdown both come through here
    // without closing one file twice.
    if (s_in.snapshotFile) std::fclose(s_in.snapshotFile);
    s_in.snapshotFile = nullptr;
}

// Needs the mouse position of this frame, so it runs after the latch. With the mouse locked,
// movement is the distance from the client centre, and the cursor is then put back there: in an
// 800 by 600 client a cursor at 410, 295 gives deltas 10 and -5. Unlocked, it is the distance from
// the position of the previous call.
void lockedMouseDeltas()
{
    InputState& f = s_in.frame;
    if (s_in.hooks.mouseLocked && s_in.hooks.mouseLocked()) {
        int w = 0, h = 0;
        // A missing hook takes the same path as a failed call; the centre then becomes 0, 0.
        if (!s_in.hooks.clientSize || !s_in.hooks.clientSize(&w, &h)) {
            ReleaseConsole.Output("GetClientRect failed (%d)\n", 0);
            w = h = 0;
        }
        const int cx = w / 2, cy = h / 2;
        // Each settling frame reports no movement but still centres the cursor, so the jump to the
        // centre is not taken for a movement.
        if (f.lockSettleCount > 0) {
            --f.lockSettleCount;
            f.deltaX = f.deltaY = 0;
        } else {
            f.deltaX = f.mouseX - cx;
            f.deltaY = f.mouseY - cy;
        }
        if (s_in.hooks.mouseSet) s_in.hooks.mouseSet(cx, cy);
    } else {
        f.deltaX = f.mouseX - f.previousMouseX;
        f.deltaY = f.mouseY - f.previousMouseY;
    }
    // Stored in both modes, and only after the deltas have used the old values.
    f.previousMouseX = f.mouseX;
    f.previousMouseY = f.mouseY;
}

// Side-specific Shift keys follow the system's key state while Shift is down.
void latchShift()
{
    PendingInput& p = s_in.pending;
    for (int code : {160, 161}) {
        // The frame still holds the previous latch's keys at this point, because latchShift runs
        // before keyDown is copied. That makes wasDown the state of the frame before, which the
        // press and release below depend on.
        const bool system = s_in.hooks.systemKeyDown && s_in.hooks.systemKeyDown(code);
        const bool wasDown = s_in.frame.keyDown[code] != 0;
        if (system && p.keyDown[16]) {
            p.keyDown[code] = 1;
            p.keyReleased[code] = 0;
            // A press is raised only when the key was up last frame; while it stays down, a press
            // already pending is left as it is.
            p.keyPressed[code] = wasDown ? p.keyPressed[code] : 1;
        } else {
            p.keyDown[code] = 0;
            p.keyPressed[code] = 0;
            // Raised for one frame only: the latch then copies keyDown as 0, so wasDown is false
            // next time.
            if (wasDown) p.keyReleased[code] = 1;
        }
    }
}

// The state set before the first frame (variables assigned at start-up)
// survives the first latch.
void firstLatch()
{
    // Copies the frame state back into pending, since the latch would otherwise overwrite it with
    // pending's values. Keys, text, buttons and wheel are replaced; the cursor and the pointer
    // records are not. Input_Update has already zeroed the frame's press, release and wheel flags
    // by then, so mainly held states, text and last key or button carry over.
    PendingInput& p = s_in.pending;
    const InputState& f = s_in.frame;
    p.lastChar = f.lastChar;
    std::memcpy(p.text, f.text, sizeof p.text);
    p.lastKey = f.lastKey;
    p.currentKey = f.currentKey;
    std::memcpy(p.keyDown, f.keyDown, sizeof p.keyDown);
    std::memcpy(p.keyPressed, f.keyPressed, sizeof p.keyPressed);
    std::memcpy(p.keyReleased, f.keyReleased, sizeof p.keyReleased);
    p.lastButton = f.deviceLastButton[0];
    p.button = f.deviceButton[0];
    std::memcpy(p.buttonDown, f.buttonDown[0], sizeof p.buttonDown);
    std::memcpy(p.buttonReleased, f.buttonReleased[0], sizeof p.buttonReleased);
    std::memcpy(p.buttonPressed, f.buttonPressed[0], sizeof p.buttonPressed);
    p.wheelUp = f.wheelUp[0];
    p.wheelDown = f.wheelDown[0];
    p.wheelAmount = f.wheelAmount;
    p.wheelAmountHorizontal = f.wheelAmountHorizontal;
}

// The first record of 0..9 held by the mouse (pointer id 0), or -1.
int mouseRecord()
{
    // Only the records that have a device are searched, the same range Mouse_OnButtonDown allots
    // from.
    for (int i = 0; i < kInputDevices; ++i)
        if ((s_in.pointers[i].state & kTouchInUse) && s_in.pointers[i].id == 0) return i;
    return -1;
}

// The in-use test matters because a record freed by Mouse_OnButtonUp keeps its old id.
int findPointer(int32_t id)
{
    for (int i = 0; i < kTouchPointers; ++i)
        if ((s_in.pointers[i].state & kTouchInUse) && s_in.pointers[i].id == id) return i;
    return -1;
}

// Writes the low byte first on any machine, so 0x01020304 is stored as 04 03 02 01.
void putLE(uint8_t* at, uint32_t v)
{
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
    at[2] = uint8_t(v >> 16);
    at[3] = uint8_t(v >> 24);
}
// Each byte is widened to unsigned before its shift; a plain int would shift the top byte into the
// sign bit.
uint32_t getLE(const uint8_t* at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24; }

// The snapshot's items in file order: offset, size, where in the frame state
// and how wide each element is (4 for numbers, 1 for flag bytes).
struct SnapshotItem {
    // Offsets are positions in the file record, not in InputState, so the state's layout may
    // change without changing the file format.
    size_t offset, size, element;
    void* (*field)(InputState&);
};
// The items follow each other without gaps: 4 + 4100 = 4104 starts the next one, and the last ends
// at 5134 + 4 = 5138. InputSnapshot_Read stops at the first item beyond its data, so ascending
// order must be kept. Moving or resizing an item makes existing recordings read wrongly.
const SnapshotItem kSnapshotItems[] = {
    {0, 4, 4, [](InputState& f) -> void* { return &f.lastChar; }},
    {4, 4100, 4, [](InputState& f) -> void* { return f.text; }},
    {4104, 4, 4, [](InputState& f) -> void* { return &f.lastKey; }},
    {4108, 4, 4, [](InputState& f) -> void* { return &f.currentKey; }},
    {4112, 256, 1, [](InputState& f) -> void* { return f.keyDown; }},
    {4368, 256, 1, [](InputState& f) -> void* { return f.keyReleased; }},
    {4624, 256, 1, [](InputState& f) -> void* { return f.keyPressed; }},
    {4880, 40, 4, [](InputState& f) -> void* { return f.deviceLastButton; }},
    {4920, 40, 4, [](InputState& f) -> void* { return f.deviceButton; }},
    {4960, 50, 1, [](InputState& f) -> void* { return f.buttonDown; }},
    {5010, 50, 1, [](InputState& f) -> void* { return f.buttonReleased; }},
    {5060, 50, 1, [](InputState& f) -> void* { return f.buttonPressed; }},
    {5110, 10, 1, [](InputState& f) -> void* { return f.wheelUp; }},
    {5120, 10, 1, [](InputState& f) -> void* { return f.wheelDown; }},
    {5130, 4, 4, [](InputState& f) -> void* { return &f.mouseX; }},
    {5134, 4, 4, [](InputState& f) -> void* { return &f.mouseY; }},
};

// At the end of the file the frame is left alone, so keys held in the last record stay held, while
// presses and releases are already cleared by Input_Update. A short last record is passed on with
// its real length.
void playSnapshot()
{
    if (!s_in.snapshotFile) return;
    uint8_t record[kInputSnapshotSize];
    const size_t got = std::fread(record, 1, sizeof record, s_in.snapshotFile);
    if (got == 0) return;
    InputSnapshot_Read(record, got, &s_in.frame);
}

void recordSnapshot()
{
    if (!s_in.snapshotRecord || !s_in.snapshotFile) return;
    uint8_t record[kInputSnapshotSize];
    InputSnapshot_Write(s_in.frame, record);
    std::fwrite(record, 1, sizeof record, s_in.snapshotFile);
    std::fflush(s_in.snapshotFile);
}

// Holds addresses inside s_in for both the frame and the pending values. Both are needed because a
// value written to the frame alone is replaced by pending's at the next latch. The order must
// match the fields of BuiltinInputState.
BuiltinInputState s_builtin{
    &s_in.frame.deviceButton[0], &s_in.frame.deviceLastButton[0], &s_in.frame.currentKey, &s_in.frame.lastKey,
    &s_in.frame.lastChar,        s_in.frame.text,                  &s_in.pending.textLength, &s_in.pending.currentKey,
    &s_in.pending.lastKey,       &s_in.pending.lastChar,           s_in.pending.text,
};

void moduleInit(const RuntimeSettings& settings) { Input_Init(settings); }
void moduleShutdown() { Input_Shutdown(); }
// The game's end ends its room, which deletes the virtual keys; the
// gestures in progress go with it.
void moduleGameEnd()
{
    VirtualKeys_DeleteAll();
    Gesture_GameEnd();
}
} // namespace

InputState& Input_Frame() { return s_in.frame; }
PendingInput& Input_Pending() { return s_in.pending; }
TouchPointer* Input_TouchPointers() { return s_in.pointers; }
// Must be called before the pointers change if VirtualKeys_Update is to see a difference between
// old and new.
void Input_SavePreviousPointers() { std::memcpy(s_in.previousPointers, s_in.pointers, sizeof s_in.pointers); }
int32_t* Input_KeyboardMap() { return s_in.keyboardMap; }
// The hooks are copied; null removes them all. Every use in this module therefore tests a hook
// before calling it.
void Input_SetHostHooks(const InputHostHooks* hooks) { s_in.hooks = hooks ? *hooks : InputHostHooks{}; }
const InputHostHooks& Input_HostHooks() { return s_in.hooks; }
BuiltinInputState* Input_BuiltinState() { return &s_builtin; }

const ModuleRecord& Input_Module()
{
    static const ModuleRecord record{"Input", kRungFrame, moduleInit, Gesture_GameStart, nullptr, moduleGameEnd, moduleShutdown};
    return record;
}

// Can run again on a module already in use: the old snapshot file is closed before the flags are
// reset and another is opened. The cursor position and the current pointer records are not reset.
void Input_Init(const RuntimeSettings& settings)
{
    std::memset(s_in.previousPointers, 0, sizeof s_in.previousPointers);
    Input_Clear();
    identityMap();
    closeSnapshot();
    s_in.snapshotRecord = s_in.snapshotPlayback = false;
    const std::string& name = settings.inputFileName;
    if ((settings.inputRecord || settings.inputPlayback) && !name.empty()) {
        // Playback wins over recording.
        s_in.snapshotPlayback = settings.inputPlayback;
        s_in.snapshotRecord = !settings.inputPlayback;
        // Recording empties an existing file. If opening fails the flags stay set: playback then
        // still suppresses sampling, and recording writes nothing.
        s_in.snapshotFile = FileSystem_OpenUtf8(name.c_str(), s_in.snapshotPlayback ? "rb" : "w+b");
        // Has to come before the first read or write on the stream.
        if (s_in.snapshotFile) std::setvbuf(s_in.snapshotFile, nullptr, _IONBF, 0);
    } else if (settings.inputPlayback) {
        // Playback of no file still ignores the window's own input.
        s_in.snapshotPlayback = true;
    }
    VirtualKeys_DeleteAll();
    Gamepad_Init(settings.noDirectInput);
}

void Input_Shutdown()
{
    Gamepad_Shutdown();
    closeSnapshot();
    s_in.snapshotRecord = s_in.snapshotPlayback = false;
}

// Clears the frame and the pending side together; otherwise the next latch would bring the old
// text, keys and buttons back.
void Input_Clear()
{
    std::memset(s_in.frame.text, 0, sizeof s_in.frame.text);
    s_in.pending.textLength = 0;
    std::memcpy(s_in.pending.text, s_in.frame.text, sizeof s_in.frame.text);
    Keyboard_ClearState();
    Mouse_ClearState();
}

// Held keys vanish without a release being raised. A key still physically down gives no release
// later either, because Keyboard_OnKeyUp finds it already up.
void Keyboard_ClearState()
{
    InputState& f = s_in.frame;
    PendingInput& p = s_in.pending;
    for (uint8_t* a : {f.keyDown, f.keyPressed, f.keyReleased, p.keyDown, p.keyPressed, p.keyReleased}) std::memset(a, 0, 256);
    f.currentKey = f.lastKey = f.lastChar = 0;
    p.currentKey = p.lastKey = p.lastChar = 0;
    f.anyKeyDown = f.anyKeyPressed = f.anyKeyReleased = 0;
}


// Touches only device 0 and the global mouse state; the buttons of devices 1 and up keep theirs.
void Mouse_ClearState()
{
    InputState& f = s_in.frame;
    PendingInput& p = s_in.pending;
    f.deviceButton[0] = f.deviceLastButton[0] = 0;
    p.button = p.lastButton = 0;
    std::memset(f.buttonDown[0], 0, kInputButtons);
    std::memset(f.buttonPressed[0], 0, kInputButtons);
    std::memset(f.buttonReleased[0], 0, kInputButtons);
    std::memset(p.buttonDown, 0, kInputButtons);
    std::memset(p.buttonPressed, 0, kInputButtons);
    std::memset(p.buttonReleased, 0, kInputButtons);
    p.deviceWord[0] = 0;
    f.wheelUp[0] = f.wheelDown[0] = 0;
    p.wheelUp = p.wheelDown = 0;
}

// Lets go of one button with no release, now or when it is physically lifted.
void Mouse_ClearButton(int button)
{
    if (!validButton(button)) return;
    const int i = button - 1;
    InputState& f = s_in.frame;
    PendingInput& p = s_in.pending;
    f.buttonDown[0][i] = f.buttonPressed[0][i] = f.buttonReleased[0][i] = 0;
    p.buttonDown[i] = p.buttonPressed[i] = p.buttonReleased[i] = 0;
    // Button 1 clears bit 0, button 3 bit 2. The cleared mark makes the next latch drop the
    // contact without raising a release.
    p.deviceWord[0] = (p.deviceWord[0] & ~(1u << i)) | kDeviceCleared;
    // Remembered until the button's next down or up, since the physical release may come many
    // frames later.
    p.buttonCleared[i] = 1;
}

void Mouse_OnButtonDown(int button, int x, int y)
{
    if (!validButton(button)) return;
    PendingInput& p = s_in.pending;
    p.lastButton = p.button = button;
    // Further down messages for a button already held do not count as new presses.
    if (!p.buttonDown[button - 1]) p.buttonPressed[button - 1] = 1;
    p.buttonDown[button - 1] = 1;
    p.buttonCleared[button - 1] = 0;
    // Only the left button acts as a contact and takes a pointer record.
    if (button != 1) return;
    // The first free record decides the mouse's device: with touches in records 0 and 1, the mouse
    // becomes device 2. If all are taken, the button state above still counts but there is no
    // contact.
    for (int i = 0; i < kInputDevices; ++i) {
        TouchPointer& t = s_in.pointers[i];
        if (t.state & kTouchInUse) continue;
        t = TouchPointer{kTouchDown, x, y, 0};
        p.deviceWord[i] = kDeviceContact;
        return;
    }
}

void Mouse_OnButtonUp(int button, int x, int y)
{
    if (!validButton(button)) return;
    PendingInput& p = s_in.pending;
    p.button = 0;
    p.buttonDown[button - 1] = 0;
    // A press not yet latched is withdrawn, so for the buttons other than the left, down and up
    // between two latches leave only a release.
    p.buttonPressed[button - 1] = 0;
    // A button cleared by a script while held is let go without a release.
    const bool cleared = p.buttonCleared[button - 1] != 0;
    p.buttonCleared[button - 1] = 0;
    if (!cleared) p.buttonReleased[button - 1] = 1;
    if (button != 1) return;
    const int i = mouseRecord();
    // No record was free when the button went down, so there is no contact to end.
    if (i < 0) return;
    s_in.pointers[i].x = x;
    s_in.pointers[i].y = y;
    s_in.pointers[i].state = 0;
    // The latch raises the left button's release when the contact disappears, so the cleared mark
    // has to be passed on here as well.
    p.deviceWord[i] = cleared ? kDeviceCleared : 0;
}

void Keyboard_OnKeyDown(uint32_t code, bool repeat)
{
    const int m = mapped(code);
    if (m < 0) return;
    PendingInput& p = s_in.pending;
    // Keeps one step of history for Keyboard_OnKeyUp. Holding 65 and then pressing 66 stores 65
    // here; releasing 66 makes 65 the current key again.
    p.previousCurrentKey = p.currentKey;
    p.lastKey = p.currentKey = m;
    // Auto-repeat marks the key as held but never as pressed, so a key still down after
    // Keyboard_ClearState does not give a second press.
    if (!p.keyDown[m] && !repeat) p.keyPressed[m] = 1;
    p.keyDown[m] = 1;
}

void Keyboard_OnKeyUp(uint32_t code)
{
    const int m = mapped(code);
    if (m < 0) return;
    PendingInput& p = s_in.pending;
    if (m == p.currentKey) {
        const int32_t prev = p.previousCurrentKey;
        // After an auto-repeat the previous key is the released key itself, whose keyDown is still
        // set here; the comparison gives 0 instead of returning to it.
        if (prev >= 0 && prev <= 255 && p.keyDown[prev]) p.currentKey = prev == m ? 0 : prev;
        else p.currentKey = 0;
    }
    if (p.keyDown[m]) {
        p.keyDown[m] = 0;
        p.keyReleased[m] = 1;
    }
}

void Keyboard_OnChar(uint32_t c)
{
    PendingInput& p = s_in.pending;
    p.lastChar = int32_t(c);
    int32_t& n = p.textLength;
    if (n < 0) n = 0;
    // The table above gives the text 4100 / 4 = 1025 elements, so typing can fill it to 1023
    // characters; at that length the next character message starts it again.
    if (n > kInputTextCapacity - 3) {
        // A full text starts again with its last character (a text assigned
        // by a script may hold 1024).
        const uint32_t last = p.text[n > kInputTextCapacity - 2 ? kInputTextCapacity - 2 : n - 1];
        // The last character has to be read before this wipes it.
        std::memset(p.text, 0, sizeof p.text);
        p.text[0] = last;
        n = 1;
    }
    // Backspace removes one character. Other codes below 32, such as Enter, change only lastChar.
    if (c == 8) {
        if (n > 0) --n;
    } else if (c >= 32) {
        p.text[n++] = c;
    }
    p.text[n] = 0;
}

// Used by the latch only when the cursor is not polled through the hooks.
void Mouse_OnMove(int x, int y)
{
    s_in.pending.cursorX = x;
    s_in.pending.cursorY = y;
}

void Mouse_OnWheel(int delta)
{
    if (delta == 0) return;
    PendingInput& p = s_in.pending;
    p.wheelAmountHorizontal = 0;
    // A delta of 60 gives 0.5 and -240 gives -2. Several wheel messages between two latches do not
    // add up: the last amount stays, while the up and down flags can both be set.
    p.wheelAmount = float(delta) / 120.0f;
    if (delta > 0) p.wheelUp = 1;
    else p.wheelDown = 1;
}

// Takes the first free record and returns false when there is none. Records from kInputDevices on
// are tracked by id but belong to no device.
bool Pointer_OnDown(int32_t id, int x, int y)
{
    for (int i = 0; i < kTouchPointers; ++i) {
        TouchPointer& t = s_in.pointers[i];
        if (t.state & kTouchInUse) continue;
        t = TouchPointer{kTouchDown, x, y, id};
        if (i < kInputDevices) {
            // Written straight to the frame, because the latch fills in positions only for the
            // device the mouse is.
            s_in.frame.deviceX[i] = x;
            s_in.frame.deviceY[i] = y;
            s_in.pending.deviceWord[i] = kDeviceContact;
        }
        return true;
    }
    return false;
}

bool Pointer_OnUpdate(int32_t id, int x, int y)
{
    const int i = findPointer(id);
    if (i < 0) return false;
    TouchPointer& t = s_in.pointers[i];
    t.x = x;
    t.y = y;
    t.state = kTouchHeld;
    if (i < kInputDevices) s_in.pending.deviceWord[i] = kDeviceContact;
    return true;
}

// Frees the record; the zero device word is what makes the next latch raise the release.
bool Pointer_OnUp(int32_t id, int x, int y)
{
    const int i = findPointer(id);
    if (i < 0) return false;
    s_in.pointers[i] = TouchPointer{0, x, y, -1};
    if (i < kInputDevices) s_in.pending.deviceWord[i] = 0;
    return true;
}

// Turns what has gathered in pending into the state of one frame. Held states are copied, while
// presses and releases are only ever set, so Input_Update must clear the frame's flags beforehand
// or they would pile up.
void Input_LatchFrame()
{
    InputState& f = s_in.frame;
    PendingInput& p = s_in.pending;
    if (p.firstLatch) {
        p.firstLatch = 0;
        firstLatch();
    }
    latchShift();
    // Keyboard.
    f.lastChar = p.lastChar;
    std::memcpy(f.text, p.text, sizeof f.text);
    f.lastKey = p.lastKey;
    f.currentKey = p.currentKey;
    std::memcpy(f.keyDown, p.keyDown, sizeof f.keyDown);
    for (int k = 0; k < 256; ++k) {
        if (p.keyPressed[k]) f.keyPressed[k] = 1;
        if (p.keyReleased[k]) f.keyReleased[k] = 1;
    }
    // Mouse, device 0 and global.
    f.deviceLastButton[0] = p.lastButton;
    f.deviceButton[0] = p.button;
    std::memcpy(f.buttonDown[0], p.buttonDown, kInputButtons);
    f.wheelUp[0] = p.wheelUp;
    f.wheelDown[0] = p.wheelDown;
    f.wheelAmount = p.wheelAmount;
    f.wheelAmountHorizontal = p.wheelAmountHorizontal;
    // Cursor.
    int cx = 0, cy = 0;
    // Every hook must be present and agree before the polled position counts; otherwise the last
    // position from Mouse_OnMove is used.
    const bool polled = s_in.hooks.cursorPolling && s_in.hooks.cursorPolling() && s_in.hooks.cursorClient &&
                        s_in.hooks.cursorClient(&cx, &cy);
    f.mouseX = polled ? cx : p.cursorX;
    f.mouseY = polled ? cy : p.cursorY;
    // Which device the mouse is.
    int d = mouseRecord();
    // While the left button is held its record follows the cursor, and a fresh contact turns from
    // down to held.
    if (d >= 0) {
        TouchPointer& t = s_in.pointers[d];
        t.x = f.mouseX;
        t.y = f.mouseY;
        t.state = kTouchHeld;
    } else if ((s_in.pointers[0].state & kTouchInUse) && s_in.pointers[0].id != 0) {
        d = -1;   // a touch holds device 0
    } else {
        d = 0;
    }
    if (d >= 0) {
        f.deviceX[d] = f.mouseX;
        f.deviceY[d] = f.mouseY;
        // Presses and releases go to the mouse's own device, which need not be 0; held buttons
        // were copied to device 0 above.
        for (int b = 0; b < kInputButtons; ++b) {
            if (p.buttonPressed[b]) f.buttonPressed[d][b] = 1;
            if (p.buttonReleased[b]) f.buttonReleased[d][b] = 1;
        }
    }
    // Primary contact of every device.
    for (int j = 0; j < kInputDevices; ++j) {
        // Runs after the mouse part because the contact has the last word on button 0 of each
        // device, replacing what was copied from the mouse. The exclusive-or with the previous
        // word finds the edges: contact now but not before is a press, the reverse a release.
        uint32_t w = p.deviceWord[j];
        const uint32_t changed = w ^ p.previousDeviceWord[j];
        if (w & kDeviceContact) {
            f.buttonDown[j][0] = 1;
            if (changed & kDeviceContact) f.buttonPressed[j][0] = 1;
        } else {
            f.buttonDown[j][0] = 0;
            if ((changed & kDeviceContact) && !(w & kDeviceCleared)) f.buttonReleased[j][0] = 1;
        }
        // The cleared mark works for one latch only; the remaining word becomes the base of the
        // next comparison.
        w &= ~kDeviceCleared;
        p.deviceWord[j] = p.previousDeviceWord[j] = w;
    }
    // Only events are used up here. The held keys and buttons stay in pending, since no new
    // message arrives for something that is simply kept down.
    std::memset(p.keyPressed, 0, sizeof p.keyPressed);
    std::memset(p.keyReleased, 0, sizeof p.keyReleased);
    std::memset(p.buttonPressed, 0, sizeof p.buttonPressed);
    std::memset(p.buttonReleased, 0, sizeof p.buttonReleased);
    p.wheelUp = p.wheelDown = 0;
    p.wheelAmount = p.wheelAmountHorizontal = 0;
}

// One input step. The flags that last a single frame go first, then the frame is filled either
// from the snapshot or by sampling, never both. Recording comes last, so the record holds the
// frame as the later steps left it.
void Input_Update()
{
    InputState& f = s_in.frame;
    std::memset(f.keyPressed, 0, sizeof f.keyPressed);
    std::memset(f.keyReleased, 0, sizeof f.keyReleased);
    std::memset(f.wheelUp, 0, sizeof f.wheelUp);
    std::memset(f.wheelDown, 0, sizeof f.wheelDown);
    std::memset(f.buttonPressed, 0, sizeof f.buttonPressed);
    std::memset(f.buttonReleased, 0, sizeof f.buttonReleased);
    if (s_in.snapshotPlayback) {
        playSnapshot();
    } else {
        Input_LatchFrame();
        // Works on the mouse position the latch has just written.
        lockedMouseDeltas();
        // The standard pads are read when the game's option word asks for
        // them and the window is active; the others always.
        const bool active = !s_in.hooks.windowActive || s_in.hooks.windowActive();
        Gamepad_Update((g_GameHeader.featureMask & 4) != 0 && active);
        VirtualKeys_Update(s_in.previousPointers);
        InputRecorder_Frame();
    }
    recordSnapshot();
}

// Codes outside 0 to 255 answer false instead of reading past the array, here and in the two
// queries below.
bool Keyboard_Held(int code) { return code >= 0 && code <= 255 && s_in.frame.keyDown[code]; }
bool Keyboard_Pressed(int code) { return code >= 0 && code <= 255 && s_in.frame.keyPressed[code]; }
bool Keyboard_Released(int code) { return code >= 0 && code <= 255 && s_in.frame.keyReleased[code]; }

void Keyboard_AnyFlags(bool* held, bool* pressed, bool* released)
{
    *held = s_in.frame.anyKeyDown != 0;
    *pressed = s_in.frame.anyKeyPressed != 0;
    *released = s_in.frame.anyKeyReleased != 0;
}

void InputSnapshot_Write(const InputState& in, uint8_t* out)
{
    // The table's accessors take a non-const state because reading a snapshot writes through them;
    // here the memory is only read.
    InputState& f = const_cast<InputState&>(in);
    for (const SnapshotItem& item : kSnapshotItems) {
        const uint8_t* from = static_cast<const uint8_t*>(item.field(f));
        if (item.element == 1) {
            std::memcpy(out + item.offset, from, item.size);
            continue;
        }
        for (size_t i = 0; i < item.size; i += 4) {
            uint32_t v;
            // Copying through memcpy lets signed and unsigned fields share one path.
            std::memcpy(&v, from + i, 4);
            putLE(out + item.offset + i, v);
        }
    }
}

void InputSnapshot_Read(const uint8_t* bytes, size_t length, InputState* in)
{
    for (const SnapshotItem& item : kSnapshotItems) {
        if (item.offset >= length) break;
        // For a cut-off record the size is rounded down to whole elements. With 4106 bytes, the
        // item at 4104 has 2 left, 2 & ~3 = 0, and keeps its old value; for flag bytes the mask
        // removes nothing.
        const size_t size = length - item.offset < item.size ? (length - item.offset) & ~(item.element - 1) : item.size;
        uint8_t* to = static_cast<uint8_t*>(item.field(*in));
        if (item.element == 1) {
            std::memcpy(to, bytes + item.offset, size);
            continue;
        }
        for (size_t i = 0; i < size; i += 4) {
            const uint32_t v = getLE(bytes + item.offset + i);
            std::memcpy(to + i, &v, 4);
        }
    }
    // The text stays terminated and the mouse device follows the recorded
    // mouse.
    in->text[kInputTextCapacity - 1] = 0;
    in->deviceX[0] = in->mouseX;
    in->deviceY[0] = in->mouseY;
}

void InputPlayback_DrawPointers() {}
