// Header texts of HTTP requests and responses, kept apart from the transfer
// so that the bytes a server sends can be read (and fuzzed) on their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HttpHeaderField {
    std::string key;
    std::string value;
};

// The fields of a response's header block: lines end at every run of CR and
// LF; a line holding ": " gives the text before its first ": " as the key
// and the rest (possibly empty) as the value; other lines (the status line)
// are skipped. At most maxFields fields are returned.
std::vector<HttpHeaderField> HttpHeaders_Parse(const char* text, size_t length, size_t maxFields = 4096);

// A request's header lines "key: value\r\n" from the script's entries in
// their order. *contentLength comes in as the body's length and goes out as
// the length to send: a key equal to "Content-Length" ignoring case lowers
// it to its value (a negative value is ignored, so a body is never announced
// or sent longer than it is), and a key spelled exactly "Content-Length" is
// written with that length. A key equal to "Cookie" ignoring case sets
// *noCookies. An entry whose key or value holds CR or LF is left out
// (*skipped counts them).
std::string HttpHeaders_Join(const std::vector<HttpHeaderField>& fields, int64_t* contentLength, bool* noCookies,
                             int* skipped);
