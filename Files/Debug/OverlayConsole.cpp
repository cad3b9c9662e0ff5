// The "Log" tool window: the captured log text above an input line that runs
// built-ins and scripts by name with the rest of the line as arguments, or
// prints a built-in variable; Tab offers completions, Up and Down walk the
// history of entered lines.
#include "Files/Debug/OverlayConsole.h"

#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"
#include "Files/World/World.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace {
// The log text, written by the log hook on whichever thread logs. The lock
// is recursive: a built-in run from the console logs while the window's
// drawing holds it.
struct LogRecord {
    // Guards text against threads that log while the window reads, trims or clears it.
    std::recursive_mutex lock;
    std::string text;
    // The line hook that was in place before ours; it is called after each line so that earlier
    // listeners keep receiving the log.
    LogHook previous = nullptr;
    // Prevents a second installation, which would save our own hook as the previous one and make
    // it call itself without end.
    bool installed = false;
};
LogRecord s_log;

// The cast is needed because std::isspace is undefined for negative values, which bytes above 0x7F
// become where char is signed.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
} // namespace

// Shortens the text from the front, but only at a line end, so the log never starts in the middle
// of a line. What remains is shorter than kLogKeep; if no line end lies past the limit, the text
// stays whole and longer than that.
void OverlayConsole_Trim(std::string& text)
{
    const size_t length = text.size();
    if (length <= kLogKeep) return;
    // The least that has to go. With a keep size of 10 and 15 characters the limit is 5: a line
    // ending at 4 is passed over, one ending at 9 is taken, and 6 characters remain.
    const size_t limit = length - kLogKeep;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        size_t end = i + 1;
        // Two different break characters in a row, such as CR LF, count as one line end; two equal
        // ones are two ends, the second closing an empty line.
        if (end < length && (text[end] == '\r' || text[end] == '\n') && text[end] != c) ++end;
        if (end > limit) {
            text.erase(0, end);
            return;
        }
        // Steps over the second character of a pair, which would otherwise be taken for a line end
        // of its own.
        i = end - 1;
    }
}

void OverlayConsole_LogHook(const char* line)
{
    {
        std::lock_guard<std::recursive_mutex> hold(s_log.lock);
        // A null line adds nothing, and the text is appended as it comes, without a line break of
        // its own.
        s_log.text += line ? line : "";
        OverlayConsole_Trim(s_log.text);
    }
    // Called after the lock is released, so a slow earlier hook, or one that takes locks itself,
    // does not hold up the window or other logging threads.
    if (s_log.previous) s_log.previous(line);
}

void OverlayConsole_InstallLogHook()
{
    if (s_log.installed) return;
    LogHooks hooks = Log_GetHooks();
    // Saved before the new hook goes in, since another thread may log as soon as Log_SetHooks has
    // run. The other hooks in the structure are passed back unchanged.
    s_log.previous = hooks.line;
    hooks.line = OverlayConsole_LogHook;
    Log_SetHooks(&hooks);
    s_log.installed = true;
}

// Splits the line in place by writing terminators into it; the tokens point into the caller's
// buffer, which must stay unchanged while they are used. Quotes stay part of the token, so
// OverlayConsole_Argument can tell "12" in quotes from the number 12. A null or blank line gives
// no tokens.
std::vector<char*> OverlayConsole_Tokenize(char* line)
{
    std::vector<char*> tokens;
    char* p = line;
    while (p && *p) {
        while (*p && isSpace(*p)) ++p;
        if (!*p) break;
        char* start = p;
        bool quoted = false;
        // White space inside quotes does not end a token, so show "a b" 3 gives three of them. An
        // unclosed quote takes the rest of the line.
        while (*p && (quoted || !isSpace(*p))) {
            if (*p == '"') quoted = !quoted;
            ++p;
        }
        tokens.push_back(start);
        // Moves past the new terminator only when a space was replaced; at the end of the line p
        // stays on the final zero and the outer loop stops.
        if (*p) *p++ = '\0';
    }
    return tokens;
}

// Turns one token into a value by the first reading that fits: quoted string, global, asset,
// boolean, number, and otherwise plain string. The previous content of out is overwritten without
// being released, so it must not own anything.
void OverlayConsole_Argument(const char* token, RValue* out)
{
    *out = RValue_Undefined();
    if (!token || !*token) return;
    const size_t length = std::strlen(token);
    if (token[0] == '"') {
        // Without the first and the last character; a lone quote is empty.
        const std::string inner = length >= 2 ? std::string(token + 1, length - 2) : std::string();
        RValue_InitString(out, inner.c_str());
        return;
    }
    if (std::strcmp(token, "global") == 0) {
        // Without a global instance the argument stays undefined; it does not fall through to
        // become the string "global".
        if (g_GlobalInstance) {
            out->obj = g_GlobalInstance;
            out->flags = 0;
            out->kind = VALUE_OBJECT;
        }
        return;
    }
    RValue ref;
    // Asset names are tried before booleans and numbers, so an asset with such a name wins. The
    // kind of the result shows whether one was found.
    Asset_MakeRef(token, &ref);
    if ((ref.kind & VALUE_KIND_MASK) == VALUE_REF) {
        *out = ref;
        return;
    }
    if (std::strcmp(token, "true") == 0 || std::strcmp(token, "false") == 0) {
        *out = RValue_Bool(token[0] == 't');
        return;
    }
    double number = 0;
    if (String_ParseReal(token, &number)) {
        *out = RValue_Number(number);
        return;
    }
    RValue_InitString(out, token);
}

// Names that start with the word come first, then shorter ones, then byte order: for "draw",
// draw_text goes before a shorter name that has the word in its middle. Equal names compare false
// both ways, as std::sort requires.
bool OverlayConsole_CandidateBefore(const char* a, const char* b, const std::string& word)
{
    const bool pa = std::strncmp(a, word.c_str(), word.size()) == 0;
    const bool pb = std::strncmp(b, word.c_str(), word.size()) == 0;
    if (pa != pb) return pa;
    const size_t la = std::strlen(a), lb = std::strlen(b);
    if (la != lb) return la < lb;
    return std::memcmp(a, b, la) < 0;
}

// Collects each name that contains the word, with case counting. The result holds borrowed
// pointers into the engine's tables, not copies, and LogWindow keeps them between draws, so those
// tables must stay in place meanwhile.
std::vector<const char*> OverlayConsole_GatherCandidates(const std::string& word)
{
    std::vector<const char*> names;
    auto consider = [&](const char* name) {
        if (name && std::strstr(name, word.c_str())) names.push_back(name);
    };
    for (int i = 0; i < g_FunctionCount; ++i) {
        const char* name = g_Functions[i].name;
        // Leaves out functions with an @ as first or second character. The second is read only
        // when the first is not the terminator.
        if (!name || name[0] == '@' || (name[0] && name[1] == '@')) continue;
        consider(name);
    }
    for (int i = 0; i < g_VarNames.builtinCount; ++i) consider(g_VarNames.builtins[i].name);
    for (int i = 0; i < ObjectType_Count(); ++i)
        if (ObjectType_Find(i)) consider(ObjectType_GetName(i));
    for (uint32_t i = 0; i < g_GameFile.stringCount; ++i) {
        const char* text = GameFile_StringAt(i);
        // Strings with spaces, line breaks or an @ are not offered as names. Testing for the word
        // here as well keeps the duplicate scan below to strings that match.
        if (!text || std::strpbrk(text, " \r\n@") || !std::strstr(text, word.c_str())) continue;
        bool seen = false;
        // The scan covers the names gathered from all sources so far, so a string that repeats a
        // function, variable or object name is not listed twice.
        for (size_t k = 0; k < names.size() && !seen; ++k) seen = std::strcmp(names[k], text) == 0;
        if (!seen) names.push_back(text);
    }
    std::sort(names.begin(), names.end(), [&word](const char* a, const char* b) { return OverlayConsole_CandidateBefore(a, b, word); });
    return names;
}

// A cursor outside the list, such as the resting value -1, goes to the newest entry in either
// direction. With 3 entries, Up from -1 visits 2, 1, 0 and then 2 again.
int OverlayConsole_HistoryStep(int cursor, int count, bool up)
{
    if (count <= 0) return -1;
    if (cursor < 0 || cursor >= count) return count - 1;
    if (up) return cursor == 0 ? count - 1 : cursor - 1;
    return cursor == count - 1 ? 0 : cursor + 1;
}

// Wraps at both ends: with 3 rows, Up from 0 gives 2 and Down from 2 gives 0. The remainder also
// brings back a highlight left over from a longer list, so 7 going Up in 3 rows gives 0.
int OverlayConsole_HighlightStep(int highlighted, int count, bool up)
{
    if (count <= 0) return highlighted;
    if (up) {
        int h = highlighted - 1;
        if (h < 0) h = count - 1;
        return h % count;
    }
    const int h = highlighted + 1;
    return (h < 0 ? -h : h) % count;
}

namespace {
std::string textOf(const RValue& value) { return RValue_Text(&value); }

void printResult(const RValue& value) { DebugConsole.Output("%s\n", textOf(value).c_str()); }

// The script exception's message and stack, one line each.
void printException(const QVKVLException& e)
{
    std::string text = "ERROR : ";
    const RValue& v = e.Value();
    // Only an object can carry a message and a stack; any other thrown value prints just the
    // prefix. Each member's kind is checked before it is read, because a script can throw an
    // object of its own making.
    if ((v.kind & VALUE_KIND_MASK) == VALUE_OBJECT && v.obj) {
        if (const RValue* m = v.obj->FindMember("message"); m && (m->kind & VALUE_KIND_MASK) == VALUE_STRING) text += textOf(*m);
        text += "\n";
        if (const RValue* st = v.obj->FindMember("stacktrace"); st && (st->kind & VALUE_KIND_MASK) == VALUE_ARRAY && st->arr) {
            for (int32_t i = 0; i < st->arr->length; ++i) {
                const RValue& line = st->arr->elements[i];
                if ((line.kind & VALUE_KIND_MASK) == VALUE_STRING) text += textOf(line);
                text += "\n";
            }
        }
    } else {
        text += "\n";
    }
    DebugConsole.Output("%s\n", text.c_str());
}
} // namespace

// Looks the first token up as a function, then as a script, and only then as a built-in variable,
// which is printed and takes no arguments. Functions and scripts share one path, through the
// script_execute built-in.
void OverlayConsole_Execute(const std::vector<char*>& tokens)
{
    if (tokens.empty()) return;
    const char* name = tokens[0];
    int index = -1;
    if (!Function_FindIndex(name, &index) || index < 0) {
        const int script = Script_FindByName(name);
        index = script >= 0 ? script : -1;
    }
    if (index < 0) {
        for (int i = 0; i < g_VarNames.builtinCount; ++i) {
            const BuiltinVariable& b = g_VarNames.builtins[i];
            // Entries without a getter are passed over, so such a name ends in the unknown-command
            // message.
            if (!b.name || std::strcmp(b.name, name) != 0 || !b.getter) continue;
            RValue value = RValue_Undefined();
            b.getter(reinterpret_cast<CInstance*>(g_GlobalInstance), 0, &value);
            printResult(value);
            ValueRelease(&value);
            return;
        }
        DebugConsole.Output("ERROR : unknown command \"%s\"\n", name);
        return;
    }
    int execute = -1;
    // Without script_execute nothing can be called, and the command ends with no output. The range
    // check protects the table access below.
    if (!Function_FindIndex("script_execute", &execute) || execute < 0 || execute >= g_FunctionCount) return;
    // Each slot starts undefined, so the release loop at the end is valid for all of them. The
    // first holds the index to run and the rest the arguments: a command with 3 and true gives
    // three values.
    std::vector<RValue> values(tokens.size(), RValue_Undefined());
    values[0] = RValue_Number(double(index));
    for (size_t i = 1; i < tokens.size(); ++i) OverlayConsole_Argument(tokens[i], &values[i]);
    RValue result = RValue_Undefined();
    CInstance* global = reinterpret_cast<CInstance*>(g_GlobalInstance);
    const BuiltinFunction* previous = g_CurrentFunction;
    try {
        // The handler runs with the current function set to script_execute. The former one is put
        // back on every way out and before anything is printed, so the state around the console is
        // left as it was.
        g_CurrentFunction = &g_Functions[execute];
        g_Functions[execute].handler(result, global, global, int(values.size()), values.data());
        g_CurrentFunction = previous;
        printResult(result);
    } catch (const QVKVLException& e) {
        g_CurrentFunction = previous;
        printException(e);
    } catch (...) {
        g_CurrentFunction = previous;
        DebugConsole.Output("%s\n", "ERROR : unhandled exception");
    }
    // Reached after success and after both handlers, since neither rethrows; the result and the
    // arguments are thus released on each path.
    ValueRelease(&result);
    for (RValue& v : values) ValueRelease(&v);
}

namespace {
constexpr int kInputSize = 1024;

// The length of text that fits n bytes without cutting a UTF-8 sequence.
size_t utf8Fit(const char* text, size_t n)
{
    // The byte at the cut is the first one left out; if it continues a sequence, the cut moves
    // back to where that sequence starts. For the bytes 61 C3 A9 and n = 2 it lands on A9, steps
    // back and returns 1.
    size_t length = std::strlen(text);
    if (length <= n) return length;
    length = n;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

// The input line and its completion list work across draws: Callback fills the candidates, Enter
// or a click sets chosen, and a later Callback writes the choice into the line. The detour is
// needed because ImGui edits its own copy of the text while the field is active, so changes must
// go through the callback data.
class LogWindow final : public OverlayWindow {
public:
    LogWindow() : OverlayWindow("Log", 0x4) {}
    void Draw() override;
    static int Callback(ImGuiInputTextCallbackData* data);

private:
    void UpdateCompletion(ImGuiInputTextCallbackData* data);
    bool DrawPopup(ImVec2 position, ImVec2 size);
    // The word before the cursor: its start.
    static int WordStart(const ImGuiInputTextCallbackData* data)
    {
        int start = data->CursorPos;
        while (start > 0 && !isSpace(data->Buf[start - 1])) --start;
        return start;
    }

    bool scrollToEnd = true;
    // A one-time request for keyboard focus; Draw clears it once served and sets it again after a
    // command.
    bool reclaimFocus = true;
    char input[kInputSize] = {};
    bool scrollToHighlight = false;
    bool popupOpen = false;
    // Index of the candidate to insert, or -1 for none; it is set by Enter or a click and consumed
    // by the next Callback with the popup open.
    int chosen = -1;
    int highlighted = -1;
    // Callback asks for an update on each pass while the popup is open; comparing lengths saves
    // gathering the names again each time.
    int lastWordLength = -1;
    std::vector<const char*> candidates;
    std::vector<std::string> history;
    // The value -1 means no entry is being shown; running a command returns to it, so the next
    // step starts at the newest line.
    int historyCursor = -1;
    bool hovered = false;
};

void LogWindow::UpdateCompletion(ImGuiInputTextCallbackData* data)
{
    const int start = WordStart(data);
    const int length = data->CursorPos - start;
    // One letter would match a great part of all names, so shorter words leave the list and the
    // popup as they are.
    if (length < 2) return;
    if (length == lastWordLength) return;
    lastWordLength = length;
    std::vector<const char*> found = OverlayConsole_GatherCandidates(std::string(data->Buf + start, size_t(length)));
    candidates = std::move(found);
    if (!candidates.empty()) {
        popupOpen = true;
        highlighted = 0;
        scrollToHighlight = true;
    }
}

// Static because ImGui takes a plain function pointer; the window comes back through UserData.
int LogWindow::Callback(ImGuiInputTextCallbackData* data)
{
    auto* w = static_cast<LogWindow*>(data->UserData);
    switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackCompletion:
        w->UpdateCompletion(data);
        break;
    case ImGuiInputTextFlags_CallbackHistory: {
        const bool up = data->EventKey == ImGuiKey_UpArrow;
        // The arrow keys belong to the list while it is open and to the history only when it is
        // closed.
        if (w->popupOpen) {
            w->highlighted = OverlayConsole_HighlightStep(w->highlighted, int(w->candidates.size()), up);
            w->scrollToHighlight = true;
            break;
        }
        if (w->history.empty()) break;
        w->historyCursor = OverlayConsole_HistoryStep(w->historyCursor, int(w->history.size()), up);
        const std::string& entry = w->history[size_t(w->historyCursor)];
        data->DeleteChars(0, data->BufTextLen);
        // Leaves one byte for the terminator; ImGui drops an insertion that does not fit rather
        // than shortening it.
        const size_t fit = utf8Fit(entry.c_str(), size_t(data->BufSize - 1));
        data->InsertChars(0, entry.c_str(), entry.c_str() + fit);
        break;
    }
    case ImGuiInputTextFlags_CallbackAlways:
        if (!w->popupOpen) break;
        // With nothing chosen, the list follows the word being typed. Otherwise the word before
        // the cursor is replaced and the popup closes.
        if (w->chosen == -1) {
            w->UpdateCompletion(data);
        } else {
            // Enter on an empty list still sets chosen to the highlighted row; the check then
            // skips the insertion and the popup just closes.
            if (w->chosen < int(w->candidates.size())) {
                const int start = WordStart(data);
                data->DeleteChars(start, data->CursorPos - start);
                const char* c = w->candidates[size_t(w->chosen)];
                // Computed after the deletion, so the bytes freed by the old word count as room
                // for the new one.
                const size_t room = size_t(data->BufSize - 1 - data->BufTextLen);
                data->InsertChars(start, c, c + utf8Fit(c, room));
            }
            w->popupOpen = false;
            w->chosen = -1;
            w->highlighted = -1;
        }
        break;
    default:
        break;
    }
    return 0;
}

// Draws the candidates in a window of their own and returns whether the mouse is over it, which
// Draw uses to decide if the popup stays open.
bool LogWindow::DrawPopup(ImVec2 position, ImVec2 size)
{
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::SetNextWindowPos(position, ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::Begin("input_popup", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_HorizontalScrollbar |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const bool high = int(i) == highlighted;
        if (high) ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1, 0, 0, 1));
        // Candidates can share a name, and rows with equal labels would otherwise get the same ID.
        ImGui::PushID(int(i));
        if (ImGui::Selectable(candidates[i], high)) chosen = int(i);
        ImGui::PopID();
        if (high) {
            // Scrolls once per change of the highlight; doing it at each draw would keep the user
            // from scrolling the list by hand.
            if (scrollToHighlight) {
                ImGui::SetScrollHereY(0.5f);
                scrollToHighlight = false;
            }
            ImGui::PopStyleColor();
        }
    }
    // Has to be asked before End, as it refers to the window being built.
    const bool over = ImGui::IsWindowHovered(ImGuiHoveredFlags_RootWindow);
    ImGui::End();
    ImGui::PopStyleVar();
    return over;
}

void LogWindow::Draw()
{
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    const bool expanded = ImGui::Begin("console", &open, 0);
    ImVec2 popupPos, popupSize;
    if (expanded) {
        // Held while the text is shown and while a command runs, so other threads that log wait
        // until this block ends.
        std::lock_guard<std::recursive_mutex> hold(s_log.lock);
        const ImGuiStyle& style = ImGui::GetStyle();
        // Height kept free below the log for the input line; the negative child height leaves
        // exactly that much. With padding 3, font size 13 and spacing 4 it is 6 + 13 + 8 = 27.
        const float footer = 2 * style.FramePadding.y + ImGui::GetFontSize() + 2 * style.ItemSpacing.y;
        ImGui::BeginChild("scrolling", ImVec2(0, -footer), false, 0);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
        ImGui::TextUnformatted(s_log.text.data(), s_log.text.data() + s_log.text.size());
        if (scrollToEnd) ImGui::SetScrollHereY(1.0f);
        ImGui::PopStyleVar();
        ImGui::EndChild();
        ImGui::Separator();
        if (ImGui::IsWindowAppearing() || reclaimFocus) {
            ImGui::SetKeyboardFocusHere(0);
            reclaimFocus = false;
        }
        ImGui::PushItemWidth(-12 * style.ItemSpacing.x);
        const ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion |
                                          ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways |
                                          (popupOpen ? 0x2000 : 0);
        if (ImGui::InputText("##Console", input, sizeof input, flags, &LogWindow::Callback, this)) {
            // Enter with the list open picks the highlighted name and does not run the line; a
            // second Enter is needed for that.
            if (popupOpen) {
                chosen = highlighted;
            } else {
                scrollToEnd = true;
                // Copied first because tokenizing writes terminators into input; the history and
                // the echo need the whole line.
                const std::string line = input;
                std::vector<char*> tokens = OverlayConsole_Tokenize(input);
                if (!tokens.empty()) {
                    history.push_back(line);
                    DebugConsole.Output(">%s\n", line.c_str());
                    OverlayConsole_Execute(tokens);
                }
                // Cleared only after the command has run, since the tokens point into this buffer.
                input[0] = '\0';
                reclaimFocus = true;
                historyCursor = -1;
                popupOpen = false;
                highlighted = -1;
            }
        }
        // Returns the focus to the input field, the item just before, so that its callback runs
        // again and can insert the choice.
        if (chosen != -1) ImGui::SetKeyboardFocusHere(-1);
        // Moves the focus to the input while the mouse is over the window, but not while another
        // item is in use or a click is under way, which it would disturb.
        if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_RootWindow) && !ImGui::IsAnyItemActive() &&
            !ImGui::IsMouseClicked(0)) {
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
                popupOpen = false;
                chosen = highlighted = -1;
                std::memset(input, 0, sizeof input);
            }
            ImGui::SetKeyboardFocusHere(-1);
        }
        // The input field is still the last item here, so its rectangle places the popup just
        // below it. Drawing any item in between would move the popup.
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        popupPos = ImVec2(min.x, max.y);
        popupSize = ImVec2(max.x - min.x - 60, 4 * (2 * style.FramePadding.y + ImGui::GetFontSize() + style.ItemSpacing.y));
        ImGui::PopItemWidth();
        ImGui::SameLine();
        if (ImGui::Button("Clear")) s_log.text.clear();
        ImGui::SameLine();
        if (ImGui::Button("Copy")) ImGui::LogToClipboard();
    }
    StoreCollapsed();
    hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_RootWindow);
    ImGui::End();
    // Drawn after End so that it is a window of its own. The expanded check matters because
    // position and size are set only in that case.
    if (popupOpen && expanded) {
        const bool popupHovered = DrawPopup(popupPos, popupSize);
        // The popup closes once the mouse is over neither window.
        if (!hovered && !popupHovered) popupOpen = false;
    }
}
} // namespace

std::unique_ptr<OverlayWindow> Overlay_MakeLogWindow() { return std::make_unique<LogWindow>(); }
