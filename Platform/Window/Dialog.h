// Dialog windows: a top-level window of its own beside the main window,
// laid out from a template in dialog units (x: a quarter of the font's
// average character width, y: an eighth of its line height) and drawn with
// DejaVu Sans at 8 points. Static texts wrap at their width; edits take
// typed text (a password edit shows '*'); buttons are clicked.
//
// The keys of a dialog: Tab moves the focus to the next edit or button,
// Enter presses the focused button (the default button when the focus is in
// an edit), Escape and the window's close button give command 2. Commands
// reach the dialog's handler while the message queue pumps system events
// (Message_Peek), so a dialog lives beside the game's frames.
#pragma once
#include <cstdint>
#include <string>

enum DialogControlKind : int32_t {
    DIALOG_BUTTON,
    DIALOG_DEFAULT_BUTTON,
    DIALOG_EDIT,
    DIALOG_PASSWORD,
    DIALOG_LEFT_TEXT,
    DIALOG_CENTRED_TEXT,
};

struct DialogControlSpec {
    int32_t id;
    DialogControlKind kind;
    int32_t x, y, width, height;   // dialog units
    const char* text;
};

struct DialogSpec {
    int32_t width, height;         // dialog units (client area)
    const char* caption;
    const DialogControlSpec* controls;
    int32_t count;
};

struct DialogRect {
    int32_t x, y, width, height;   // pixels; controls in client coordinates
};

struct PlatformDialog;
// A dialog's SDL window carries its dialog as the window data of this name:
// an event's window id leads to its dialog through SDL.
constexpr const char* kDialogWindowData = "PlatformDialog";
typedef void (*DialogCommandHandler)(PlatformDialog* dialog, int32_t command, void* user);

// A hidden dialog, or null when there is no video or no font.
PlatformDialog* Dialog_Create(const DialogSpec& spec, DialogCommandHandler handler, void* user);
void Dialog_Show(PlatformDialog* dialog);
// The window goes at once; a handler may destroy its own dialog.
void Dialog_Destroy(PlatformDialog* dialog);

void Dialog_SetCaption(PlatformDialog* dialog, const char* utf8);
void Dialog_SetText(PlatformDialog* dialog, int32_t id, const char* utf8);
std::string Dialog_GetText(const PlatformDialog* dialog, int32_t id);
void Dialog_SetFocus(PlatformDialog* dialog, int32_t id);

// Geometry in pixels. False for a control the dialog lacks.
DialogRect Dialog_GetSize(const PlatformDialog* dialog);
void Dialog_SetSize(PlatformDialog* dialog, int32_t width, int32_t height);
bool Dialog_GetControlRect(const PlatformDialog* dialog, int32_t id, DialogRect* out);
void Dialog_SetControlRect(PlatformDialog* dialog, int32_t id, const DialogRect& rect);
// The font's line height, and the number of lines text takes when wrapped
// at width pixels (words wider than the width break inside; every line feed
// starts a line; an empty text takes none).
int32_t Dialog_LineHeight(const PlatformDialog* dialog);
int32_t Dialog_WrappedLines(const PlatformDialog* dialog, const char* utf8, int32_t width);

// The pump's part: true when the event belongs to a dialog's window (it is
// then handled here and goes no further).
union SDL_Event;
bool Dialog_TakeEvent(const SDL_Event& event);
