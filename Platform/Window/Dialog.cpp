/*
 * Draws and runs simple dialogs in SDL windows, painting every control by hand with one shared
 * font. Dialog_Create turns a specification in dialog units into pixel rectangles and ties the
 * dialog to its window, and Dialog_Show makes it visible. Dialog_TakeEvent finds the dialog from
 * an event's window id and passes keys, text and clicks on, which change the focus or text and
 * repaint, or call the owner's handler with a control id. The handler decides what a command
 * means; a dialog lives until Dialog_Destroy.
 */
#include "Platform/Window/Dialog.h"
#include "Platform/Window/Window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <algorithm>
#include <vector>

struct DialogControl {
    int32_t id;
    DialogControlKind kind;
    DialogRect rect;
    std::string text;
};

// The window's data holds a pointer to this object, so it must stay at one address while the
// window exists. The rectangles in controls are in pixels, and the order of controls is also the
// Tab order.
struct PlatformDialog {
    SDL_Window* window = nullptr;
    std::vector<DialogControl> controls;
    int32_t focus = -1;            // index of the focused control
    DialogCommandHandler handler = nullptr;
    void* user = nullptr;
    bool visible = false;
};

namespace {
constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kFontPoints = 8;
constexpr int kDpi = 96;

// Shared by all dialogs and kept after they are destroyed. The two sizes are stand-by values until
// fontReady has measured the font.
struct DialogSystem {
    TTF_Font* font = nullptr;
    bool ttfStarted = false;
    int32_t averageWidth = 6;
    int32_t lineHeight = 13;
};
DialogSystem s_dialogs;

bool fontReady()
{
    if (s_dialogs.font) return true;
    // Remembered separately so that a retry after a failed font load does not start the library a
    // second time.
    if (!s_dialogs.ttfStarted) {
        if (TTF_Init() != 0) return false;
        s_dialogs.ttfStarted = true;
    }
    s_dialogs.font = TTF_OpenFontDPI(kFontPath, kFontPoints, kDpi, kDpi);
    if (!s_dialogs.font) return false;
    int w = 0, h = 0;
    // The average width of the Latin letters, as dialog units take it.
    TTF_SizeUTF8(s_dialogs.font, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &w, &h);
    // Adding 26, half of the 52 letters, rounds to the nearest pixel: a width of 340 gives 366 /
    // 52 = 7.
    s_dialogs.averageWidth = std::max(1, (w + 26) / 52);
    s_dialogs.lineHeight = std::max(1, TTF_FontLineSkip(s_dialogs.font));
    return true;
}

int32_t textWidth(const std::string& text)
{
    int w = 0, h = 0;
    if (text.empty() || TTF_SizeUTF8(s_dialogs.font, text.c_str(), &w, &h) != 0) return 0;
    return w;
}

// The length of the UTF-8 sequence starting with byte c.
size_t sequenceLength(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

// Text cut into the lines it takes at width: each line feed starts a line;
// a line breaks after the last space that fits, or inside a word wider than
// the width.
std::vector<std::string> wrap(const std::string& text, int32_t width)
{
    // Empty text takes no lines, but an empty line between line feeds takes one.
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        std::string rest = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Text with CR LF line ends leaves the CR at the end of the piece.
        if (!rest.empty() && rest.back() == '\r') rest.pop_back();
        do {
            if (textWidth(rest) <= width) {
                lines.push_back(rest);
                break;
            }
            // Walks whole characters and measures the growing prefix each time. fit ends as the
            // byte length of the longest prefix within width, and lastSpace as the last space
            // inside it.
            size_t fit = 0, lastSpace = std::string::npos;
            for (size_t i = 0; i < rest.size();) {
                const size_t next = std::min(rest.size(), i + sequenceLength(static_cast<unsigned char>(rest[i])));
                if (textWidth(rest.substr(0, next)) > width) break;
                if (rest[i] == ' ') lastSpace = i;
                fit = next;
                i = next;
            }
            // When "hello wo" of "hello world" fits, the cut falls at the space, 5, and "world"
            // goes on to the next line. A space at position 0 is ignored because it would give an
            // empty line. At least one character is taken even if it is wider than width, or the
            // loop would never end.
            size_t cut = lastSpace != std::string::npos && lastSpace > 0 ? lastSpace : std::max<size_t>(fit, sequenceLength(rest[0]));
            lines.push_back(rest.substr(0, cut));
            while (cut < rest.size() && rest[cut] == ' ') ++cut;
            // The spaces at the break are dropped with the line, so trailing spaces alone do not
            // make another line.
            rest.erase(0, cut);
        } while (!rest.empty());
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

DialogControl* controlById(PlatformDialog* d, int32_t id)
{
    for (DialogControl& c : d->controls)
        if (c.id == id) return &c;
    return nullptr;
}
// The cast only reuses the search above, which changes nothing; the result is const again.
const DialogControl* controlById(const PlatformDialog* d, int32_t id) { return controlById(const_cast<PlatformDialog*>(d), id); }

// Depends on the order of the enumeration: a kind placed before DIALOG_PASSWORD becomes able to
// take the focus.
bool focusable(const DialogControl& c) { return c.kind <= DIALOG_PASSWORD; }
bool isEdit(const DialogControl& c) { return c.kind == DIALOG_EDIT || c.kind == DIALOG_PASSWORD; }
bool isButton(const DialogControl& c) { return c.kind == DIALOG_BUTTON || c.kind == DIALOG_DEFAULT_BUTTON; }

std::string shown(const DialogControl& c)
{
    if (c.kind != DIALOG_PASSWORD) return c.text;
    // Counts characters, not bytes, so a two-byte letter shows as one star.
    size_t count = 0;
    for (size_t i = 0; i < c.text.size(); i += sequenceLength(static_cast<unsigned char>(c.text[i]))) ++count;
    return std::string(count, '*');
}

void drawText(SDL_Surface* target, const std::string& text, int x, int y, SDL_Rect clip)
{
    if (text.empty()) return;
    SDL_Surface* s = TTF_RenderUTF8_Blended(s_dialogs.font, text.c_str(), SDL_Color{0, 0, 0, 255});
    if (!s) return;
    // Long text is cut at the control's edge. The clip is lifted again below, or it would confine
    // the drawing of the next controls.
    SDL_SetClipRect(target, &clip);
    SDL_Rect at{x, y, s->w, s->h};
    SDL_BlitSurface(s, nullptr, target, &at);
    SDL_SetClipRect(target, nullptr);
    SDL_FreeSurface(s);
}

void frame(SDL_Surface* target, SDL_Rect r, uint32_t colour, int thickness)
{
    // Each round draws a ring one pixel further in, so a thicker frame grows inwards and stays
    // within r.
    for (int t = 0; t < thickness; ++t) {
        const SDL_Rect edges[4] = {{r.x + t, r.y + t, r.w - 2 * t, 1},
                                   {r.x + t, r.y + r.h - 1 - t, r.w - 2 * t, 1},
                                   {r.x + t, r.y + t, 1, r.h - 2 * t},
                                   {r.x + r.w - 1 - t, r.y + t, 1, r.h - 2 * t}};
        SDL_FillRects(target, edges, 4, colour);
    }
}

void draw(PlatformDialog* d)
{
    // Lets the setters call draw at any time, even before the dialog is shown.
    if (!d->visible) return;
    // Fetched for every repaint because a resize invalidates the earlier surface; SDL owns it, so
    // it is not freed.
    SDL_Surface* s = SDL_GetWindowSurface(d->window);
    if (!s) return;
    const uint32_t face = SDL_MapRGB(s->format, 240, 240, 240), white = SDL_MapRGB(s->format, 255, 255, 255),
                   dark = SDL_MapRGB(s->format, 100, 100, 100), focusColour = SDL_MapRGB(s->format, 0, 90, 200);
    SDL_FillRect(s, nullptr, face);
    const int lh = s_dialogs.lineHeight;
    for (size_t i = 0; i < d->controls.size(); ++i) {
        const DialogControl& c = d->controls[i];
        const SDL_Rect r{c.rect.x, c.rect.y, c.rect.width, c.rect.height};
        const bool focused = int32_t(i) == d->focus;
        if (isEdit(c)) {
            SDL_FillRect(s, &r, white);
            frame(s, r, focused ? focusColour : dark, 1);
            drawText(s, shown(c), r.x + 3, r.y + (r.h - lh) / 2, r);
        } else if (isButton(c)) {
            // The default button is told apart by its double frame, the focused control by its
            // colour.
            frame(s, r, focused ? focusColour : dark, c.kind == DIALOG_DEFAULT_BUTTON ? 2 : 1);
            drawText(s, c.text, r.x + (r.w - textWidth(c.text)) / 2, r.y + (r.h - lh) / 2, r);
        } else {
            int y = r.y;
            for (const std::string& line : wrap(c.text, c.rect.width)) {
                const int x = c.kind == DIALOG_CENTRED_TEXT ? r.x + (r.w - textWidth(line)) / 2 : r.x;
                drawText(s, line, x, y, r);
                y += lh;
            }
        }
    }
    SDL_UpdateWindowSurface(d->window);
}

void command(PlatformDialog* d, int32_t id)
{
    // No caller in this file touches d after this returns, which leaves the handler free to
    // destroy the dialog. Keep it the last use of d.
    if (d->handler) d->handler(d, id, d->user);
}

void moveFocus(PlatformDialog* d, int step)
{
    const int n = int(d->controls.size());
    for (int k = 1; k <= n; ++k) {
        // Adding n before the last remainder keeps the index from going negative: with four
        // controls, stepping back from 0 gives (0 - 1 + 4) % 4 = 3. With no focus yet, a forward
        // step starts at 0 and a backward one at the last control. An empty dialog never enters
        // the loop, so n is not 0 here.
        const int i = ((d->focus < 0 ? (step > 0 ? -1 : 0) : d->focus) + step * k % n + n) % n;
        if (focusable(d->controls[size_t(i)])) {
            d->focus = i;
            return;
        }
    }
}

int32_t defaultButton(const PlatformDialog* d)
{
    for (const DialogControl& c : d->controls)
        if (c.kind == DIALOG_DEFAULT_BUTTON) return c.id;
    return -1;
}

PlatformDialog* dialogOfWindow(uint32_t windowId)
{
    SDL_Window* w = SDL_GetWindowFromID(windowId);
    // Null for a window that is not a dialog, which is how Dialog_TakeEvent leaves other windows'
    // events alone.
    return w ? static_cast<PlatformDialog*>(SDL_GetWindowData(w, kDialogWindowData)) : nullptr;
}

void keyDown(PlatformDialog* d, const SDL_Keysym& key)
{
    DialogControl* focused = d->focus >= 0 ? &d->controls[size_t(d->focus)] : nullptr;
    switch (key.sym) {
    case SDLK_TAB:
        moveFocus(d, (key.mod & KMOD_SHIFT) ? -1 : 1);
        draw(d);
        return;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: {
        // A focused button wins over the default one; from an edit field, Enter presses the
        // default button. With neither, the id is -1 and nothing is sent.
        const int32_t id = focused && isButton(*focused) ? focused->id : defaultButton(d);
        if (id >= 0) command(d, id);
        return;
    }
    case SDLK_SPACE:
        if (focused && isButton(*focused)) command(d, focused->id);
        return;
    case SDLK_ESCAPE:
        // Escape sends the same command, 2, as closing the window, whether or not a control has
        // that id.
        command(d, 2);
        return;
    case SDLK_BACKSPACE:
        if (focused && isEdit(*focused) && !focused->text.empty()) {
            // Steps back over continuation bytes to the lead byte, so a multi-byte character goes
            // as a whole and the text stays valid UTF-8.
            size_t at = focused->text.size() - 1;
            while (at > 0 && (static_cast<unsigned char>(focused->text[at]) & 0xC0) == 0x80) --at;
            focused->text.erase(at);
            draw(d);
        }
        return;
    default:
        return;
    }
}

void click(PlatformDialog* d, int x, int y, bool down)
{
    for (size_t i = 0; i < d->controls.size(); ++i) {
        const DialogControl& c = d->controls[i];
        // The right and bottom edges lie outside, so controls that touch never share a pixel.
        if (!focusable(c) || x < c.rect.x || y < c.rect.y || x >= c.rect.x + c.rect.width || y >= c.rect.y + c.rect.height) continue;
        if (down) {
            // The press only moves the focus; a button's command waits for the release. Pressing
            // one button and releasing over another does nothing, because the focus is still on
            // the first.
            d->focus = int32_t(i);
            draw(d);
        } else if (isButton(c) && d->focus == int32_t(i)) {
            command(d, c.id);
        }
        // Where controls overlap, the first in the list gets the click.
        return;
    }
}
} // namespace

PlatformDialog* Dialog_Create(const DialogSpec& spec, DialogCommandHandler handler, void* user)
{
    // The font comes before the window because its measurements give the window's size.
    if (!Window_VideoReady() || !fontReady()) return nullptr;
    const int32_t ax = s_dialogs.averageWidth, ay = s_dialogs.lineHeight;
    // A horizontal unit is a quarter of the average letter width and a vertical one an eighth of
    // the line height, rounded down. With 6 and 13 pixels, 50 units across give 75 pixels and 14
    // units down give 22.
    auto px = [&](int32_t units) { return units * ax / 4; };
    auto py = [&](int32_t units) { return units * ay / 8; };
    SDL_Window* w = SDL_CreateWindow(spec.caption ? spec.caption : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, px(spec.width),
                                     py(spec.height), SDL_WINDOW_HIDDEN);
    if (!w) return nullptr;
    PlatformDialog* d = new PlatformDialog;
    d->window = w;
    d->handler = handler;
    d->user = user;
    for (int32_t i = 0; i < spec.count; ++i) {
        const DialogControlSpec& c = spec.controls[i];
        // The text is copied, so the specification need not outlive this call; a null text becomes
        // empty.
        d->controls.push_back(DialogControl{c.id, c.kind, DialogRect{px(c.x), py(c.y), px(c.width), py(c.height)}, c.text ? c.text : ""});
    }
    // The focus is still -1, so this picks the first control that can take it, or leaves -1 if
    // there is none.
    moveFocus(d, 1);
    SDL_SetWindowData(w, kDialogWindowData, d);
    return d;
}

void Dialog_Show(PlatformDialog* d)
{
    if (!d) return;
    SDL_ShowWindow(d->window);
    SDL_RaiseWindow(d->window);
    // Must be set before draw, which does nothing for a hidden dialog.
    d->visible = true;
    // SDL sends typed characters as SDL_TEXTINPUT events only while text input is on.
    SDL_StartTextInput();
    draw(d);
}

void Dialog_Destroy(PlatformDialog* d)
{
    if (!d) return;
    // Once the window is gone its id no longer resolves, so events still queued for it do not
    // reach the deleted dialog.
    SDL_DestroyWindow(d->window);
    delete d;
}


void Dialog_SetCaption(PlatformDialog* d, const char* utf8) { SDL_SetWindowTitle(d->window, utf8 ? utf8 : ""); }

void Dialog_SetText(PlatformDialog* d, int32_t id, const char* utf8)
{
    // An unknown id changes no text. The rectangle stays as it is, so longer text may be clipped
    // until the caller resizes the control.
    if (DialogControl* c = controlById(d, id)) c->text = utf8 ? utf8 : "";
    draw(d);
}

std::string Dialog_GetText(const PlatformDialog* d, int32_t id)
{
    const DialogControl* c = controlById(d, id);
    return c ? c->text : std::string();
}


void Dialog_SetFocus(PlatformDialog* d, int32_t id)
{
    // An unknown id, or a control that cannot take the focus, leaves it where it was.
    for (size_t i = 0; i < d->controls.size(); ++i)
        if (d->controls[i].id == id && focusable(d->controls[i])) d->focus = int32_t(i);
    draw(d);
}

DialogRect Dialog_GetSize(const PlatformDialog* d)
{
    DialogRect r{0, 0, 0, 0};
    SDL_GetWindowSize(d->window, &r.width, &r.height);
    return r;
}

void Dialog_SetSize(PlatformDialog* d, int32_t width, int32_t height)
{
    // SDL refuses sizes below 1. The controls keep their rectangles; moving them is up to the
    // caller.
    SDL_SetWindowSize(d->window, std::max(1, width), std::max(1, height));
    draw(d);
}

bool Dialog_GetControlRect(const PlatformDialog* d, int32_t id, DialogRect* out)
{
    const DialogControl* c = controlById(d, id);
    if (!c) return false;
    *out = c->rect;
    return true;
}

void Dialog_SetControlRect(PlatformDialog* d, int32_t id, const DialogRect& rect)
{
    // The rectangle is in pixels, as Dialog_GetControlRect returns it, not in the dialog units of
    // the specification.
    if (DialogControl* c = controlById(d, id)) c->rect = rect;
    draw(d);
}

int32_t Dialog_LineHeight(const PlatformDialog*) { return s_dialogs.lineHeight; }

int32_t Dialog_WrappedLines(const PlatformDialog*, const char* utf8, int32_t width)
{
    // Measures with the shared font, so a dialog must have been created before. It uses the same
    // wrapping as draw, so the count times the line height is the height the text needs.
    return utf8 ? int32_t(wrap(utf8, width).size()) : 0;
}

bool Dialog_TakeEvent(const SDL_Event& e)
{
    // Each event type keeps its window id in a different member. SDL numbers windows from 1, so 0
    // means the event belongs to none.
    uint32_t id = 0;
    switch (e.type) {
    case SDL_WINDOWEVENT: id = e.window.windowID; break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: id = e.key.windowID; break;
    case SDL_TEXTINPUT: id = e.text.windowID; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: id = e.button.windowID; break;
    case SDL_MOUSEMOTION: id = e.motion.windowID; break;
    case SDL_MOUSEWHEEL: id = e.wheel.windowID; break;
    default: return false;
    }
    PlatformDialog* d = id ? dialogOfWindow(id) : nullptr;
    if (!d) return false;
    switch (e.type) {
    case SDL_WINDOWEVENT:
        // Closing only tells the handler; the window stays until the owner destroys the dialog.
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) command(d, 2);
        else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) draw(d);
        break;
    case SDL_KEYDOWN:
        keyDown(d, e.key.keysym);
        break;
    case SDL_TEXTINPUT:
        if (d->focus >= 0 && isEdit(d->controls[size_t(d->focus)])) {
            // The event may carry several bytes of UTF-8, all appended at the end, since there is
            // no caret position.
            d->controls[size_t(d->focus)].text += e.text.text;
            draw(d);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) click(d, e.button.x, e.button.y, e.type == SDL_MOUSEBUTTONDOWN);
        break;
    default:
        break;
    }
    // An event for a dialog counts as taken even when nothing reacts to it, such as mouse motion,
    // so the caller does not handle it again.
    return true;
}
