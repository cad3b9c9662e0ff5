// Test support: a debug file for a written game (the file beside it with the
// ".qvdebug" extension) giving code entries a source text and a line table,
// so that the runtime can tell source lines.
//
// Source lines come from markers in the assembly: an instruction line that
// ends in "; @N" starts source line N of the entry's source text; the
// instructions after it stay on that line until the next marker.
#pragma once
#include "tests/support/Assembler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class DebugFileWriter {
public:
    // The entry at codeIndex was assembled as `code` of `module`; `source`
    // is the text its lines count in.
    void Add(int codeIndex, const AssembledModule& module, const AssembledCode& code, const std::string& source)
    {
        Entry e{codeIndex, source, {}};
        std::vector<size_t> lineStarts = {0};
        for (size_t i = 0; i < source.size(); ++i)
            if (source[i] == '\n') lineStarts.push_back(i + 1);
        int line = 1;
        for (size_t i = 0; i + 1 < code.lines.size(); i += 2) {
            const int32_t offset = code.lines[i];
            const size_t at = size_t(code.lines[i + 1]);
            const size_t end = module.source.find('\n', at);
            const std::string asmLine = module.source.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const size_t marker = asmLine.find("; @");
            if (marker != std::string::npos) line = std::stoi(asmLine.substr(marker + 3));
            const size_t start = lineStarts.at(size_t(line - 1));
            e.pairs.push_back(offset);
            e.pairs.push_back(int32_t(start));
        }
        entries.push_back(e);
    }

    // The offsets of the instructions of a code that start a source line
    // (from its markers), by line.
    static std::vector<std::pair<int, int32_t>> LineStarts(const AssembledModule& module, const AssembledCode& code)
    {
        std::vector<std::pair<int, int32_t>> out;
        for (size_t i = 0; i + 1 < code.lines.size(); i += 2) {
            const size_t at = size_t(code.lines[i + 1]);
            const size_t end = module.source.find('\n', at);
            const std::string asmLine = module.source.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const size_t marker = asmLine.find("; @");
            if (marker != std::string::npos) out.push_back({std::stoi(asmLine.substr(marker + 3)), code.lines[i]});
        }
        return out;
    }

    std::vector<uint8_t> Bytes() const
    {
        int maxIndex = -1;
        for (const Entry& e : entries) maxIndex = std::max(maxIndex, e.codeIndex);
        const uint32_t n = uint32_t(maxIndex + 1);
        std::vector<uint8_t> f = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
        auto u32 = [&f](uint32_t v) {
            uint8_t b[4];
            std::memcpy(b, &v, 4);
            f.insert(f.end(), b, b + 4);
        };
        auto patch = [&f](size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
        auto chunk = [&](const char* tag, uint32_t length) {
            f.insert(f.end(), tag, tag + 4);
            u32(length);
        };
        // DBGI: code index -> line table index, then the tables' offsets.
        chunk("DBGI", 4 + 4 * n + 4 + 4 * uint32_t(entries.size()));
        u32(n);
        for (uint32_t i = 0; i < n; ++i) u32(uint32_t(Find(int(i))));
        u32(uint32_t(entries.size()));
        const size_t tableOffsets = f.size();
        for (size_t i = 0; i < entries.size(); ++i) u32(0);
        // SCPT: code index -> source record.
        chunk("SCPT", 4 + 4 * n);
        u32(n);
        const size_t sourceOffsets = f.size();
        for (uint32_t i = 0; i < n; ++i) u32(0);
        // Behind the chunks: tables, records and texts.
        const size_t dataAt = f.size();
        chunk("DATA", 0);
        for (size_t i = 0; i < entries.size(); ++i) {
            patch(tableOffsets + 4 * i, uint32_t(f.size()));
            u32(uint32_t(entries[i].pairs.size()));
            for (int32_t v : entries[i].pairs) u32(uint32_t(v));
        }
        for (const Entry& e : entries) {
            patch(sourceOffsets + 4 * size_t(e.codeIndex), uint32_t(f.size()));
            u32(uint32_t(f.size() + 4));
            f.insert(f.end(), e.source.begin(), e.source.end());
            f.push_back(0);
            while (f.size() % 4) f.push_back(0);
        }
        patch(dataAt + 4, uint32_t(f.size() - dataAt - 8));
        patch(4, uint32_t(f.size() - 8));
        return f;
    }

private:
    struct Entry {
        int codeIndex;
        std::string source;
        std::vector<int32_t> pairs;
    };
    std::vector<Entry> entries;

    int Find(int codeIndex) const
    {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].codeIndex == codeIndex) return int(i);
        return -1;
    }
};

