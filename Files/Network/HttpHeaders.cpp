/*
 * Turns header text into key and value fields and back. Parsing cuts a received block into lines,
 * while joining first settles the body length over all entries and then writes the lines. Nothing
 * is shared between calls; results go out through return values and the caller's pointers.
 */
#include "Files/Network/HttpHeaders.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

std::vector<HttpHeaderField> HttpHeaders_Parse(const char* text, size_t length, size_t maxFields)
{
    std::vector<HttpHeaderField> fields;
    size_t at = 0;
    while (at < length && fields.size() < maxFields) {
        while (at < length && (text[at] == '\r' || text[at] == '\n')) ++at;
        size_t end = at;
        while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
        const std::string_view line(text + at, end - at);
        // "A: b: c" gives key "A" and value "b: c"; "A:b" has no ": " and is skipped.
        const size_t colon = line.find(": ");
        if (colon != std::string_view::npos)
            fields.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 2))});
        at = end;
    }
    return fields;
}

namespace {
bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// The leading decimal number of a value, as atoi reads it, in 64 bits and
// saturated.
int64_t LeadingNumber(const std::string& s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int64_t n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Tested before multiplying, so the next digit cannot overflow. Text without digits gives
        // 0.
        if (n > (INT64_MAX - 9) / 10) {
            n = INT64_MAX;
            break;
        }
        n = n * 10 + (s[i] - '0');
    }
    return negative ? -n : n;
}
} // namespace

std::string HttpHeaders_Join(const std::vector<HttpHeaderField>& fields, int64_t* contentLength, bool* noCookies,
                             int* skipped)
{
    if (skipped) *skipped = 0;
    for (const HttpHeaderField& f : fields) {
        if (HasLineBreak(f.key) || HasLineBreak(f.value)) continue;
        if (strcasecmp(f.key.c_str(), "Content-Length") == 0) {
            const int64_t n = LeadingNumber(f.value);
            // The smallest value wins: from 12, entries of 5, 20 and -3 leave 5.
            if (n >= 0 && (*contentLength < 0 || n < *contentLength)) *contentLength = n;
        } else if (strcasecmp(f.key.c_str(), "Cookie") == 0) {
            *noCookies = true;
        }
    }
    // Writing waits for the first pass, since a later entry may still lower the length.
    std::string text;
    for (const HttpHeaderField& f : fields) {
        if (HasLineBreak(f.key) || HasLineBreak(f.value)) {
            if (skipped) ++*skipped;
            continue;
        }
        text += f.key;
        text += ": ";
        if (f.key == "Content-Length" && *contentLength >= 0) text += std::to_string(*contentLength);
        else text += f.value;
        text += "\r\n";
    }
    return text;
}
