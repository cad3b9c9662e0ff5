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
    explicit ConsoleOutput(unsigned char channel) : m_channel(channel) {}
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void OutputV(const char* format, va_list args);
    unsigned char m_channel; // 0 release, 1 debug
};

extern ConsoleOutput ReleaseConsole;
extern ConsoleOutput DebugConsole;
extern CTextWriterBase* StartupLog;   // silent until "-debugoutput"

// Plain printf to standard output: no line limit, no hook, no file.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Settings switched by the command line.
void Log_SetReleaseFile(const char* utf8Path);   // "-output"
void Log_SetDebugFile(const char* utf8Path);     // "-debugoutput" (also makes StartupLog audible)
void Log_EnableStartupLog();
void Log_SetDebugString(bool on);                // "-outputdebugstring"
typedef void (*LogHook)(const char* line);
void Log_SetHook(LogHook hook);

// The top-most message box of the fatal paths; returns when closed.
int ShowErrorMessageBox(const char* utf8Text);
