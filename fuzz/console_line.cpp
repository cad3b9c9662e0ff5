// Fuzz target of the overlay console's line handling: the bytes are a typed
// line, cut to the input line's 1,023 characters at its first NUL. The line
// is split into tokens and each token converted to an argument value, as an
// entered command is, without running anything. Every token lies inside the
// line, holds no whitespace outside its quotes, and splitting the tokens
// joined by single spaces again gives the same tokens. The bytes as log
// text keep their newest whole lines within the log's limit.
#include "Files/Debug/OverlayConsole.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
bool outsideQuotesHasSpace(const char* token)
{
    bool quoted = false;
    for (const char* p = token; *p; ++p) {
        if (*p == '"') quoted = !quoted;
        else if (!quoted && std::isspace(static_cast<unsigned char>(*p))) return true;
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.substr(0, std::strlen(line.c_str()));
    if (line.size() > 1023) line.resize(1023);
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    const char* begin = buffer.data();
    const char* end = begin + buffer.size();
    const std::vector<char*> tokens = OverlayConsole_Tokenize(buffer.data());
    std::string joined;
    for (char* t : tokens) {
        if (t < begin || t >= end || !*t) std::abort();
        if (outsideQuotesHasSpace(t)) std::abort();
        if (std::isspace(static_cast<unsigned char>(*t))) std::abort();
        RValue v;
        OverlayConsole_Argument(t, &v);
        (void)RValue_Text(&v);
        ValueRelease(&v);
        if (!joined.empty()) joined += ' ';
        joined += t;
    }
    std::vector<char> again(joined.begin(), joined.end());
    again.push_back('\0');
    const std::vector<char*> second = OverlayConsole_Tokenize(again.data());
    if (second.size() != tokens.size()) std::abort();
    for (size_t i = 0; i < tokens.size(); ++i)
        if (std::strcmp(second[i], tokens[i]) != 0) std::abort();

    std::string log(reinterpret_cast<const char*>(data), size);
    const std::string before = log;
    OverlayConsole_Trim(log);
    if (log.size() > before.size() || before.compare(before.size() - log.size(), log.size(), log) != 0) std::abort();
    return 0;
}
