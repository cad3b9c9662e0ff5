// Interim log channels writing to standard output; the full channel code replaces it.
#include "Files/Host/Log.h"
#include <cstdio>

ConsoleOutput ReleaseConsole(0);
ConsoleOutput DebugConsole(1);
namespace { class SilentWriter : public CTextWriterBase { public: void Output(const char*, ...) override {} }; SilentWriter s_silent; }
CTextWriterBase* StartupLog = &s_silent;

void ConsoleOutput::OutputV(const char* format, va_list args)
{
    char line[4096];
    std::vsnprintf(line, sizeof line, format, args);
    std::fputs(line, stdout);
    std::fflush(stdout);
}
void ConsoleOutput::Output(const char* format, ...)
{
    va_list a; va_start(a, format); OutputV(format, a); va_end(a);
}
void ConsolePrintf(const char* format, ...)
{
    va_list a; va_start(a, format); std::vprintf(format, a); va_end(a);
}
void Log_SetReleaseFile(const char*) {}
void Log_SetDebugFile(const char*) {}
void Log_EnableStartupLog() { StartupLog = &ReleaseConsole; }
void Log_SetDebugString(bool) {}
void Log_SetHook(LogHook) {}
int ShowErrorMessageBox(const char* text) { std::fprintf(stderr, "%s\n", text); return 1; }
