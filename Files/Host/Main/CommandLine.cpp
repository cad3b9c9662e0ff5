// The options the restart loop needs so far: "-game", "-exit" and
// "-headless"; "-noaudio" is kept for the audio shutdown. Every other
// argument is kept for parameter_string and otherwise ignored.
#include "Files/Host/Main/CommandLine.h"

#include "Files/Host/FileSystem.h"
#include "Files/Host/Log.h"
#include "Platform/MemoryManager.h"
#include <cstdio>
#include <cstring>
#include <string>

char* g_KeptCommandLine = nullptr;
char* g_GameFileName = nullptr;
char* g_ExitGameName = nullptr;
bool g_NoSplash = false;
bool g_AudioOff = false;
bool g_Restart = false;
char g_ArgumentBuffer[kArgumentBufferSize];
char* g_KeptArguments[kMaxKeptArguments];
int32_t g_KeptArgumentCount = 0;

namespace {
void replace(char*& slot, const char* value)
{
    if (slot) MemMgr_Free(slot);
    slot = MemoryManager_StrDup(value ? value : "");
}

bool isSeparator(unsigned char c) { return c >= 0x01 && c <= 0x20; }
} // namespace

void CommandLine_Keep(int argc, char** argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i] ? argv[i] : "";
        bool quote = !*a;
        for (const char* p = a; *p; ++p)
            if (isSeparator((unsigned char)*p)) quote = true;
        if (i) line += ' ';
        if (quote) line += '"';
        line += a;
        if (quote) line += '"';
    }
    replace(g_KeptCommandLine, line.c_str());
}

int32_t CommandLine_NextArg(int32_t position, const char* text)
{
    g_ArgumentBuffer[0] = 0;
    if (!text) return position;
    int32_t i = position;
    while (text[i] && isSeparator((unsigned char)text[i])) ++i;
    if (!text[i]) return i;
    bool quoted = false;
    int32_t n = 0;
    for (; text[i]; ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && isSeparator((unsigned char)c)) break;
        // Longer arguments are cut to the buffer; the rest is skipped.
        if (n < kArgumentBufferSize - 1) g_ArgumentBuffer[n++] = c;
    }
    g_ArgumentBuffer[n] = 0;
    if (g_KeptArgumentCount < kMaxKeptArguments)
        g_KeptArguments[g_KeptArgumentCount++] = MemoryManager_StrDup(g_ArgumentBuffer);
    return i;
}

void CommandLine_Parse()
{
    ReleaseConsole.Output("Vantor version 0.1.0.0\n");
    g_AudioOff = false;
    if (!g_KeptCommandLine) return;
    for (int32_t i = 0; i < g_KeptArgumentCount; ++i) MemMgr_Free(g_KeptArguments[i]);
    g_KeptArgumentCount = 0;
    const char* text = g_KeptCommandLine;
    int32_t position = 0;
    while (text[position]) {
        position = CommandLine_NextArg(position, text);
        if (std::strcmp(g_ArgumentBuffer, "-game") == 0) {
            position = CommandLine_NextArg(position, text);
            replace(g_GameFileName, g_ArgumentBuffer);
        } else if (std::strcmp(g_ArgumentBuffer, "-exit") == 0) {
            position = CommandLine_NextArg(position, text);
            replace(g_ExitGameName, g_ArgumentBuffer);
        } else if (std::strcmp(g_ArgumentBuffer, "-noaudio") == 0) {
            g_AudioOff = true;
        } else if (std::strcmp(g_ArgumentBuffer, "-headless") == 0) {
            g_Headless = true;
            g_NoSplash = true;
        }
    }
}

void Startup_PrepareRelaunch()
{
    if (!g_ExitGameName) return;
    char* line = static_cast<char*>(MemMgr_Alloc(4096));
    if (!line) return;
    std::snprintf(line, 4096, "-game \"%s\"", g_ExitGameName);
    if (g_KeptCommandLine) MemMgr_Free(g_KeptCommandLine);
    g_KeptCommandLine = line;
    g_Restart = true;
    MemMgr_Free(g_ExitGameName);
    g_ExitGameName = nullptr;
    SaveArea_Reset();
}
