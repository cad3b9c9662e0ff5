// The script face of the keyboard and mouse state and of the simple dialogs.
//
// Dialogs on Linux: a message is a message box; a question and the input
// queries of get_string and get_integer are dialog windows of our own
// (Files/Network's dialogs), the modal forms run in a nested loop until
// answered, the asynchronous forms shown one at a time. Without a display
// (message boxes off, no video, or the offscreen driver, where nobody could
// answer) the modal forms log their prompt and answer No or Cancel, and the
// message is logged. The file dialogs answer as cancelled.
#include "Files/Input/Gestures.h"
#include "Files/Input/Input.h"
#include "Files/Input/InputBuiltins.h"

#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Network/Network.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/Window/Window.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Turns script calls into reads and writes of the shared input state and into dialog calls. The
// key, button and wheel checks read the frame input, except keyboard_check_direct, which asks the
// window at the moment of the call. The clears pump messages first and then wipe the frame and the
// pending input together. Modal questions and queries go through askModal, asynchronous ones
// through queueDialog, and most use the caption kept here. Interaction_InitFunctions sets that
// caption and registers the functions; InputBuiltins_ReleaseProgramKeys later lets go of keys
// still marked in s_programHeld.
std::string s_caption;
// The kept state of the on-screen keyboard: shown, and whether a hide kept
// the text-input context.
bool s_virtualShown = false;
// Set by a hide and reset only by Interaction_InitFunctions, so it stays true through later shows.
bool s_contextKept = false;
// Keys pressed by the program and not yet released.
uint8_t s_programHeld[256];

void number(RValue& r, double v) { r = RValue_Number(v); }

void pump()
{
    if (Input_HostHooks().processMessages) Input_HostHooks().processMessages();
}

bool dialogsOff() { return Input_HostHooks().dialogsOff && Input_HostHooks().dialogsOff(); }

// Keyboard --------------------------------------------------------------------

// Codes 0 (no key) and 1 (any key) look over the whole array.
double keyCheck(const uint8_t* keys, int key)
{
    // With some key down, code 1 gives 1 and code 0 gives 0; with none down it is the other way
    // round. The bytes at index 0 and 1 are therefore never returned by themselves, but they do
    // count in the scan.
    if (key == 0 || key == 1) {
        bool any = false;
        for (int k = 0; k < 256 && !any; ++k) any = keys[k] == 1;
        return key == 1 ? any : !any;
    }
    if (key >= 2 && key <= 255) return keys[key];
    // Negative codes and codes above 255 answer 0, so they must not reach the array.
    return 0;
}

void F_KeyboardCheck(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, keyCheck(Input_Frame().keyDown, Arg_GetInt32(args, 0)));
}
void F_KeyboardCheckPressed(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, keyCheck(Input_Frame().keyPressed, Arg_GetInt32(args, 0)));
}
void F_KeyboardCheckReleased(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, keyCheck(Input_Frame().keyReleased, Arg_GetInt32(args, 0)));
}

void F_KeyboardClear(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // Messages still waiting are brought into the pending input first, so that the clear below
    // covers them; left in the queue, they would bring the key back at a later pump.
    pump();
    const int key = Arg_GetInt32(args, 0);
    // Codes 0 and 1 have no special meaning here: they clear just their own entry, not all keys.
    if (key < 0 || key > 255) return;
    InputState& f = Input_Frame();
    PendingInput& p = Input_Pending();
    // Wiping the frame input changes what the checks answer for the rest of this frame; wiping the
    // pending input below keeps the next latch from copying the old state back.
    f.keyDown[key] = f.keyPressed[key] = f.keyReleased[key] = 0;
    p.keyDown[key] = p.keyPressed[key] = p.keyReleased[key] = 0;
}

void F_KeyboardSetMap(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int key = Arg_GetInt32(args, 0);
    const int32_t code = Arg_GetInt32(args, 1);
    // The code is stored as it comes, since a value above 255 is a valid way to switch a key off.
    // The key is an index and must be in range.
    if (key >= 0 && key <= 255) Input_KeyboardMap()[key] = code;
}

void F_KeyboardGetMap(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    const int key = Arg_GetInt32(args, 0);
    // A key outside the table answers its own number, as it would under the identity map.
    number(r, key >= 0 && key <= 255 ? Input_KeyboardMap()[key] : key);
}

void F_KeyboardUnsetMap(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // Back to the identity map, in which key 65 gives code 65.
    for (int k = 0; k < 256; ++k) Input_KeyboardMap()[k] = k;
}

void F_KeyboardGetNumlock(RValue& r, CInstance*, CInstance*, int, RValue*) { number(r, Window_NumLockOn() ? 1 : 0); }

void F_KeyboardSetNumlock(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const bool on = Arg_GetBool(args, 0);
    // The lock is touched only when its state differs from the one asked for.
    if (on != Window_NumLockOn()) Window_SetNumLock(on);
}

void F_KeyboardKeyPress(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int key = Arg_GetInt32(args, 0);
    // The same range, 1..254, that InputBuiltins_ReleaseProgramKeys goes through; a key accepted
    // outside it would stay held at shutdown.
    if (key < 1 || key > 254) return;
    Window_SendKey(uint32_t(key), true);
    // A mark and not a count: pressing the same key twice still needs only one release.
    s_programHeld[key] = 1;
}

void F_KeyboardKeyRelease(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int key = Arg_GetInt32(args, 0);
    if (key < 1 || key > 254) return;
    // Sent whether or not the program pressed the key itself.
    Window_SendKey(uint32_t(key), false);
    s_programHeld[key] = 0;
}

void F_KeyboardCheckDirect(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    const int key = Arg_GetInt32(args, 0);
    bool down = false;
    if (key == 1) {
        // The any-key scan covers 8..254, so keys below 8 do not count here, while keyCheck looks
        // over all 256 entries.
        for (int k = 8; k <= 254 && !down; ++k) down = Window_KeyDownNow(uint32_t(k));
    } else {
        // The sign is tested before the cast, which would turn -1 into a huge code. Code 0 is
        // passed on like any other and does not mean "no key" as it does in keyCheck.
        down = key >= 0 && Window_KeyDownNow(uint32_t(key));
    }
    number(r, down ? 1 : 0);
}

void F_KeyboardVirtualShow(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // Until a hide has set the flag, a show only changes the status that keyboard_virtual_status
    // reports. The four arguments it is registered with are not read.
    if (s_contextKept) Window_SetTextInput(true);
    s_virtualShown = true;
}

void F_KeyboardVirtualHide(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // Text input is switched off even when no show came before.
    Window_SetTextInput(false);
    s_contextKept = true;
    s_virtualShown = false;
}

void F_KeyboardVirtualStatus(RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_Bool(s_virtualShown); }
// The script gets 0 whether or not the keyboard is shown, so a layout that makes room for it does
// not move.
void F_KeyboardVirtualHeight(RValue& r, CInstance*, CInstance*, int, RValue*) { number(r, 0); }

void F_KeyboardVirtualSetPosition(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int x = Arg_GetInt32(args, 0), y = Arg_GetInt32(args, 1);
    // Before the first hide the position is dropped, not remembered for later.
    if (s_contextKept) Window_SetTextInputPosition(x, y);
}

// Mouse -----------------------------------------------------------------------

void F_MouseCheckButton(RValue& r, CInstance*, CInstance*, int, RValue* args) { number(r, Mouse_CheckButton(0, Arg_GetInt32(args, 0))); }
void F_MouseCheckButtonPressed(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, Mouse_CheckButtonPressed(0, Arg_GetInt32(args, 0)));
}
void F_MouseCheckButtonReleased(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, Mouse_CheckButtonReleased(0, Arg_GetInt32(args, 0)));
}
// The device is argument 0 and the button argument 1. Neither is checked here, as buttonCheck
// deals with values out of range.
void F_DeviceMouseCheckButton(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, Mouse_CheckButton(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1)));
}
void F_DeviceMouseCheckButtonPressed(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, Mouse_CheckButtonPressed(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1)));
}
void F_DeviceMouseCheckButtonReleased(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, Mouse_CheckButtonReleased(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1)));
}

// The wheel is read from device 0 only, the entry that stands for the mouse.
void F_MouseWheelUp(RValue& r, CInstance*, CInstance*, int, RValue*) { number(r, Input_Frame().wheelUp[0]); }
void F_MouseWheelDown(RValue& r, CInstance*, CInstance*, int, RValue*) { number(r, Input_Frame().wheelDown[0]); }

void F_MouseClear(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // Clicks still in the message queue must reach the pending input before the clear, as in
    // F_KeyboardClear.
    pump();
    const int button = Arg_GetInt32(args, 0);
    // Only -1 clears all buttons; other values, those out of range included, are left to
    // Mouse_ClearButton.
    if (button != -1) {
        Mouse_ClearButton(button);
        return;
    }
    InputState& f = Input_Frame();
    PendingInput& p = Input_Pending();
    for (int b = 0; b < kInputButtons; ++b) {
        // The frame input keeps buttons per device, so index 0 is named; the pending input has a
        // single set of five.
        f.buttonDown[0][b] = f.buttonPressed[0][b] = f.buttonReleased[0][b] = 0;
        p.buttonDown[b] = p.buttonPressed[b] = p.buttonReleased[b] = 0;
        // Set for all five buttons, whether they were down or not.
        p.buttonCleared[b] = 1;
    }
    // Drops the low five bits, the contact bit among them, and marks the device as cleared:
    // 0x00000001 becomes 0x20000000. The other bits are kept.
    p.deviceWord[0] = (p.deviceWord[0] & ~0x1Fu) | kDeviceCleared;
}

void F_IoClear(RValue&, CInstance*, CInstance*, int, RValue*)
{
    pump();
    Input_Clear();
}

// The argument is read and its value dropped; the call changes no input state.
void F_DeviceMouseDbclickEnable(RValue&, CInstance*, CInstance*, int, RValue* args) { Arg_GetBool(args, 0); }
void F_BrowserInputCapture(RValue&, CInstance*, CInstance*, int, RValue*) {}

// Modal dialogs -----------------------------------------------------------------

// The host's bracket around a modal dialog's wait: a connected debugger
// stays served while the dialog holds this thread.
class ModalWait {
public:
    // A missing hook counts as not begun. Whether the end is due is fixed here, so the destructor
    // does not have to ask again.
    explicit ModalWait(bool notice) : m_begun(Input_HostHooks().modalBegin && Input_HostHooks().modalBegin(notice)) {}
    ~ModalWait()
    {
        if (m_begun && Input_HostHooks().modalEnd) Input_HostHooks().modalEnd();
    }
    // A copy would call modalEnd a second time for the same begin.
    ModalWait(const ModalWait&) = delete;
    ModalWait& operator=(const ModalWait&) = delete;

private:
    bool m_begun;
};

void F_ShowMessage(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // The text is built before the bracket opens, so the debugger is served only during the wait
    // itself.
    const std::string text = RValue_Text(&args[0]);
    {
        ModalWait wait(true);
        if (dialogsOff()) ReleaseConsole.Output("show_message: %s\n", text.c_str());
        else ShowErrorMessageBox(text.c_str());
    }
    // The key or click that closed the box must not reach the game as input. The inner block has
    // already ended the wait by now.
    Input_Clear();
}

// A modal dialog can be answered: there is a display to show it on.
bool modalShown() { return !dialogsOff() && Window_VideoReady() && !Window_IsOffscreen(); }

// The answer of a modal question or input query: 1 OK or Yes, 0 Cancel or
// No, with the typed text; without a display, logged and answered 0.
int askModal(int kind, const char* name, const std::string& prompt, const std::string& defaultText, std::string* text)
{
    // Stays -1 when no dialog is run; a negative answer from the dialog itself is treated the same
    // way below.
    int answer = -1;
    {
        // The question gives the debugger notice; the input queries do not.
        ModalWait wait(kind == ASYNC_DIALOG_QUESTION);
        // Runs a nested loop and returns once the dialog is answered, so the code after it may
        // find input state that changed in the meantime.
        if (modalShown()) answer = AsyncDialog_RunModal(kind, s_caption.c_str(), prompt.c_str(), defaultText.c_str(), text);
    }
    if (answer < 0) {
        ReleaseConsole.Output("%s: %s (no dialog: answered %s)\n", name, prompt.c_str(), kind == ASYNC_DIALOG_QUESTION ? "No" : "Cancel");
        // The default text is not used as an answer: without a display, get_string with the
        // default "abc" returns an empty text.
        text->clear();
        answer = 0;
    }
    return answer;
}

void F_ShowQuestion(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    std::string text;
    number(r, askModal(ASYNC_DIALOG_QUESTION, "show_question", RValue_Text(&args[0]), "", &text));
    Input_Clear();
}

// get_string (prompt, default): the typed text, the empty text on Cancel.
void F_GetString(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    std::string text;
    // The answer itself is not looked at, as the text alone is the result.
    askModal(ASYNC_DIALOG_INPUT, "get_string", RValue_Text(&args[0]), RValue_Text(&args[1]), &text);
    RValue_SetString(&r, text.c_str());
    Input_Clear();
}

// get_integer (prompt, default): the typed text read as a number (0 when it
// is none); on Cancel the result stays as the caller prepared it.
void F_GetInteger(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    std::string text;
    // The number is read from the start of the text: "12abc" gives 12 and "abc" gives 0. A
    // cancelled query leaves r alone, so it differs from a typed 0 only if the caller prepared
    // another value.
    if (askModal(ASYNC_DIALOG_INPUT, "get_integer", RValue_Text(&args[0]), RValue_Text(&args[1]), &text) == 1)
        number(r, std::atof(text.c_str()));
    Input_Clear();
}

void F_ShowError(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const std::string text = RValue_Text(&args[0]);
    // Read for the script's second argument, but its value has no influence on the error raised.
    Arg_GetBool(args, 1);
    // Passed through "%s" so that percent signs in the script's text are not taken as format
    // directives.
    Error_Raise("%s", text.c_str());
}

void F_ShowInfo(RValue&, CInstance*, CInstance*, int, RValue*)
{
    ReleaseConsole.Output("show_info(str) not supported\n");
    Input_Clear();
}

void F_LoadInfo(RValue& r, CInstance*, CInstance*, int, RValue*)
{
    ReleaseConsole.Output("load_info(str) not supported\n");
    number(r, 0);
}

// Serves all four file dialog names, with 2 or 4 arguments, because it reads none of them.
void F_FileDialog(RValue& r, CInstance*, CInstance*, int, RValue*)
{
    // No file dialog: cancelled.
    RValue_SetString(&r, "");
    Input_Clear();
}

// Asynchronous dialogs ------------------------------------------------------------

int queueDialog(int kind, const std::string& caption, const std::string& message, const std::string& defaultText = "")
{
    // Only the message-box switch is looked at here, while modalShown also tests for video and the
    // offscreen driver. The strings may be temporaries of the caller, so their pointers hold only
    // for this call.
    return AsyncDialog_Queue(kind, caption.c_str(), message.c_str(), defaultText.c_str(), !dialogsOff());
}

void F_ShowMessageAsync(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, queueDialog(ASYNC_DIALOG_MESSAGE, s_caption, RValue_Text(&args[0])));
    // Runs as soon as the dialog is queued, not when it is answered, so input that arrives while
    // it is open is not covered.
    Input_Clear();
}
void F_ShowQuestionAsync(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    number(r, queueDialog(ASYNC_DIALOG_QUESTION, s_caption, RValue_Text(&args[0])));
    Input_Clear();
}
void F_GetLoginAsync(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    // This kind carries its two arguments in the caption and message places, so s_caption is not
    // used. The input is not cleared.
    number(r, queueDialog(ASYNC_DIALOG_LOGIN, RValue_Text(&args[0]), RValue_Text(&args[1])));
}
// get_string_async and get_integer_async (prompt, default): the default
// travels as text.
void F_GetStringAsync(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    // Registered for strings and integers alike, so nothing in this call tells the two apart; both
    // queue the same kind of dialog.
    number(r, queueDialog(ASYNC_DIALOG_INPUT, s_caption, RValue_Text(&args[0]), RValue_Text(&args[1])));
}
} // namespace

// A device outside 0..9 has no buttons down.
namespace {
// Each row of bytes is one device with its five buttons. Only the bytes differ between down,
// pressed and released, so the three public checks share the rules for -1, 0 and bad values.
double buttonCheck(const uint8_t (*bytes)[kInputButtons], int device, int button)
{
    const bool valid = device >= 0 && device < kInputDevices;
    bool any = false;
    if (valid)
        for (int b = 0; b < kInputButtons; ++b) any = any || bytes[device][b] == 1;
    if (button == -1) return any;
    // For a device out of range any stays false: device 12 answers 1 here for button 0, and 0 for
    // -1 and for 1..5.
    if (button == 0) return !any;
    // Button 1 is at index 0. The device is tested again because the row may be read only when it
    // exists.
    if (button >= 1 && button <= kInputButtons) return valid ? bytes[device][button - 1] : 0;
    return 0;
}
} // namespace

double Mouse_CheckButton(int device, int button) { return buttonCheck(Input_Frame().buttonDown, device, button); }
double Mouse_CheckButtonPressed(int device, int button) { return buttonCheck(Input_Frame().buttonPressed, device, button); }
double Mouse_CheckButtonReleased(int device, int button) { return buttonCheck(Input_Frame().buttonReleased, device, button); }

void InputBuiltins_ReleaseProgramKeys()
{
    for (int k = 1; k <= 254; ++k)
        if (s_programHeld[k]) {
            // Without this, the system would go on seeing a key as held after the program that
            // pressed it has ended.
            Window_SendKey(uint32_t(k), false);
            // With the mark gone, a second call sends nothing.
            s_programHeld[k] = 0;
        }
}

void Interaction_InitFunctions()
{
    // The game header must be loaded before this runs, otherwise the dialogs keep the fallback
    // caption. The name is copied into the string, so later changes to the header do not show.
    s_caption = g_GameHeader.displayName ? g_GameHeader.displayName : "Made with Tarnwick";
    // A fresh start forgets an earlier show or hide. The marks of held keys are not touched here.
    s_virtualShown = s_contextKept = false;
    static const BuiltinFunction kDialogs[] = {
        {"show_message", F_ShowMessage, 1},
        {"show_question", F_ShowQuestion, 1},
        {"show_message_async", F_ShowMessageAsync, 1},
        {"show_question_async", F_ShowQuestionAsync, 1},
        {"show_error", F_ShowError, 2},
        {"show_info", F_ShowInfo, 0},
        {"load_info", F_LoadInfo, 1},
    };
    Function_AddTable(kDialogs);
    Highscore_InitFunctions();
    // The last value of an entry is its argument count. get_integer_async and get_string_async
    // share one function, and so do the four file dialog names.
    static const BuiltinFunction kEntryAndKeys[] = {
        {"get_integer", F_GetInteger, 2},
        {"get_integer_async", F_GetStringAsync, 2},
        {"get_string", F_GetString, 2},
        {"get_string_async", F_GetStringAsync, 2},
        {"get_login_async", F_GetLoginAsync, 2},
        {"get_open_filename", F_FileDialog, 2},
        {"get_save_filename", F_FileDialog, 2},
        {"get_open_filename_ext", F_FileDialog, 4},
        {"get_save_filename_ext", F_FileDialog, 4},
        {"keyboard_get_numlock", F_KeyboardGetNumlock, 0},
        {"keyboard_set_numlock", F_KeyboardSetNumlock, 1},
        {"keyboard_key_press", F_KeyboardKeyPress, 1},
        {"keyboard_key_release", F_KeyboardKeyRelease, 1},
        {"keyboard_set_map", F_KeyboardSetMap, 2},
        {"keyboard_get_map", F_KeyboardGetMap, 1},
        {"keyboard_unset_map", F_KeyboardUnsetMap, 0},
        {"keyboard_check", F_KeyboardCheck, 1},
        {"keyboard_check_pressed", F_KeyboardCheckPressed, 1},
        {"keyboard_check_released", F_KeyboardCheckReleased, 1},
        {"keyboard_check_direct", F_KeyboardCheckDirect, 1},
        {"mouse_check_button", F_MouseCheckButton, 1},
        {"mouse_check_button_pressed", F_MouseCheckButtonPressed, 1},
        {"mouse_check_button_released", F_MouseCheckButtonReleased, 1},
        {"mouse_wheel_up", F_MouseWheelUp, 0},
        {"mouse_wheel_down", F_MouseWheelDown, 0},
        {"keyboard_virtual_show", F_KeyboardVirtualShow, 4},
        {"keyboard_virtual_hide", F_KeyboardVirtualHide, 0},
        {"keyboard_virtual_status", F_KeyboardVirtualStatus, 0},
        {"keyboard_virtual_height", F_KeyboardVirtualHeight, 0},
        {"keyboard_virtual_set_position", F_KeyboardVirtualSetPosition, 2},
        {"keyboard_clear", F_KeyboardClear, 1},
        {"mouse_clear", F_MouseClear, 1},
        {"io_clear", F_IoClear, 0},
        // Registered with the one argument it reads.
        {"device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 1},
        {"browser_input_capture", F_BrowserInputCapture, 1},
    };
    Function_AddTable(kEntryAndKeys);
    Gesture_InitFunctions();
}

void InputDevice_InitFunctions()
{
    // Registered apart from the mouse_check_button family, though the answers agree: device 0 here
    // gives the same result as the functions without a device.
    static const BuiltinFunction kBuiltins[] = {
        {"device_mouse_check_button", F_DeviceMouseCheckButton, 2},
        {"device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed, 2},
        {"device_mouse_check_button_released", F_DeviceMouseCheckButtonReleased, 2},
    };
    Function_AddTable(kBuiltins);
}
