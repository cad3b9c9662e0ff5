// The atlas text: blocks separated by blank lines, each a page name line,
// the page's "key: values" lines, then regions (a name line followed by
// its own "key: values" lines). Both the newer field names (bounds,
// offsets, rotate as degrees) and the older ones (xy, size, orig, offset,
// rotate as true/false) are read.
#include "Files/Animation/SkeletonModel.h"
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace skel {

namespace {

// Works on the half-open range from b to e. The carriage return is stripped because Atlas_Read
// splits on the newline alone, so a file with CR LF endings leaves one on each line. A range of
// blanks gives an empty string, which Atlas_Read takes for a blank line.
std::string Trim(const char* b, const char* e)
{
    while (b < e && (*b == ' ' || *b == '\t' || *b == '\r')) ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) --e;
    return std::string(b, size_t(e - b));
}

// Splits "a, b, c" into at most 4 trimmed values.
std::vector<std::string> Values(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // The first pass pushes a value even for empty text, so the result has at least one element
    // and callers may read v[0] without a size test. Text after a fourth comma is dropped.
    while (out.size() < 4) {
        const size_t comma = text.find(',', start);
        out.push_back(Trim(text.c_str() + start, text.c_str() + (comma == std::string::npos ? text.size() : comma)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

bool ToInt(const std::string& s, int32_t* out)
{
    if (s.empty()) return false;
    // strtoll sets errno on overflow but does not reset it on success, so an earlier error would
    // otherwise be taken for this number's.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // The *end test refuses trailing characters: "12px" stops at the p and fails. The range test
    // keeps the value well inside int32_t for the cast.
    if (errno || *end || v < -1000000000LL || v > 1000000000LL) return false;
    *out = int32_t(v);
    return true;
}

// Needs at least n values and ignores extra ones. Numbers are stored as they are parsed, so a
// failure can leave the first ones written; Atlas_Read then gives up the whole read.
bool Ints(const std::vector<std::string>& v, size_t n, int32_t* out)
{
    if (v.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (!ToInt(v[i], out + i)) return false;
    return true;
}

} // namespace

// A linear search in file order: of two regions with one name the first is found. The pointer goes
// into the regions vector and is lost when that vector grows.
const AtlasRegion* Atlas::FindRegion(const std::string& name) const
{
    for (const auto& r : regions)
        if (r.name == name) return &r;
    return nullptr;
}

// Derives each region's texture coordinates from its packed pixel rectangle, which it leaves
// unchanged, so it can be called again with another page size. A page index out of range is
// ignored.
void Atlas::SetPageSize(int32_t page, int32_t width, int32_t height)
{
    if (page < 0 || size_t(page) >= pages.size()) return;
    pages[size_t(page)].width = width;
    pages[size_t(page)].height = height;
    for (auto& r : regions) {
        if (r.page != page) continue;
        const bool turned = r.degrees == 90;
        // A region turned by 90 degrees lies on its side in the page: one of 30 by 10 covers 10
        // across and 30 down. The 64-bit values keep the sums below from overflowing.
        const int64_t w = turned ? r.height : r.width, h = turned ? r.width : r.height;
        // A page of no size, or a region reaching outside its page, draws
        // nothing rather than dividing by zero or sampling past the edge.
        r.drawable = width > 0 && height > 0 && r.x >= 0 && r.y >= 0 && w >= 0 && h >= 0 &&
                     int64_t(r.x) + w <= width && int64_t(r.y) + h <= height;
        if (!r.drawable) {
            r.u = r.v = r.u2 = r.v2 = 0;
            continue;
        }
        // On a page 256 wide, a region at x 64 covering 32 pixels gets u = 0.25 and u2 = 96 / 256
        // = 0.375.
        r.u = float(r.x) / float(width);
        r.v = float(r.y) / float(height);
        r.u2 = float(int64_t(r.x) + w) / float(width);
        r.v2 = float(int64_t(r.y) + h) / float(height);
    }
}

// Reads line by line with three pieces of state: whether a page name may come next, the current
// page and the current region. On failure it returns false with a message holding the line number,
// and *out may be partly filled.
bool Atlas_Read(const char* text, size_t length, Atlas* out, std::string* error)
{
    *out = Atlas();
    const char* p = text;
    const char* end = text + length;
    bool expectPage = true;
    AtlasPage* page = nullptr;
    AtlasRegion* region = nullptr;
    int32_t lineNo = 0;
    auto fail = [&](const char* what) {
        *error = "atlas line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* lineEnd = nl ? nl : end;
        ++lineNo;
        const std::string line = Trim(p, lineEnd);
        p = nl ? nl + 1 : end;
        // A blank line closes the region, so "key: values" lines right after it go to the page
        // again.
        if (line.empty()) {
            expectPage = true;
            region = nullptr;
            continue;
        }
        if (std::memchr(line.data(), '\0', line.size())) return fail("holds a zero byte");
        const size_t colon = line.find(':');
        if (expectPage) {
            if (colon != std::string::npos && !page) return fail("expected a page name");
            if (colon == std::string::npos) {
                if (out->pages.size() >= length) return fail("too many pages");
                out->pages.emplace_back();
                // Taken anew after each emplace_back, since growth may move the pages and leave an
                // older pointer dangling. The region pointer is handled the same way.
                page = &out->pages.back();
                page->name = line;
                region = nullptr;
                expectPage = false;
                continue;
            }
            expectPage = false;   // fields after a blank line continue the block
        }
        // Inside a block, a line without a colon names a region of the latest page.
        if (colon == std::string::npos) {
            if (!page) return fail("region before any page");
            out->regions.emplace_back();
            region = &out->regions.back();
            region->name = line;
            region->page = int32_t(out->pages.size() - 1);
            continue;
        }
        const std::string key = Trim(line.c_str(), line.c_str() + colon);
        const std::vector<std::string> v = Values(line.substr(colon + 1));
        int32_t n[4] = {};
        // Until a region is named, fields describe the page. That is how "size" can mean the
        // page's size here and a region's further down. Keys not listed are skipped without an
        // error.
        if (!region) {
            if (key == "size") {
                if (!Ints(v, 2, n) || n[0] < 0 || n[1] < 0) return fail("bad page size");
                page->width = n[0];
                page->height = n[1];
            } else if (key == "format") {
                page->format = v[0];
            } else if (key == "filter") {
                // A single filter value serves for both shrinking and enlarging.
                page->minFilter = v[0];
                page->magFilter = v.size() > 1 ? v[1] : v[0];
            } else if (key == "repeat") {
                // "x", "y" and "xy" switch on the directions they contain; "none" contains neither
                // letter.
                page->repeatX = v[0].find('x') != std::string::npos;
                page->repeatY = v[0].find('y') != std::string::npos;
            } else if (key == "pma") {
                page->pma = v[0] == "true";
            }
            continue;
        }
        // Equal to the older "xy" and "size" lines together. A position may be negative here, and
        // SetPageSize then marks the region as not drawable.
        if (key == "bounds") {
            if (!Ints(v, 4, n) || n[2] < 0 || n[3] < 0) return fail("bad region bounds");
            region->x = n[0], region->y = n[1], region->width = n[2], region->height = n[3];
        } else if (key == "xy") {
            if (!Ints(v, 2, n)) return fail("bad region position");
            region->x = n[0], region->y = n[1];
        } else if (key == "size") {
            if (!Ints(v, 2, n) || n[0] < 0 || n[1] < 0) return fail("bad region size");
            region->width = n[0], region->height = n[1];
        } else if (key == "offsets") {
            if (!Ints(v, 4, n) || n[2] < 0 || n[3] < 0) return fail("bad region offsets");
            region->offsetX = float(n[0]), region->offsetY = float(n[1]);
            region->originalWidth = n[2], region->originalHeight = n[3];
        } else if (key == "offset") {
            if (!Ints(v, 2, n)) return fail("bad region offset");
            region->offsetX = float(n[0]), region->offsetY = float(n[1]);
        } else if (key == "orig") {
            if (!Ints(v, 2, n) || n[0] < 0 || n[1] < 0) return fail("bad region original size");
            region->originalWidth = n[0], region->originalHeight = n[1];
        } else if (key == "rotate") {
            if (v[0] == "true") region->degrees = 90;
            else if (v[0] == "false") region->degrees = 0;
            else if (!ToInt(v[0], &region->degrees)) return fail("bad region rotation");
        } else if (key == "index") {
            if (!ToInt(v[0], &region->index)) return fail("bad region index");
        }
    }
    // Regions without an original size take their packed size.
    for (auto& r : out->regions) {
        if (r.originalWidth == 0 && r.originalHeight == 0) {
            r.originalWidth = r.width;
            r.originalHeight = r.height;
        }
    }
    // Done after the whole text is read, because a region's texture coordinates need its final
    // position, size and rotation as well as its page's size.
    for (size_t i = 0; i < out->pages.size(); ++i)
        out->SetPageSize(int32_t(i), out->pages[i].width, out->pages[i].height);
    if (out->pages.empty()) {
        *error = "atlas has no pages";
        return false;
    }
    return true;
}

} // namespace skel
