// Fuzz target of the HTTP header texts: a response's header block as a
// server may send it is read into fields, and those fields, as a script's
// header map would give them, are joined into request header lines. No
// field holds a line break, nothing is longer than the input, every joined
// line ends in CR LF and the body length is only ever lowered.
#include "Files/Network/HttpHeaders.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18)) return 0;
    std::vector<char> copy(data, data + size);   // exactly the bytes: no NUL after them
    const auto fields = HttpHeaders_Parse(copy.data(), copy.size());
    size_t total = 0;
    for (const HttpHeaderField& f : fields) {
        if (f.key.find_first_of("\r\n") != std::string::npos || f.value.find_first_of("\r\n") != std::string::npos) std::abort();
        total += f.key.size() + f.value.size() + 2;
    }
    if (total > size) std::abort();
    // The same bytes cut at every ';' into key and value pairs, line breaks
    // kept, as a script could put them into a map.
    std::vector<HttpHeaderField> entries;
    std::string text(copy.begin(), copy.end());
    for (size_t at = 0; at < text.size() && entries.size() < 256;) {
        size_t cut = text.find(';', at);
        if (cut == std::string::npos) cut = text.size();
        const std::string piece = text.substr(at, cut - at);
        const size_t eq = piece.find('=');
        entries.push_back({piece.substr(0, eq), eq == std::string::npos ? std::string() : piece.substr(eq + 1)});
        at = cut + 1;
    }
    const int64_t bodyLength = int64_t(size);
    int64_t length = bodyLength;
    bool noCookies = false;
    int skipped = 0;
    const std::string joined = HttpHeaders_Join(entries, &length, &noCookies, &skipped);
    if (length < 0 || length > bodyLength) std::abort();
    size_t lines = 0;
    for (size_t at = 0; at < joined.size();) {
        const size_t end = joined.find("\r\n", at);
        if (end == std::string::npos) std::abort();
        const std::string line = joined.substr(at, end - at);
        if (line.find_first_of("\r\n") != std::string::npos || line.find(": ") == std::string::npos) std::abort();
        ++lines;
        at = end + 2;
    }
    if (lines + size_t(skipped) != entries.size()) std::abort();
    return 0;
}
