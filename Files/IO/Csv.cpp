// load_csv: a comma-separated text file into a new ds_grid of strings.
//
// One pass over the text keeps the quote state, the line-start and after-CR
// flags and the fields of the record being read: a record ends at a line end
// outside quotes unless the line was empty; the first record fixes the width.
#include "Files/Host/Host.h"
#include "Files/IO/BufferBuiltins.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"
#include <string>
#include <vector>

std::vector<std::vector<std::string>> Csv_Parse(const char* text, size_t length)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    std::string field;
    bool inQuotes = false, lineStart = true, afterCR = false;
    auto finish = [&] {
        fields.push_back(std::move(field));
        field.clear();
        records.push_back(std::move(fields));
        fields.clear();
    };
    for (size_t i = 0; i < length && text[i]; ++i) {
        const char c = text[i];
        if (inQuotes) {
            if (c == '"') {
                // A doubled quote stays inside as one quote; a lone one ends the part.
                if (i + 1 < length && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (!lineStart && !afterCR) finish();
            lineStart = c == '\n';
            afterCR = c == '\r';
            continue;
        }
        lineStart = afterCR = false;
        if (c == '"') inQuotes = true;
        else if (c == ',') {
            fields.push_back(std::move(field));
            field.clear();
        } else {
            field += c;
        }
    }
    if (!lineStart && !afterCR) finish();
    return records;
}

int Csv_Load(const char* name)
{
    char path[kFilePathCapacity];
    if (!File_LookupRead(name, path, sizeof path)) return -1;
    uint32_t length = 0;
    char* text = FileSystem_ReadAll(path, &length);
    const char* start = text ? text : "";
    if (!text) length = 0;
    if (length >= 3 && (uint8_t)start[0] == 0xEF && (uint8_t)start[1] == 0xBB && (uint8_t)start[2] == 0xBF) {
        start += 3;
        length -= 3;
    }
    std::vector<std::vector<std::string>> records = Csv_Parse(start, length);
    MemMgr_Free(text);
    if (records.empty()) return -1;
    const int64_t width = (int64_t)records[0].size(), height = (int64_t)records.size();
    // The cell count in 64 bits: a grid too large for memory is refused.
    if (width * height > (int64_t)0x7FFFFFFF / (int64_t)sizeof(RValue)) return -1;
    RValue grid = RValue_Ref(REFTAG_DS_GRID, -1);
    DsGrid_Create(&grid, (int)width, (int)height);
    const int id = RValue_RefIndex(&grid);
    CDsGrid* g = g_Ds.grids.Get(id);
    if (!g) return -1;
    for (size_t y = 0; y < records.size(); ++y) {
        for (size_t x = 0; x < records[y].size() && (int64_t)x < width; ++x) {
            RValue v;
            v.flags = 0;
            v.kind = VALUE_UNDEFINED;
            RValue_InitString(&v, records[y][x].c_str());
            g->SetCell((int)x, (int)y, &v);
            ValueFree(&v);
        }
    }
    return id;
}

IO_HANDLER(F_LoadCsv)
{
    result = RValue_Ref(REFTAG_DS_GRID, -1);
    if ((args[0].kind & VALUE_KIND_MASK) != VALUE_STRING) {
        Error_Raise("load_csv - parameter should be a filename");
        return;
    }
    const int id = Csv_Load(RValue_StringText(&args[0]));
    if (id >= 0) result = RValue_Ref(REFTAG_DS_GRID, id);
}
