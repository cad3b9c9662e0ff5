// What the system says about itself: the kernel's version and the user's
// locale.
#include "Platform/OS/OS.h"

#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>

double Platform_OSVersionFromRelease(const char* release)
{
    if (!release) return -1;
    char* end = nullptr;
    const long major = std::strtol(release, &end, 10);
    // No leading number, or one out of range, makes the whole text unreadable. Keeping the minor
    // below 65536 stops it from spilling into the major: "5.10" gives 5 × 65536 + 10 = 327690.
    if (end == release || major < 0 || major > 65535) return -1;
    long minor = 0;
    if (*end == '.') {
        const char* at = end + 1;
        minor = std::strtol(at, &end, 10);
        // A missing or unusable minor counts as 0 and does not fail the read.
        if (end == at || minor < 0 || minor > 65535) minor = 0;
    }
    return double(major) * 65536.0 + double(minor);
}

double Platform_GetOSVersion()
{
    utsname names;
    if (uname(&names) != 0) return -1;
    return Platform_OSVersionFromRelease(names.release);
}

namespace {
// Spelled out because isalnum depends on the C locale in force.
bool isWordByte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Copies the run of letters and digits at text into out (at most 15 bytes);
// returns where the run ended.
const char* copyWord(const char* text, char (&out)[16])
{
    size_t n = 0;
    while (isWordByte(text[n])) {
        // Bytes past the fifteenth are dropped but still counted, so the returned pointer stands
        // after the whole word and the caller can see a '_' there.
        if (n < sizeof out - 1) out[n] = text[n];
        ++n;
    }
    out[n < sizeof out - 1 ? n : sizeof out - 1] = 0;
    return text + n;
}
} // namespace

PlatformLocale Platform_LocaleFromName(const char* name)
{
    PlatformLocale locale{};
    // language[_territory][.codeset][@modifier]
    const char* rest = name && *name ? copyWord(name, locale.language) : "";
    // An empty word also covers names that start with another character, such as ".UTF-8".
    if (locale.language[0] == 0 || std::strcmp(locale.language, "C") == 0 || std::strcmp(locale.language, "POSIX") == 0) {
        std::strcpy(locale.language, "en");
        locale.region[0] = 0;
        return locale;
    }
    // In "sr@latin" the word ends at '@', so the region stays empty.
    if (*rest == '_') copyWord(rest + 1, locale.region);
    return locale;
}

PlatformLocale Platform_GetUserLocale()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // The first variable with text decides, even if it says "C".
        if (value && *value) return Platform_LocaleFromName(value);
    }
    return Platform_LocaleFromName(nullptr);
}
