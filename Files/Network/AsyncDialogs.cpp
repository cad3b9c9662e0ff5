// Asynchronous dialogs: show_message_async, show_question_async,
// get_string_async, get_integer_async and get_login_async return at once
// with a request id; each request waits in a queue, only the oldest is on
// screen, and when the player answers it the request finishes and the next
// asynchronous pass performs event 63 with its result map, then shows the
// next dialog.
//
// Each dialog keeps the id of its own request, so an answer always finishes
// the request that opened the dialog.
#include "Files/Network/Network.h"
#include "Files/Host/Host.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"
#include "Platform/Window/Dialog.h"
#include "Platform/Window/Window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDialogEvent = 63;
// Texts are cut to this many bytes (on a character boundary).
constexpr size_t kDialogTextLimit = 8193;

// Control ids of the four dialogs.
enum : int32_t {
    ID_OK = 1, ID_CANCEL = 2,
    ID_PROMPT = 1055, ID_INPUT = 1061,
    ID_YES = 1066, ID_NO = 1067, ID_QUESTION_TEXT = 1068,
    ID_MESSAGE_TEXT = 1084,
    ID_USER = 1070, ID_PASSWORD = 1062, ID_USER_LABEL = 1068, ID_PASSWORD_LABEL = 1069,
};

const DialogControlSpec kInputControls[] = {
    {ID_OK, DIALOG_DEFAULT_BUTTON, 205, 53, 50, 14, "OK"},
    {ID_CANCEL, DIALOG_BUTTON, 262, 53, 50, 14, "Cancel"},
    {ID_INPUT, DIALOG_EDIT, 17, 27, 282, 14, ""},
    {ID_PROMPT, DIALOG_LEFT_TEXT, 17, 16, 248, 8, "Prompt"},
};
const DialogControlSpec kQuestionControls[] = {
    {ID_YES, DIALOG_DEFAULT_BUTTON, 60, 53, 50, 14, "Yes"},
    {ID_NO, DIALOG_BUTTON, 211, 53, 50, 14, "No"},
    {ID_QUESTION_TEXT, DIALOG_CENTRED_TEXT, 17, 16, 286, 30, "Prompt"},
};
const DialogControlSpec kMessageControls[] = {
    {ID_OK, DIALOG_DEFAULT_BUTTON, 259, 71, 50, 14, "OK"},
    {ID_MESSAGE_TEXT, DIALOG_LEFT_TEXT, 17, 14, 279, 51, "Static"},
};
const DialogControlSpec kLoginControls[] = {
    {ID_OK, DIALOG_DEFAULT_BUTTON, 7, 61, 50, 14, "OK"},
    {ID_CANCEL, DIALOG_BUTTON, 140, 61, 50, 14, "Cancel"},
    {ID_USER, DIALOG_EDIT, 55, 20, 124, 14, ""},
    {ID_PASSWORD, DIALOG_PASSWORD, 55, 38, 123, 14, ""},
    {ID_USER_LABEL, DIALOG_LEFT_TEXT, 14, 20, 38, 12, "Username"},
    {ID_PASSWORD_LABEL, DIALOG_LEFT_TEXT, 15, 39, 38, 12, "Password"},
};

DialogSpec SpecOf(int kind)
{
    switch (kind) {
    case ASYNC_DIALOG_INPUT: return {319, 74, "Tarnwick", kInputControls, 4};
    case ASYNC_DIALOG_QUESTION: return {319, 74, "Tarnwick", kQuestionControls, 3};
    case ASYNC_DIALOG_MESSAGE: return {316, 92, "Dialog", kMessageControls, 2};
    default: return {197, 82, "Login", kLoginControls, 6};
    }
}

struct AsyncDialogRequest : AsyncRequest {
    int32_t kind = 0;
    std::string caption;       // a login's default user name
    std::string message;       // a login's default password
    std::string defaultText;
    bool mayShow = true;
};

struct DialogQueue {
    // Oldest first; the first is the one on screen.
    std::vector<AsyncDialogRequest*> pending;
    PlatformDialog* window = nullptr;
    int32_t windowRequest = -1;
};
DialogQueue s_queue;

std::string Cut(const char* text)
{
    std::string s = text ? text : "";
    if (s.size() <= kDialogTextLimit) return s;
    size_t n = kDialogTextLimit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    return s;
}

AsyncDialogRequest* Pending(int32_t id)
{
    for (AsyncDialogRequest* r : s_queue.pending)
        if (r->id == id) return r;
    return nullptr;
}

// Finishes a request with its answer: text (with its NUL) becomes the
// response; sizeDownloaded says how much of it the result maps read.
void Finish(int32_t id, int32_t status, const std::string& text, int32_t sizeDownloaded)
{
    AsyncRequestsGuard hold;
    AsyncDialogRequest* r = Pending(id);
    if (!r || r->state.load() == ASYNC_STATE_FINISHED) return;
    MemMgr_Free(r->responseBuffer);
    r->responseBuffer = static_cast<uint8_t*>(MemMgr_AllocNoClear(uint64_t(text.size() + 1)));
    std::memcpy(r->responseBuffer, text.c_str(), text.size() + 1);
    r->bufferSize.store(int32_t(text.size() + 1));
    r->sizeDownloaded.store(sizeDownloaded);
    r->httpStatus.store(status);
    r->state.store(ASYNC_STATE_FINISHED);
}

void Complete(int32_t id, int32_t status, const std::string& text) { Finish(id, status, text, int32_t(text.size() + 1)); }

void CloseWindow()
{
    Dialog_Destroy(s_queue.window);
    s_queue.window = nullptr;
    s_queue.windowRequest = -1;
}

// The answer of the dialog on screen. Commands the dialog does not take
// (Escape and the close button in the message and question dialogs)
// change nothing.
void OnCommand(PlatformDialog* dialog, int32_t command, void*)
{
    AsyncDialogRequest* r = Pending(s_queue.windowRequest);
    if (!r || dialog != s_queue.window) return;
    const int32_t id = r->id;
    switch (r->kind) {
    case ASYNC_DIALOG_INPUT:
        if (command == ID_OK) Complete(id, 1, Cut(Dialog_GetText(dialog, ID_INPUT).c_str()));
        else if (command == ID_CANCEL) Complete(id, 0, "");
        else return;
        break;
    case ASYNC_DIALOG_QUESTION:
        if (command == ID_YES) {
            Complete(id, 1, "1");
            DebugConsole.Output("Finished dialog - IDOK\n");
        } else if (command == ID_NO) {
            Complete(id, 0, "");
            DebugConsole.Output("Finished dialog - IDCANCEL\n");
        } else {
            return;
        }
        break;
    case ASYNC_DIALOG_MESSAGE:
        if (command != ID_OK) return;
        Complete(id, 1, "OK");
        break;
    default: {
        if (command == ID_OK) {
            const std::string user = Dialog_GetText(dialog, ID_USER), password = Dialog_GetText(dialog, ID_PASSWORD);
            std::string joined = Cut((user + '#' + password).c_str());
            const size_t n = std::min(user.size(), joined.size());
            // The user name and the password travel as two texts, each
            // ending in its NUL; the status is the user name's length + 1.
            if (n > 0 && n < joined.size()) joined[n] = '\0';
            Finish(id, n ? int32_t(n + 1) : 0, joined, int32_t(n));
        } else if (command == ID_CANCEL) {
            Finish(id, 0, "", 0);
        } else {
            return;
        }
    }
    }
    CloseWindow();
}

// Cuts the dialog's text control to the lines its text takes at its width:
// the dialog grows or shrinks by the difference and the listed controls
// move with the text's bottom.
void FitText(PlatformDialog* dialog, int32_t textId, const std::vector<int32_t>& moved)
{
    DialogRect r;
    if (!Dialog_GetControlRect(dialog, textId, &r)) return;
    const DialogRect d = Dialog_GetSize(dialog);
    const int32_t h = Dialog_LineHeight(dialog);
    const int32_t lines = Dialog_WrappedLines(dialog, Dialog_GetText(dialog, textId).c_str(), r.width);
    const int32_t extra = lines * h - r.height;
    Dialog_SetSize(dialog, d.width, d.height + extra);
    Dialog_SetControlRect(dialog, textId, DialogRect{r.x, r.y, r.width, lines * h});
    for (int32_t id : moved) {
        DialogRect c;
        if (!Dialog_GetControlRect(dialog, id, &c)) continue;
        c.y += extra;
        Dialog_SetControlRect(dialog, id, c);
    }
}

// Puts the texts into a new dialog and fits it to its prompt. A login
// dialog takes the default user name and password into its edits and keeps
// its own caption.
void Fill(PlatformDialog* d, int kind, const std::string& caption, const std::string& message, const std::string& defaultText)
{
    switch (kind) {
    case ASYNC_DIALOG_INPUT:
        Dialog_SetCaption(d, caption.c_str());
        Dialog_SetText(d, ID_INPUT, defaultText.c_str());
        Dialog_SetText(d, ID_PROMPT, message.c_str());
        FitText(d, ID_PROMPT, {ID_OK, ID_CANCEL, ID_INPUT});
        Dialog_SetFocus(d, ID_INPUT);
        break;
    case ASYNC_DIALOG_QUESTION:
        Dialog_SetCaption(d, caption.c_str());
        Dialog_SetText(d, ID_QUESTION_TEXT, message.c_str());
        FitText(d, ID_QUESTION_TEXT, {ID_YES, ID_NO});
        break;
    case ASYNC_DIALOG_MESSAGE:
        Dialog_SetCaption(d, caption.c_str());
        Dialog_SetText(d, ID_MESSAGE_TEXT, message.c_str());
        FitText(d, ID_MESSAGE_TEXT, {ID_OK});
        break;
    default:
        Dialog_SetText(d, ID_USER, caption.c_str());
        Dialog_SetText(d, ID_PASSWORD, message.c_str());
        Dialog_SetFocus(d, ID_USER);
        break;
    }
}

// No window for the dialog (no display, dialogs off, none could be made):
// the request is answered at once, a message as acknowledged and the others
// as cancelled, with a line in the log.
void AnswerWithoutWindow(AsyncDialogRequest* r)
{
    if (r->kind == ASYNC_DIALOG_MESSAGE) {
        ReleaseConsole.Output("show_message_async: %s\n", r->message.c_str());
        Complete(r->id, 1, "OK");
    } else if (r->kind == ASYNC_DIALOG_LOGIN) {
        ReleaseConsole.Output("get_login_async: %s (no dialog: cancelled)\n", r->caption.c_str());
        Finish(r->id, 0, "", 0);
    } else {
        ReleaseConsole.Output("Dialog: %s (no dialog: cancelled)\n", r->message.c_str());
        Complete(r->id, 0, "");
    }
}

// Shows the oldest pending dialog (nothing when one is on screen or none
// waits).
void ShowNext()
{
    if (s_queue.window || s_queue.pending.empty()) return;
    AsyncDialogRequest* r = s_queue.pending.front();
    if (r->state.load() == ASYNC_STATE_FINISHED) return;
    PlatformDialog* d = r->mayShow ? Dialog_Create(SpecOf(r->kind), OnCommand, nullptr) : nullptr;
    if (!d) {
        AnswerWithoutWindow(r);
        return;
    }
    s_queue.window = d;
    s_queue.windowRequest = r->id;
    Fill(d, r->kind, r->caption, r->message, r->defaultText);
    Dialog_Show(d);
}

// The text of the response: its first sizeDownloaded bytes, up to a NUL.
std::string ResponseText(const AsyncRequest* r, size_t from = 0)
{
    const int32_t size = r->bufferSize.load();
    if (!r->responseBuffer || size <= 0 || from >= size_t(size)) return "";
    const char* p = reinterpret_cast<const char*>(r->responseBuffer) + from;
    return std::string(p, strnlen(p, size_t(size) - from));
}

int OnComplete(AsyncRequest* request, void*, int* mapId)
{
    AsyncDialogRequest* r = static_cast<AsyncDialogRequest*>(request);
    const double id = double(r->id), status = double(r->httpStatus.load());
    switch (r->kind) {
    case ASYNC_DIALOG_INPUT:
    case ASYNC_DIALOG_QUESTION: {
        const std::string text = ResponseText(r);
        const DsMapPair pairs[] = {{"id", id, nullptr}, {"result", 0, text.c_str()}, {"value", std::atof(text.c_str()), nullptr},
                                   {"status", status, nullptr}};
        *mapId = DsMap_CreateFromPairList(4, pairs);
        break;
    }
    case ASYNC_DIALOG_LOGIN: {
        const int32_t n = r->sizeDownloaded.load();
        const std::string user = ResponseText(r).substr(0, size_t(std::max(n, 0)));
        const std::string password = ResponseText(r, size_t(std::max(n, 0)) + 1);
        const DsMapPair pairs[] = {{"id", id, nullptr}, {"username", 0, user.c_str()}, {"password", 0, password.c_str()},
                                   {"status", status, nullptr}};
        *mapId = DsMap_CreateFromPairList(4, pairs);
        break;
    }
    default: {
        const DsMapPair pairs[] = {{"id", id, nullptr}, {"status", status, nullptr}};
        *mapId = DsMap_CreateFromPairList(2, pairs);
        break;
    }
    }
    s_queue.pending.erase(std::remove(s_queue.pending.begin(), s_queue.pending.end(), r), s_queue.pending.end());
    ShowNext();
    return kDialogEvent;
}

// A modal dialog's own answer: it finishes no request, so a modal dialog
// opened while an asynchronous one is on screen leaves that one's answer
// alone.
struct ModalAnswer {
    int kind = ASYNC_DIALOG_INPUT;
    bool answered = false;
    int status = 0;
    std::string text;
};

void OnModalCommand(PlatformDialog* dialog, int32_t command, void* user)
{
    ModalAnswer* a = static_cast<ModalAnswer*>(user);
    if (a->answered) return;
    if (a->kind == ASYNC_DIALOG_QUESTION) {
        if (command != ID_YES && command != ID_NO) return;
        a->status = command == ID_YES;
        a->text = a->status ? "1" : "";
        DebugConsole.Output(a->status ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
    } else {
        if (command != ID_OK && command != ID_CANCEL) return;
        a->status = command == ID_OK;
        a->text = a->status ? Cut(Dialog_GetText(dialog, ID_INPUT).c_str()) : "";
    }
    a->answered = true;
}

bool Answered(void* user) { return static_cast<ModalAnswer*>(user)->answered; }

} // namespace

int AsyncDialog_RunModal(int kind, const char* caption, const char* message, const char* defaultText, std::string* text)
{
    ModalAnswer answer;
    answer.kind = kind == ASYNC_DIALOG_QUESTION ? ASYNC_DIALOG_QUESTION : ASYNC_DIALOG_INPUT;
    PlatformDialog* d = Dialog_Create(SpecOf(answer.kind), OnModalCommand, &answer);
    if (!d) {
        if (text) text->clear();
        return -1;
    }
    Fill(d, answer.kind, Cut(caption), Cut(message), Cut(defaultText));
    Dialog_Show(d);
    // A quit request ends the loop unanswered: cancelled.
    Window_RunModalLoop(Answered, &answer);
    Dialog_Destroy(d);
    if (text) *text = answer.answered ? answer.text : "";
    return answer.answered ? answer.status : 0;
}

int AsyncDialog_Queue(int kind, const char* caption, const char* message, const char* defaultText, bool mayShow)
{
    AsyncDialogRequest* r = new AsyncDialogRequest;
    r->kind = std::clamp(kind, 0, 3);
    r->caption = Cut(caption);
    r->message = Cut(message);
    r->defaultText = Cut(defaultText);
    r->mayShow = mayShow;
    const int id = AsyncRequest_Construct(r, nullptr, 0, OnComplete, nullptr, nullptr, false);
    r->isDialog = 1;
    s_queue.pending.push_back(r);
    ShowNext();
    return id;
}


void AsyncDialogs_Reset()
{
    CloseWindow();
    s_queue.pending.clear();
}
