// Test support: a debug file for a written game (the file beside it with the
// ".qvdebug" extension) giving code entries a source text and a line table,
// so that the runtime can tell source lines, and the names of instance
// creation code (INST: each entry the offset of a record whose first word is
// the offset of the name; an entry of 0 for a name not given).
//
// Source lines come from markers in the assembly: an instruction line that
// ends in "; @N" starts source line N of the entry's source text; the
// instructions after it stay on that line until the next marker.
#pragma once
#include "tests/support/Assembler.h"
#include "tests/support/BytePut.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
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
            if (const int marked = MarkedLine(module, code.lines[i + 1])) line = marked;
            e.pairs.push_back(code.lines[i]);
            e.pairs.push_back(int32_t(lineStarts.at(size_t(line - 1))));
        }
        entries.push_back(e);
    }

    // The offsets of the instructions of a code that start a source line
    // (from its markers), by line.
    static std::vector<std::pair<int, int32_t>> LineStarts(const AssembledModule& module, const AssembledCode& code)
    {
        std::vector<std::pair<int, int32_t>> out;
        for (size_t i = 0; i + 1 < code.lines.size(); i += 2)
            if (const int marked = MarkedLine(module, code.lines[i + 1])) out.push_back({marked, code.lines[i]});
        return out;
    }

    // The INST list, in order; nullopt writes an entry of 0.
    std::vector<std::optional<std::string>> instanceNames;

    std::vector<uint8_t> Bytes() const
    {
        int maxIndex = -1;
        for (const Entry& e : entries) maxIndex = std::max(maxIndex, e.codeIndex);
        const uint32_t n = uint32_t(maxIndex + 1);
        std::vector<uint8_t> f = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
        auto patch = [&f](size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
        auto chunk = [&](const char* tag, uint32_t length) {
            f.insert(f.end(), tag, tag + 4);
            Put32(f, length);
        };
        // DBGI: code index -> line table index, then the tables' offsets.
        chunk("DBGI", 4 + 4 * n + 4 + 4 * uint32_t(entries.size()));
        Put32(f, n);
        for (uint32_t i = 0; i < n; ++i) Put32(f, uint32_t(Find(int(i))));
        Put32(f, uint32_t(entries.size()));
        const size_t tableOffsets = f.size();
        for (size_t i = 0; i < entries.size(); ++i) Put32(f, 0);
        // SCPT: code index -> source record.
        chunk("SCPT", 4 + 4 * n);
        Put32(f, n);
        const size_t sourceOffsets = f.size();
        for (uint32_t i = 0; i < n; ++i) Put32(f, 0);
        // INST: the records of instance names.
        chunk("INST", 4 + 4 * uint32_t(instanceNames.size()));
        Put32(f, uint32_t(instanceNames.size()));
        const size_t nameOffsets = f.size();
        for (size_t i = 0; i < instanceNames.size(); ++i) Put32(f, 0);
        // Behind the chunks: tables, records and texts.
        const size_t dataAt = f.size();
        chunk("DATA", 0);
        for (size_t i = 0; i < instanceNames.size(); ++i) {
            if (!instanceNames[i]) continue;
            patch(nameOffsets + 4 * i, uint32_t(f.size()));
            Put32(f, uint32_t(f.size() + 4));
            f.insert(f.end(), instanceNames[i]->begin(), instanceNames[i]->end());
            f.push_back(0);
            while (f.size() % 4) f.push_back(0);
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            patch(tableOffsets + 4 * i, uint32_t(f.size()));
            Put32(f, uint32_t(entries[i].pairs.size()));
            for (int32_t v : entries[i].pairs) Put32(f, uint32_t(v));
        }
        for (const Entry& e : entries) {
            patch(sourceOffsets + 4 * size_t(e.codeIndex), uint32_t(f.size()));
            Put32(f, uint32_t(f.size() + 4));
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

    // The source line an assembly line starting at sourceAt marks with
    // "; @N", or 0.
    static int MarkedLine(const AssembledModule& module, int32_t sourceAt)
    {
        const size_t at = size_t(sourceAt);
        const size_t end = module.source.find('\n', at);
        const std::string asmLine = module.source.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t marker = asmLine.find("; @");
        return marker == std::string::npos ? 0 : std::stoi(asmLine.substr(marker + 3));
    }

    int Find(int codeIndex) const
    {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].codeIndex == codeIndex) return int(i);
        return -1;
    }
};

