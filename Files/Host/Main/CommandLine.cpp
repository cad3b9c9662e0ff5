// Command-line options, tested in a fixed order; an argument that names no
// option is kept for parameter_string and otherwise ignored.
#include "Files/Host/Main/CommandLine.h"

#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Parsing fills this one record, and it outlives a pass. Its text fields own heap copies, so they
// are changed through replace() and not assigned directly.
CommandLineSwitches s_switches;
// The kept command line, the argument buffer and the kept copies of the
// arguments parameter_string reads.
struct KeptLine {
    char* line = nullptr;
    // Holds only the latest argument. Each CommandLine_NextArg call overwrites it, so a value that
    // must last has to be copied first.
    char argument[kArgumentBufferSize] = {};
    // Only the first `count` entries are live and owned here; entries past that may still hold
    // freed pointers.
    char* arguments[kMaxKeptArguments] = {};
    int32_t count = 0;
};
KeptLine s_kept;
} // namespace

CommandLineSwitches& CommandLine_Switches() { return s_switches; }

namespace {
// The version the banner prints.
constexpr int kVersion[4] = {2024, 1400, 0, 1};

// The copy is made first: the value may be the slot's own text.
void replace(char*& slot, const char* value)
{
    char* copy = value ? MemoryManager_StrDup(value) : nullptr;
    if (slot) MemMgr_Free(slot);
    slot = copy;
}

// Zero is left out so that scans stop at the terminator. Bytes from 0x80 up don't separate either,
// which keeps UTF-8 text in one piece.
bool isSeparator(unsigned char c) { return c >= 0x01 && c <= 0x20; }

void freeKeptArguments()
{
    for (int32_t i = 0; i < s_kept.count; ++i) MemMgr_Free(s_kept.arguments[i]);
    s_kept.count = 0;
}
} // namespace

// Joins the arguments into one line that CommandLine_NextArg can split again. The arguments -game,
// my file and an empty one become: -game "my file" "".
void CommandLine_Keep(int argc, char** argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i] ? argv[i] : "";
        // An unquoted empty argument would vanish among the separators, and an option before it
        // would take the following argument as its value.
        bool quote = !*a;
        for (const char* p = a; *p; ++p)
            if (isSeparator((unsigned char)*p)) quote = true;
        if (i) line += ' ';
        if (quote) line += '"';
        line += a;
        if (quote) line += '"';
    }
    replace(s_kept.line, line.c_str());
}

void CommandLine_SetKept(const char* text) { replace(s_kept.line, text); }

// Reads one argument into the shared buffer and returns the position just behind it. For the text
// -game "my file" x, position 0 returns 5 with -game; position 5 then returns 15 with my file, the
// quotes dropped.
int32_t CommandLine_NextArg(int32_t position, const char* text)
{
    s_kept.argument[0] = 0;
    if (!text) return position;
    int32_t i = position;
    while (text[i] && isSeparator((unsigned char)text[i])) ++i;
    // Only separators were left: the argument is empty, nothing is kept, and the returned position
    // is the terminator, which ends the caller's loop.
    if (!text[i]) return i;
    bool quoted = false;
    int32_t n = 0;
    for (; text[i]; ++i) {
        const char c = text[i];
        // A quote may open or close anywhere inside an argument, so a"b c"d reads as ab cd. An
        // unclosed quote runs to the end of the line.
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && isSeparator((unsigned char)c)) break;
        // Longer arguments are cut to the buffer; the rest is skipped.
        if (n < kArgumentBufferSize - 1) s_kept.argument[n++] = c;
    }
    s_kept.argument[n] = 0;
    // Beyond 100 arguments the options are still read, only not kept.
    if (s_kept.count < kMaxKeptArguments)
        s_kept.arguments[s_kept.count++] = MemoryManager_StrDup(s_kept.argument);
    return i;
}

void CommandLine_Parse()
{
    ReleaseConsole.Output("Vantor version %d.%d.%d.%d\n", kVersion[0], kVersion[1], kVersion[2], kVersion[3]);
    // Only these seven fields return to their defaults on each pass. The others, such as the file
    // names and wallpaperMode, carry over until an option or CommandLine_ResetAll changes them.
    s_switches.newExecution = true;
    s_switches.debugOverlayFlags = 0;
    s_switches.externalCallsOff = false;
    s_switches.inputRecording = false;
    s_switches.inputPlayback = false;
    s_switches.audioOff = false;
    s_switches.inAWindow = false;
    // Without a line the arguments kept by an earlier pass stay readable.
    if (!s_kept.line) return;
    freeKeptArguments();
    const char* text = s_kept.line;
    int32_t position = 0;
    // The value of an option is the next argument; at the end of the line
    // it is the empty text.
    auto value = [&]() -> const char* {
        // Moving the shared position consumes the value, so it is never tested as an option
        // itself: -game -debug names a file called -debug. It still counts as a kept argument.
        position = CommandLine_NextArg(position, text);
        return s_kept.argument;
    };
    while (text[position]) {
        position = CommandLine_NextArg(position, text);
        const char* a = s_kept.argument;
        // `a` points into the shared buffer, which value() overwrites, so no branch may test a
        // name after it has fetched a value.
        auto is = [a](const char* name) { return std::strcmp(a, name) == 0; };
        // Order matters: after a -game option on the same line this one changes nothing.
        if (is("-debug")) {
            // Only before a game file is known (neither beside the program nor given).
            if (!s_switches.gameFileName) s_switches.debugOverlayFlags = s_switches.debugOverlayFlags2 = kDebugOverlayDebugFlags;
        } else if (is("-trace")) {
            s_switches.scriptTrace = true;
        } else if (is("-ext")) {
            s_switches.externalCallsOff = true;
        } else if (is("-noerrors")) {
            Error_SetShowDialogs(false);
        } else if (is("-oldexec")) {
            s_switches.newExecution = false;
        } else if (is("-noaudio")) {
            s_switches.audioOff = true;
        } else if (is("-inawindow")) {
            s_switches.inAWindow = true;
        } else if (is("-minidump")) {
            s_switches.crashHandling = true;
            s_switches.fullDumps = false;
        } else if (is("-fullminidump")) {
            s_switches.crashHandling = true;
            s_switches.fullDumps = true;
        } else if (is("-outputdebugstring")) {
            s_switches.debugStringOn = true;
            Log_SetDebugString(true);
        } else if (is("-minidumpdir")) {
            replace(s_switches.dumpFolder, value());
        } else if (is("-game")) {
            replace(s_switches.gameFileName, value());
        } else if (is("-exit")) {
            replace(s_switches.exitGameName, value());
        } else if (is("-dir")) {
            replace(s_switches.dirSetting, value());
        } else if (is("-qvdebugpath")) {
            replace(s_switches.qvDebugPathSetting, value());
        } else if (is("-record")) {
            // Recording and playback share one file name, so the later option's value wins.
            s_switches.inputRecording = true;
            replace(s_switches.inputFileName, value());
        } else if (is("-steam")) {
            s_switches.steamMode = true;
        } else if (is("-audiodebug")) {
            s_switches.debugOverlayFlags |= kDebugOverlayAudioFlags;
        } else if (is("-networkdebug")) {
            s_switches.networkTrace = true;
        } else if (is("-playback")) {
            s_switches.inputPlayback = true;
            replace(s_switches.inputFileName, value());
        } else if (is("-output")) {
            replace(s_switches.releaseLogFile, value());
            s_switches.releaseLogFileOn = true;
            // The log takes its own copy of the path, so replacing the slot later doesn't disturb
            // a writer.
            Log_SetReleaseFile(s_switches.releaseLogFile);
        } else if (is("-debugoutput")) {
            // Also makes the start-up log write where the release channel does.
            replace(s_switches.debugLogFile, value());
            s_switches.debugLogFileOn = true;
            Log_SetDebugFile(s_switches.debugLogFile);
        } else if (is("-headless")) {
            s_switches.headless = true;
            s_switches.noMessageBoxes = true;
            s_switches.noSplash = true;
            s_switches.crashHandling = true;
            s_switches.fullDumps = false;
        } else if (is("-profiledump")) {
            // Takes two values, the file and then the count, as in -profiledump out.txt 5. The
            // first must be copied before the second is read into the same buffer.
            replace(s_switches.profileDumpFile, value());
            s_switches.profileDumpCount = std::atoi(value());
        } else if (is("-sleepmargin")) {
            s_switches.sleepMargin = std::atoi(value());
            // Tells a margin given as 0 from none given, since atoi also yields 0 for text that
            // isn't a number.
            s_switches.sleepMarginGiven = true;
            Timing_SetSleepMargin(s_switches.sleepMargin);
        } else if (is("-multivb") || is("-novb")) {
            s_switches.vertexBufferSwitch = true;
        } else if (is("-manualvsync")) {
            s_switches.manualVsyncSwitch = true;
        } else if (is("-nodirectinput")) {
            s_switches.noDirectInput = true;
        } else if (is("-wallpaper")) {
            s_switches.wallpaperMode = true;
        } else if (is("-monitor")) {
            const char* v = value();
            if (std::strcmp(v, "span") == 0) {
                s_switches.monitorChoice = 2;
            } else if (std::strcmp(v, "main") == 0) {
                s_switches.monitorChoice = 0;
            } else {
                // Any other value is read as a number: -monitor 2 stores choice 1 and number 2.
                s_switches.monitorChoice = 1;
                s_switches.monitorNumber = std::atoi(v);
            }
        }
        // "-vmtrace", "-software", "-intel", "-vanillaGFX", "-compresstextures",
        // "-runTest" and "-nosteamrestart" are accepted and change nothing,
        // like any argument that names no option.
    }
}

void CommandLine_ResetAll()
{
    freeKeptArguments();
    CommandLineSwitches& s = s_switches;
    // The owned texts must be freed before the record is overwritten below, or their pointers
    // would be lost. The kept line itself stays, so it can be parsed again.
    for (char** slot : {&s.gameFileName, &s.exitGameName, &s.dumpFolder, &s.inputFileName, &s.releaseLogFile, &s.debugLogFile,
                        &s.profileDumpFile, &s.dirSetting, &s.qvDebugPathSetting})
        replace(*slot, nullptr);
    s_switches = CommandLineSwitches{};
    Error_SetShowDialogs(true);
}

int32_t CommandLine_ParameterCount() { return s_kept.count; }

// Counts from 0 and gives null outside the range. The text belongs to this file and is freed by
// the next parse of a kept line or by CommandLine_ResetAll.
const char* CommandLine_Parameter(int32_t n)
{
    if (n < 0 || n >= s_kept.count) return nullptr;
    return s_kept.arguments[n];
}

// Turns the pending exit game into the whole new command line; without one it does nothing. The
// game file name changes only once CommandLine_Parse reads that line.
void Startup_PrepareRelaunch()
{
    if (!s_switches.exitGameName) return;
    // The next game shows its errors again.
    Error_ClearAborting();
    char line[4096];
    // The quotes keep a name with spaces together as one argument.
    std::snprintf(line, sizeof line, "-game \"%s\"", s_switches.exitGameName);
    CommandLine_SetKept(line);
    s_switches.restart = true;
    // Freed only now because the line above was built from it. Clearing the slot makes a second
    // call do nothing until another -exit is read.
    MemMgr_Free(s_switches.exitGameName);
    s_switches.exitGameName = nullptr;
    SaveArea_Reset();
}
