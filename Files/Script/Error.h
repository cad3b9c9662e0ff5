// Runtime errors: one path reports every runtime error of the program.
//
// Error_Raise formats the message (1024 bytes), Error_Throw adds where the
// error happened and the script call stack, then on the main thread (once the
// game's names are loaded) throws it as the script exception QVKVLException,
// which script code may catch; otherwise it is shown (Error_Show): the error
// dialog, the release console ("ERROR!!! :: %s"), error_last and, on abort, the
// end of the game.
#pragma once
#include "Files/Script/Value.h"
#include <cstdarg>

// The one native exception that crosses modules: carries the exception value
// (normally a struct of class "QVKVLException").
class QVKVLException {
public:
    QVKVLException() { m_value = RValue_Undefined(); }
    explicit QVKVLException(const RValue& value);        // takes a reference of its own
    QVKVLException(const QVKVLException& other);
    QVKVLException& operator=(const QVKVLException& other);
    ~QVKVLException();
    const RValue& Value() const { return m_value; }
    // The exception's "message" member text, or null (tests and logs).
    const char* Message() const;
private:
    RValue m_value;
};

// Process-wide error state (main thread). Other modules change it only
// through the functions below.
struct ErrorState {
    bool          suppressed = false;
    bool          raised = false;
    bool          occurred = false;      // error_occurred
    ScriptString* last = nullptr;        // error_last (null: none yet)
    bool          aborting = false;
    bool          showDialogs = true;    // "-noerrors" clears it
    bool          abortOnError = false;  // game option bit 21
};
extern ErrorState g_Errors;

// Errors raised while one lives are suppressed: they set the raised marker
// and are neither shown nor thrown. At its end the suppression in force
// before comes back, and with restoreRaised the raised marker too (else it
// stays as the stretch left it).
class ErrorSuppression {
public:
    explicit ErrorSuppression(bool restoreRaised = false);
    ~ErrorSuppression();
    ErrorSuppression(const ErrorSuppression&) = delete;
    ErrorSuppression& operator=(const ErrorSuppression&) = delete;
private:
    bool m_suppressed, m_raised, m_restoreRaised;
};
// The raised marker cleared: the error was dealt with where it was raised.
void Error_ClearRaised();
// error_occurred and error_last as a script sets them (a record other than a
// string's clears the last error's text).
void Error_SetOccurred(bool occurred);
void Error_SetLast(ScriptString* record);
// Error dialogs shown ("-noerrors" turns them off for the pass).
void Error_SetShowDialogs(bool show);
// A fatal error ends the game (the game option).
void Error_SetAbortOnError(bool abort);
// The next game shows its errors again after one ended the last.
void Error_ClearAborting();

void Error_Raise(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Error_RaiseV(const char* format, va_list args);
// The error of an allocation that failed: "Memory allocation failed:
// Attempting to allocate <bytes> bytes".
void Error_OutOfMemory(unsigned long long bytes);
void Error_Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An interpreter execution fault: sets the raised marker; while errors are
// suppressed it ends the frame (through the interpreter's frame ender) and
// returns; an error that is shown rather than thrown ends the process (-1).
struct VMFrame;
void VMError_Raise(VMFrame* frame, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Asks the interpreter to end the frame at its next instruction (nothing
// for a null frame).
void VM_RequestFrameEnd(VMFrame* frame);
void Error_Throw(const char* text);
void Error_Show(const char* text, bool abort);
bool ErrorDialog_Show(const char* text, bool showIgnore);
// The dialog text: a rule of 43 underscores, then the text with "\r\n" line
// ends and tabs as 7 spaces. Caller frees (memory manager).
char* ErrorDialog_FormatText(const char* text);
void DebugConsole_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Switches of the error path: a raised error stops in an attached native
// debugger (SIGTRAP); a warning raises as an error.
void Error_SetBreakOnError(bool on);
void Error_SetErrorOnWarning(bool on);

// ---------------------------------------------------------------------------
// Main-thread marker: start-up stores 0x1337C0DE in the main thread's
// thread-local word; only the main thread throws script exceptions.
constexpr uint32_t MAIN_THREAD_MARKER = 0x1337C0DE;
void Script_SetMainThread();
bool Script_OnMainThread();
// "THREAD SAFETY ERROR ..." on the debug console when off the main thread.
void Script_CheckMainThread(const char* what);

// ---------------------------------------------------------------------------
// Hooks the higher rungs register so that an error can say where it happened.

// One frame of the interpreter's VMFrame chain as the error path sees it.
// The interpreter's walker fills an ErrorContext: the innermost position and
// one text per call-stack line, innermost first.
struct ErrorContext {
    bool        hasFrame;          // an interpreter frame is current
    bool        hasLineTable;      // the current code has a line table
    const char* scriptName;        // "#line" name, else the frame's code name
    const char* codeName;          // the frame's code name (for "at %s\n")
    int         line;              // current source line
    const char* sourceLine;        // text of that source line, or null
    int         actionNumber;      // from a "kvl_Object..." name, -1 when none
    char**      stackLines;        // memory-manager texts, innermost first
    int         stackCount;
    int         stackCapacity;
};
// Appends a copy of text to the context's call-stack lines.
void ErrorContext_AddStackLine(ErrorContext* ctx, const char* text);
// Fills the context from the interpreter's running frames (script, line,
// source line, call-stack lines); nothing when no frame runs.
void VM_WalkStackForError(ErrorContext* ctx);

// Current event and the names the header needs (event dispatch, world, game data).
struct ErrorHooks {
    void        (*getEvent)(int* type, int* number, int* object, int* action) = nullptr;
    const char* (*eventName)() = nullptr;                 // Event_GetCurrentName
    const char* (*objectName)(int object) = nullptr;      // ObjectType_GetName
    const char* (*roomName)() = nullptr;                  // current room, null when none
    const char* (*timelineName)(int index) = nullptr;
    const char* (*shaderName)(bool* fragment) = nullptr;  // shader being compiled
    void        (*clearInput)() = nullptr;                // Input_Clear
    void        (*quit)() = nullptr;                      // pending room code -400 and Runtime_Quit
    // The debugger link: when connected it takes the error text, pauses until
    // the IDE resumes and answers true (no dialog is shown then).
    bool        (*debuggerPause)(const char* dialogText) = nullptr;
    // Pumps the window messages while the dialog is prepared (main window).
    void        (*pumpMessages)() = nullptr;
    // The message box; ShowErrorMessageBox when not set. Returns 1 for Abort.
    int         (*messageBox)(const char* dialogText) = nullptr;
    // Fills the report's frame and call stack; the interpreter's running
    // frames (VM_WalkStackForError) when not set.
    void        (*walkStack)(ErrorContext* ctx) = nullptr;
};
void Error_SetHooks(const ErrorHooks* hooks);

// Builds the exception value thrown for a runtime error:
// Error_BuildException makes a plain struct of class "QVKVLException" with
// message, longMessage, script, line and stacktrace; Exception_Build gives it
// the prototype whose toString the scripts call. Both take ownership of the
// stack-line texts.
void Exception_Build(RValue* out, const char* message, const char* longMessage,
                     const char* script, int line, char** stackLines, int count);
void Error_BuildException(RValue* out, const char* message, const char* longMessage,
                          const char* script, int line, char** stackLines, int count);

// Registers Error_Raise as the memory manager's failure hook, and the rest of
// the value layer's start-up. Called by start-up before any script runs.
void Error_Init();
// Forgets the last error, the error flags and the value layer's run state
// a game left (the script engine's shutdown).
void Error_Shutdown();
