// The three log channels: release console, debug console and start-up log.
// A formatted line (at most 4095 bytes) goes to the log hook, to the
// debug-string output when switched on, to the channel's log file (appended
// per line) and to standard output. Writers put any prefix and the closing
// "\n" into the text themselves.
#pragma once
#include <cstdarg>

class CTextWriterBase {
public:
    virtual ~CTextWriterBase() = default;
    virtual bool IsReady() const { return true; }
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class ConsoleOutput : public CTextWriterBase {
public:
    explicit constexpr ConsoleOutput(unsigned char channel) : m_channel(channel) {}
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void OutputV(const char* format, va_list args);
    unsigned char m_channel; // 0 release, 1 debug
};

extern ConsoleOutput ReleaseConsole;
extern ConsoleOutput DebugConsole;
// Silent until "-debugoutput"; from then on it writes exactly as the release
// channel does. The pointer itself never changes.
extern CTextWriterBase* const StartupLog;

// Plain printf to standard output: no line limit, no hook, no file, no flush.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Settings switched by the command line. The paths are copied; null switches
// the file off again (only the tests do that).
void Log_SetReleaseFile(const char* utf8Path);   // "-output"
void Log_SetDebugFile(const char* utf8Path);     // "-debugoutput" (also makes StartupLog audible)
void Log_EnableStartupLog(bool on = true);
void Log_SetDebugString(bool on);                // "-outputdebugstring"; the debug string goes to stderr

// Routes the memory manager's usage lines to the release channel, its
// diagnostics to the debug channel and its fatal texts to the message box.
// Done during static initialisation of any program that links the channels;
// calling it again restores the routing after a test replaced the hooks.
void Log_InstallMemoryHooks();

// The top-most message box of the fatal paths; returns when closed. With no
// display (no DISPLAY/WAYLAND_DISPLAY, or an offscreen or dummy video driver
// such as the tests use) the text goes to standard error instead. The title is
// the main window's caption, asked from the caption hook that the window code
// registers (empty without one).
int ShowErrorMessageBox(const char* utf8Text);

// The table higher rungs register: `line` receives every line written (test
// and tool capture), `caption` gives the main window's caption for message
// boxes (the host entry registers it at start-up).
typedef void (*LogHook)(const char* line);
typedef const char* (*LogCaptionHook)();
struct LogHooks {
    LogHook        line = nullptr;
    LogCaptionHook caption = nullptr;
};
void     Log_SetHooks(const LogHooks* hooks);   // null: none
LogHooks Log_GetHooks();
