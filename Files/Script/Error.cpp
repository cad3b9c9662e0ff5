// Runtime errors: raise, throw as a script exception or show.
#include "Files/Script/Error.h"
#include "Files/Script/Callstack.h"
#include "Files/Script/Script.h"
#include "Files/Script/Object.h"
#include "Files/Script/Convert.h"
#include "Files/Script/VarNames.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"
#include <atomic>
#include <climits>
#include <string>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>

// Runtime faults end here either as a C++ exception carrying a script object or as a message shown
// to the user. The raise functions format a text and pass it to Error_Throw, which walks the call
// stack, asks the hooks for the current event and composes a long message. It throws on the
// declared main thread once the names are loaded, and otherwise falls back to Error_Show. g_Errors
// is the state they share: suppressed turns a raise into a mere flag, and aborting silences
// Error_Show after the first fatal error.
ErrorState g_Errors;

// Saves the previous state rather than assuming false, so scopes can nest: an inner one ending
// leaves the outer suppression on.
ErrorSuppression::ErrorSuppression(bool restoreRaised)
    : m_suppressed(g_Errors.suppressed), m_raised(g_Errors.raised), m_restoreRaised(restoreRaised)
{
    g_Errors.suppressed = true;
}
ErrorSuppression::~ErrorSuppression()
{
    g_Errors.suppressed = m_suppressed;
    // Without restoreRaised the flag outlives the scope, so the caller can still test whether
    // something inside it failed.
    if (m_restoreRaised) g_Errors.raised = m_raised;
}
void Error_ClearRaised() { g_Errors.raised = false; }
void Error_SetOccurred(bool occurred) { g_Errors.occurred = occurred; }
// The new record is counted before the old one is released, so setting the same record again
// cannot drop its last reference. Null just clears the slot.
void Error_SetLast(ScriptString* record)
{
    if (record) ++record->refCount;
    if (g_Errors.last) StringRelease(g_Errors.last);
    g_Errors.last = record;
}
void Error_SetShowDialogs(bool show) { g_Errors.showDialogs = show; }
void Error_SetAbortOnError(bool abort) { g_Errors.abortOnError = abort; }
void Error_ClearAborting() { g_Errors.aborting = false; }

static ErrorHooks       s_hooks = {};

// The table is copied, so the caller's struct need not outlive the call. Null empties every hook,
// which is why each use tests its pointer first.
void Error_SetHooks(const ErrorHooks* hooks) { s_hooks = hooks ? *hooks : ErrorHooks{}; }

static void WalkStack(ErrorContext* ctx)
{
    if (s_hooks.walkStack) s_hooks.walkStack(ctx);
    else VM_WalkStackForError(ctx);
}

// ---------------------------------------------------------------------------
// Main thread. Until start-up declares the main thread there is only one
// thread, so nothing is checked before then.
static thread_local uint32_t s_threadMarker = 0;
static std::atomic<bool> s_mainDeclared{false};

void Error_SetBreakOnError(bool on) { g_ScriptState.breakOnError = on; }
void Error_SetErrorOnWarning(bool on) { g_ScriptState.errorOnWarning = on; }

// Must run on the thread that is to be the main one: the marker is thread-local, so other threads
// keep 0 and fail the check from then on.
void Script_SetMainThread()
{
    s_threadMarker = MAIN_THREAD_MARKER;
    s_mainDeclared.store(true, std::memory_order_release);
}

bool Script_OnMainThread()
{
    return s_threadMarker == MAIN_THREAD_MARKER || !s_mainDeclared.load(std::memory_order_acquire);
}

// Only reports. The caller carries on even when it is on the wrong thread.
void Script_CheckMainThread(const char* what)
{
    if (!Script_OnMainThread())
        DebugConsole.Output("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n", what);
}

// ---------------------------------------------------------------------------
QVKVLException::QVKVLException(const RValue& value) { ValueInitCopy(&m_value, &value); }
// A throw may copy the exception, and each instance frees its own m_value on destruction, so
// copies have to go through the value functions.
QVKVLException::QVKVLException(const QVKVLException& other) { ValueInitCopy(&m_value, &other.m_value); }
QVKVLException& QVKVLException::operator=(const QVKVLException& other)
{
    ValueCopy(&m_value, &other.m_value);
    return *this;
}
QVKVLException::~QVKVLException() { ValueFree(&m_value); }

// The exception can wrap any value, so the result is null unless that value is an object whose
// "message" member holds a string.
const char* QVKVLException::Message() const
{
    if ((m_value.kind & VALUE_KIND_MASK) != VALUE_OBJECT || !m_value.obj) return nullptr;
    RValue* cell = m_value.obj->FindMember("message");
    return (cell && (cell->kind & VALUE_KIND_MASK) == VALUE_STRING) ? RValue_StringText(cell) : nullptr;
}

// ---------------------------------------------------------------------------
void ErrorContext_AddStackLine(ErrorContext* ctx, const char* text)
{
    // Capacity goes 16, 32, 64: the 17th line triggers the growth to 32. If growing fails the line
    // is dropped and the context still describes its old array.
    if (ctx->stackCount == ctx->stackCapacity) {
        int cap = ctx->stackCapacity ? ctx->stackCapacity * 2 : 16;
        char** grown = (char**)MemMgr_Realloc(ctx->stackLines, (uint64_t)cap * sizeof(char*));
        if (!grown) return;
        ctx->stackLines = grown;
        ctx->stackCapacity = cap;
    }
    ctx->stackLines[ctx->stackCount++] = MemoryManager_StrDup(text ? text : "");
}

static void FreeStackLines(char** lines, int count)
{
    for (int i = 0; i < count; ++i) MemMgr_Free(lines[i]);
    MemMgr_Free(lines);
}

// Takes ownership of stackLines and frees them on every path, including when no struct could be
// made. In that case out stays undefined, so callers cannot count on getting an object.
void Error_BuildException(RValue* out, const char* message, const char* longMessage,
                          const char* script, int line, char** stackLines, int count)
{
    *out = RValue_Undefined();
    CScriptObject* s = Struct_New();
    if (s) {
        s->m_className = "QVKVLException";
        s->SetMemberString("message", message ? message : "");
        s->SetMemberString("longMessage", longMessage ? longMessage : "");
        s->SetMemberString("script", script ? script : "");
        s->SetMemberReal("line", line);
        RValue trace;
        RValue_InitArray(&trace);
        // With no lines, or when the reserve fails, the member is still set, just without any
        // entries.
        if (trace.arr && count > 0 && Array_Reserve(trace.arr, count)) {
            trace.arr->length = count;
            for (int i = 0; i < count; ++i) {
                trace.arr->elements[i].flags = 0;
                RValue_InitString(&trace.arr->elements[i], stackLines[i]);
            }
        }
        s->SetMember("stacktrace", &trace, 0);
        ValueFree(&trace);
        out->obj = s;
        out->kind = VALUE_OBJECT;
    }
    FreeStackLines(stackLines, count);
}

// ---------------------------------------------------------------------------
void Error_RaiseV(const char* format, va_list args)
{
    // While suppressed the text is not even formatted; the raised flag is the sole trace. Control
    // returns to the caller here, and also when Error_Throw shows instead of throwing, so code
    // after a raise must cope with going on.
    if (g_Errors.suppressed) { g_Errors.raised = true; return; }
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
    if (!g_Errors.suppressed) Error_Throw(buffer);
}

// Composing this error allocates memory too. If that fails and raises again, the depth guard in
// Error_Throw prints the second error instead of recursing.
void Error_OutOfMemory(unsigned long long bytes)
{
    Error_Raise("Memory allocation failed: Attempting to allocate %llu bytes\n", bytes);
}

void Error_Raise(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    Error_RaiseV(format, ap);
    va_end(ap);
}

// Ends the run with the exit code (the unhandled-exception path's exit hook).
void Exception_EndRun(int exitCode);

// Unlike Error_Raise, this sets the raised flag whether or not errors are suppressed, and it never
// lets the frame simply resume: the frame is asked to end, or an exception leaves this call.
void VMError_Raise(VMFrame* frame, const char* format, ...)
{
    g_Errors.raised = true;
    if (g_Errors.suppressed) {
        VM_RequestFrameEnd(frame);
        return;
    }
    char buffer[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format ? format : "", ap);
    // Closed before Error_Throw, which may leave this function by exception.
    va_end(ap);
    if (g_Errors.suppressed) return;
    Error_Throw(buffer);
    // Shown, not thrown (off the main thread, or before the game's names
    // exist): the fault cannot go on. The run ends with -1, and when the exit
    // hook hands control back the frame is left rather than resumed.
    Exception_EndRun(-1);
    VM_RequestFrameEnd(frame);
}

// Reports a warning with its script position, or turns it into a full error when errorOnWarning is
// set. Without a frame the position reads "<unknown>(0)".
void Error_Warn(const char* format, ...)
{
    ErrorContext ctx = {};
    ctx.actionNumber = -1;
    WalkStack(&ctx);
    const char* script = ctx.hasFrame && ctx.scriptName ? ctx.scriptName : "<unknown>";
    const int line = ctx.hasFrame ? ctx.line : 0;
    char message[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format ? format : "", ap);
    va_end(ap);
    // Freed before the raise below, which may throw and skip whatever follows. The message is
    // passed through "%s" so percent signs in it are not read as format directives.
    FreeStackLines(ctx.stackLines, ctx.stackCount);
    if (g_ScriptState.errorOnWarning) Error_Raise("%s", message);
    else ReleaseConsole.Output("Warning! - %s(%d) : %s\n", script, line, message);
}

// Builds one "name:line" row per call site, such as "foo:12". Both exits return an allocated copy,
// so the caller can treat them alike.
char* VM_GetCallstack()
{
    if (!g_CurrentFrame) return MemoryManager_StrDup("allocated_outside_vm:-1");
    std::string text;
    VM_WalkCallSites(INT32_MAX, [](const VMCallSite& site, void* user) {
        auto* t = static_cast<std::string*>(user);
        *t += site.code && site.code->name ? site.code->name : "";
        *t += ":" + std::to_string(VM_CodeLine(site.code, site.offset)) + "\n";
        return true;
    }, &text);
    return MemoryManager_StrDup(text.c_str());
}

void DebugConsole_Printf(const char* format, ...)
{
    char buffer[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format ? format : "", ap);
    va_end(ap);
    DebugConsole.Output("%s", buffer);
}

static const char* OrUndefined(const char* name) { return name ? name : "<undefined>"; }

// Depth of Error_Throw on this thread: an error raised while an error is
// being put together (an allocation failure of its own texts) is printed
// and goes no further, instead of recursing.
static thread_local int s_throwDepth = 0;

// Returns normally when nested, when the header cannot be allocated, or when the error is shown
// rather than thrown; callers must not assume it never comes back.
void Error_Throw(const char* text)
{
    if (!text) text = "";
    if (s_throwDepth > 0) {
        ReleaseConsole.Output("ERROR!!! :: %s\n", text);
        return;
    }
    // The destructor also runs when the exception below unwinds, so the depth is back to 0 by the
    // time a handler raises an error of its own.
    struct Depth { Depth() { ++s_throwDepth; } ~Depth() { --s_throwDepth; } } depth;
    ErrorContext ctx = {};
    ctx.actionNumber = -1;
    WalkStack(&ctx);

    int eventType = 0, eventNumber = 0, eventObject = -1, eventAction = 0;
    if (s_hooks.getEvent) s_hooks.getEvent(&eventType, &eventNumber, &eventObject, &eventAction);
    // The stack walk's action number wins if it replaced the -1 set above. Otherwise the event's
    // zero-based action is used: 0 prints as 1.
    const int actionNumber = ctx.actionNumber >= 0 ? ctx.actionNumber : eventAction + 1;

    char* header = (char*)MemoryManager_AllocFlag(32768, __FILE__, __LINE__, false);
    if (!header) {
        FreeStackLines(ctx.stackLines, ctx.stackCount);
        ReleaseConsole.Output("ERROR!!! :: %s\n", text);
        return;
    }
    // The event type selects the heading. With no hooks installed it stays 0 and reaches the last
    // branch, giving "ERROR in action number 1", "of <unknown> for object <undefined>:" when the
    // walk supplies no action number.
    if (eventType == -2) {
        std::snprintf(header, 32767, "%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "",
                      OrUndefined(s_hooks.roomName ? s_hooks.roomName() : nullptr), text);
    } else if (eventType == -1) {
        bool fragment = false;
        // The hook also fills fragment, so it has to be called before the heading is chosen.
        // Without it the vertex wording is used.
        const char* shader = s_hooks.shaderName ? s_hooks.shaderName(&fragment) : nullptr;
        std::snprintf(header, 32767, "%s%s%s\n\n\n%s\n",
                      fragment ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                               : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
                      "", shader ? shader : "", text);
    } else if (eventType == 100000) {
        // In this branch eventNumber is the time step and eventObject is looked up as a time line,
        // not as an object.
        std::snprintf(header, 32767, "%sERROR in action number %d\nat time step%d of time line %s:\n%s", "",
                      actionNumber, eventNumber,
                      OrUndefined(s_hooks.timelineName ? s_hooks.timelineName(eventObject) : nullptr), text);
    } else {
        std::snprintf(header, 32767, "%sERROR in action number %d\nof %s for object %s:\n%s", "", actionNumber,
                      s_hooks.eventName ? s_hooks.eventName() : "<unknown>",
                      OrUndefined(s_hooks.objectName ? s_hooks.objectName(eventObject) : nullptr), text);
    }

    CTextWriter longMessage;
    longMessage.Printf("%s\n", header);
    if (ctx.hasFrame) {
        if (ctx.hasLineTable)
            longMessage.Printf(" at %s (line %d) - %s\n", ctx.scriptName ? ctx.scriptName : "", ctx.line,
                               ctx.sourceLine ? ctx.sourceLine : "<unknown source line>");
        else
            longMessage.Printf("at %s\n", ctx.codeName ? ctx.codeName : "");
    }
    // Already copied into longMessage, and it must go before the throw, which would skip the
    // release.
    MemMgr_Free(header);

    // Before the game's names are loaded nothing could catch the exception.
    if (g_VarNames.map && s_threadMarker == MAIN_THREAD_MARKER) {
        RValue exception;
        Exception_Build(&exception, text, longMessage.GetText(),
            ctx.hasFrame ? (ctx.scriptName ? ctx.scriptName : ctx.codeName) : "unknown",
            ctx.line, ctx.stackLines, ctx.stackCount);
        QVKVLException thrown(exception);
        // The exception holds its own copy by now, and nothing after the throw would run to free
        // this one.
        ValueFree(&exception);
        throw thrown;
    }
    FreeStackLines(ctx.stackLines, ctx.stackCount);
    // Passing true makes this fatal: no Ignore is offered, and the quit hook is called.
    Error_Show(longMessage.GetText(), true);
}

// Shows or logs the error and remembers it as the last one. Once a call has ended in abort, later
// calls do nothing until Error_ClearAborting or Error_Shutdown resets the flag.
void Error_Show(const char* text, bool abort)
{
    if (g_Errors.aborting) return;
    if (!text) text = "";
    // Applied before the dialog, so that the user is not offered an Ignore that would not be
    // honoured.
    if (g_Errors.abortOnError) abort = true;
    if (!Script_Headless() && g_Errors.showDialogs) {
        if (abort) ErrorDialog_Show(text, false);
        else abort = ErrorDialog_Show(text, true);
    }
    if (s_hooks.clearInput) s_hooks.clearInput();
    if (g_Errors.last) StringRelease(g_Errors.last);
    RValue last;
    last.flags = 0;
    RValue_InitString(&last, text);
    // The string's reference passes from the local value to g_Errors, so last is deliberately not
    // freed here.
    g_Errors.last = last.str;
    if (!g_Errors.suppressed) ReleaseConsole.Output("ERROR!!! :: %s\n", text);
    g_Errors.occurred = true;
    if (abort) {
        // Set before the quit hook runs, so an error shown during quitting returns at once instead
        // of opening another dialog.
        g_Errors.aborting = true;
        if (s_hooks.quit) s_hooks.quit();
    }
}

char* ErrorDialog_FormatText(const char* text)
{
    if (!text) text = "";
    // Doubling covers plain characters and line breaks, which need at most 2 bytes each. A tab
    // takes 7, so 100 tabs get 456 bytes and the result is cut at 455 characters.
    const size_t size = 2 * std::strlen(text) + 256;
    char* out = (char*)MemMgr_Alloc(size);
    if (!out) return nullptr;
    size_t n = 0;
    auto put = [&](const char* s, size_t len) {
        // Each append is cut at the buffer's size, always NUL-terminated.
        size_t room = size - 1 - n;
        if (len > room) len = room;
        std::memcpy(out + n, s, len);
        n += len;
        out[n] = 0;
    };
    put("\r\n", 2);
    put("___________________________________________", 43);
    put("\r\n", 2);
    for (const char* p = text; *p;) {
        if (*p == '\t') { put("       ", 7); ++p; continue; }
        // "\r\n" and "\n\n" alike become one break, and three newlines become two. Looking one
        // character ahead at worst reads the terminator.
        if (*p == '\n' || *p == '\r') {
            ++p;
            // A second "\r" or "\n" directly behind belongs to the same break.
            if (*p == '\n' || *p == '\r') ++p;
            put("\r\n", 2);
            continue;
        }
        put(p, 1);
        ++p;
    }
    return out;
}

static bool DebuggerAttached()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "TracerPid:", 10) == 0) { attached = std::atoi(line + 10) != 0; break; }
    std::fclose(f);
    return attached;
}

// Returns true when the run should abort. If the debugger hook takes the error over, the result is
// false, which Error_Show heeds only when Ignore was on offer.
bool ErrorDialog_Show(const char* text, bool showIgnore)
{
    char* dialogText = ErrorDialog_FormatText(text);
    // If formatting ran out of memory, the raw text is shown instead.
    const char* shown = dialogText ? dialogText : (text ? text : "");
    if (s_hooks.debuggerPause && s_hooks.debuggerPause(shown)) {
        MemMgr_Free(dialogText);
        return false;
    }
    // Without an attached debugger the trap would end the process: skip it.
    if (g_ScriptState.breakOnError && DebuggerAttached()) std::raise(SIGTRAP);
    // Let the window settle (and repaint) before the modal box takes over.
    for (int i = 0; i < 2; ++i) {
        Timing_Sleep(100000, false);
        if (s_hooks.pumpMessages) s_hooks.pumpMessages();
    }
    const int answer = s_hooks.messageBox ? s_hooks.messageBox(shown) : ShowErrorMessageBox(shown);
    MemMgr_Free(dialogText);
    // The message box has one button: it means Abort unless Ignore was offered.
    return showIgnore ? answer == 1 : true;
}

void Error_Init()
{
    Script_InitValues();
}

void Error_Shutdown()
{
    // The last error's string is released while the value system is still up;
    // Script_ShutdownValues comes last. The dialog and abort-on-error settings are left as they
    // were.
    if (g_Errors.last) StringRelease(g_Errors.last);
    g_Errors.last = nullptr;
    g_Errors.suppressed = false;
    g_Errors.raised = false;
    g_Errors.occurred = false;
    g_Errors.aborting = false;
    Script_ShutdownValues();
}
