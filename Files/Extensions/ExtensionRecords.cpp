// The extension table read from the EXTN chunk, its lookups and the
// extension_* built-ins over it.
#include "Files/Extensions/ExtensionRecords.h"

#include "Files/GameData/GameData.h"
#include "Files/StdLib/StdLib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the extension chunk into a table of owned records and answers script questions from it.
// Loading follows offsets from extension to files, functions and options, checks each record's
// range before reading it, and installs the table only when the whole walk succeeds. That table is
// the state shared by the loader, the lookups and the built-ins, which find an extension by name
// and then work from its index. Option values stay encoded there and are decoded on each request.
// Pointers and indexes into it hold only until the next load or clear.
struct ExtensionRecordsState {
    std::vector<std::unique_ptr<CExtension>> table;
};
ExtensionRecordsState s_records;

// Checked reads of the chunk: every offset names bytes inside the file and
// every text a whole string of the file's string area.
struct ExtnReader {
    const uint8_t* image;
    size_t size;
    bool failed = false;

    // Only the first failure is reported; the false result lets a reader report and stop in one
    // return statement.
    bool Fail(uint64_t at, const char* what)
    {
        if (!failed) GameFile_Fail("EXTN", at, "%s", what);
        failed = true;
        return false;
    }
    // Subtracting from size, instead of adding at and length, keeps a huge length from wrapping
    // past the test. With size 100, at 96 and length 4 pass; at 98 they do not.
    bool Has(uint64_t at, uint64_t length) const { return at <= size && length <= size - at; }
    // Reads little-endian, byte by byte, so the offset needs no alignment. It checks nothing: the
    // caller must first have passed the four bytes through Has.
    uint32_t Word(uint64_t at) const
    {
        return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 | uint32_t(image[at + 3]) << 24;
    }
    // The text whose offset is the word at `at` (already checked to lie in the file).
    bool Text(uint64_t at, ExtensionText* out)
    {
        const uint32_t offset = Word(at);
        if (offset == 0) {
            out->reset();
            return true;
        }
        const char* text = GameFile_String(offset);
        if (!text) return Fail(at, "a text offset names no string of the file");
        *out = std::string(text);
        return true;
    }
    // A list at `at`: its count word and that many offset words.
    bool List(uint64_t at, uint32_t* count, const char* what)
    {
        if (!Has(at, 4)) return Fail(at, what);
        *count = Word(at);
        // The 64-bit product matters: a count of 0x40000000 times 4 would be 0 in 32 bits and
        // pass. The test also bounds the count before callers size a vector by it.
        if (!Has(at + 4, 4ull * *count)) return Fail(at, what);
        return true;
    }
};

bool ReadFunction(ExtnReader& r, uint64_t at, CExternalFunction* f)
{
    if (!r.Has(at, 24)) return r.Fail(at, "an external function record lies outside the file");
    if (!r.Text(at, &f->name)) return false;
    f->id = int32_t(r.Word(at + 4));
    f->callKind = int32_t(r.Word(at + 8));
    f->resultKind = int32_t(r.Word(at + 12));
    if (!r.Text(at + 16, &f->externalName)) return false;
    f->argCount = int32_t(r.Word(at + 20));
    // The comparison is unsigned, so a word that argCount holds as negative keeps 16 kinds. A
    // count of 20 stays 20 in argCount but reads only 64 bytes of kinds; a count of 3 reads 12
    // bytes and leaves the other 13 kinds at their default 2.
    const uint32_t kept = r.Word(at + 20) < uint32_t(kExtensionMaxArgs) ? r.Word(at + 20) : uint32_t(kExtensionMaxArgs);
    if (!r.Has(at + 24, 4ull * kept)) return r.Fail(at + 20, "the argument kinds run past the end of the file");
    for (uint32_t i = 0; i < kept; ++i) f->argKinds[i] = int32_t(r.Word(at + 24 + 4ull * i));
    return true;
}

bool ReadFile(ExtnReader& r, uint64_t at, CExtensionFile* file)
{
    if (!r.Has(at, 20)) return r.Fail(at, "an extension file record lies outside the file");
    // The finalisation name is stored before the initialisation name; exchanging the two offsets
    // would run each function at the wrong end of the game.
    if (!r.Text(at, &file->fileName) || !r.Text(at + 4, &file->finalName) || !r.Text(at + 8, &file->initName)) return false;
    file->kind = int32_t(r.Word(at + 12));
    const uint32_t n = r.Word(at + 16);
    if (!r.Has(at + 20, 4ull * n)) return r.Fail(at + 16, "the function count runs past the end of the file");
    file->functions.assign(n, CExternalFunction{});
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t offset = r.Word(at + 20 + 4ull * j);
        if (offset && !ReadFunction(r, offset, &file->functions[j])) return false;
    }
    return true;
}

bool ReadExtension(ExtnReader& r, uint64_t at, CExtension* e)
{
    // The empty state draws one number from the random generator.
    char temp[16];
    // The draw precedes every check, so a nonzero chunk slot advances the generator once even when
    // its record then fails. Dropping it would shift later random numbers. The name itself is
    // temporary: a successful read of the first text replaces or resets it.
    std::snprintf(temp, sizeof temp, "temp%d", int(Random_Next() % 999));
    e->first = std::string(temp);
    if (!r.Has(at, 24)) return r.Fail(at, "an extension record lies outside the file");
    if (!r.Text(at, &e->first) || !r.Text(at + 4, &e->name) || !r.Text(at + 8, &e->version) || !r.Text(at + 12, &e->fourth))
        return false;
    uint32_t count = 0;
    const uint32_t files = r.Word(at + 16);
    if (!r.List(files, &count, "the file list lies outside the file")) return false;
    e->files.assign(count, CExtensionFile{});
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = r.Word(files + 4 + 4ull * i);
        if (offset && !ReadFile(r, offset, &e->files[i])) return false;
    }
    const uint32_t options = r.Word(at + 20);
    if (!r.List(options, &count, "the option list lies outside the file")) return false;
    e->options.assign(count, CExtensionOption{});
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t offset = r.Word(options + 4 + 4ull * k);
        if (!offset) continue;
        if (!r.Has(offset, 12)) return r.Fail(offset, "an option record lies outside the file");
        CExtensionOption& o = e->options[k];
        if (!r.Text(offset, &o.name) || !r.Text(offset + 4, &o.value)) return false;
        o.kind = int32_t(r.Word(offset + 8));
    }
    return true;
}

bool Same(const ExtensionText& text, const char* name) { return text && name && *text == name; }

} // namespace

std::vector<std::unique_ptr<CExtension>>& Extension_Table() { return s_records.table; }

void Extension_ClearTable() { s_records.table.clear(); }

// The old table is emptied first and the new one is built in a local, so a failure part way leaves
// an empty table, not the old one or a half-read one.
bool Extension_LoadChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize)
{
    Extension_ClearTable();
    ExtnReader r{image, imageSize};
    const uint64_t at = uint64_t(body - image);
    if (length < 4 || !r.Has(at, 4)) return r.Fail(at, "the chunk is too short for its extension count");
    const uint32_t count = r.Word(at);
    if (4ull + 4ull * count > length) return r.Fail(at, "the extension count runs past the end of the chunk");
    std::vector<std::unique_ptr<CExtension>> table(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = r.Word(at + 4 + 4ull * i);
        // The slot stays null instead of being dropped, because positions in the table are the
        // indexes the lookups return.
        if (!offset) continue;
        table[i] = std::make_unique<CExtension>();
        if (!ReadExtension(r, offset, table[i].get())) return false;
    }
    s_records.table = std::move(table);
    return true;
}

// Both names are tried on one function before the next, so an earlier function matching by
// script-visible name wins over a later one matching by external name. The pointer refers into the
// files vector.
const CExternalFunction* CExtension::FindFunction(const char* text) const
{
    if (!text) return nullptr;
    for (const CExtensionFile& file : files)
        for (const CExternalFunction& f : file.functions)
            if (Same(f.externalName, text) || Same(f.name, text)) return &f;
    return nullptr;
}

int Extension_Find(const char* name)
{
    for (size_t i = 0; i < s_records.table.size(); ++i)
        if (s_records.table[i] && Same(s_records.table[i]->name, name)) return int(i);
    return -1;
}

void Extension_GetOptionValue(int extension, const char* option, RValue* result)
{
    *result = RValue_Undefined();
    if (extension < 0 || size_t(extension) >= s_records.table.size() || !s_records.table[size_t(extension)]) return;
    for (const CExtensionOption& o : s_records.table[size_t(extension)]->options) {
        if (!Same(o.name, option)) continue;
        const std::string& encoded = o.value ? *o.value : std::string();
        // Four base64 characters carry three bytes; the size rounds up and adds four, and the zero
        // fill ends the text for the string functions below. "True" encodes to 8 characters,
        // giving (24 + 3) / 4 + 4 = 10 bytes, of which the text takes 4.
        std::vector<uint8_t> decoded((encoded.size() * 3 + 3) / 4 + 4, 0);
        base64_decode(encoded.c_str(), decoded.size(), decoded.data(), true);
        const char* text = reinterpret_cast<const char*>(decoded.data());
        switch (o.kind) {
        case 0: *result = RValue_Bool(std::strcmp(text, "True") == 0); break;
        // Text that does not start with a number gives 0. Single precision shows in the result:
        // 0.1 comes back as about 0.1000000015.
        case 1: *result = RValue_Number(double(std::strtof(text, nullptr))); break;
        case 2: RValue_SetString(result, text); break;
        default: break;
        }
        // The first option of that name settles the answer, even when its kind is unknown and the
        // result stays undefined.
        return;
    }
}

void Extension_GetOptionValueByNames(RValue* result, const char* extension, const char* option)
{
    Extension_GetOptionValue(Extension_Find(extension), option, result);
}

// ---------------------------------------------------------------------------
// The built-ins.

namespace {

// The one-argument built-ins: false after the count error; else the index
// of the extension the argument names (-1 when none) and its record.
bool NamedExtension(RValue* args, int argc, const char* name, int* index, const CExtension** extension = nullptr)
{
    if (argc != 1) {
        Error_Raise("%s() - requires one argument to be passed in", name);
        return false;
    }
    *index = Extension_Find(Arg_GetString(args, 0));
    // An unknown name still returns true, with a null record, so callers that need the record must
    // test it too. A found index has a record, since Extension_Find skips null slots.
    if (extension) *extension = *index >= 0 ? s_records.table[size_t(*index)].get() : nullptr;
    return true;
}

void F_ExtensionExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    int index = -1;
    if (NamedExtension(args, argc, "extension_exists", &index)) result = RValue_Number(index >= 0 ? 1 : 0);
}

// For an unknown extension the result is left as the caller set it.
void F_ExtensionGetVersion(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    int index = -1;
    const CExtension* e = nullptr;
    if (NamedExtension(args, argc, "extension_get_version", &index, &e) && e)
        RValue_SetString(&result, e->version ? e->version->c_str() : "");
}

// An unknown extension gives index -1, which the option lookup turns into undefined, so here the
// result is written even when nothing is found.
void F_ExtensionGetOptionValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 2) {
        Error_Raise("extension_get_option_value() - requires two arguments to be passed in");
        return;
    }
    const int index = Extension_Find(Arg_GetString(args, 0));
    Extension_GetOptionValue(index, Arg_GetString(args, 1), &result);
}

void F_ExtensionGetOptions(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    int index = -1;
    const CExtension* e = nullptr;
    if (!NamedExtension(args, argc, "extension_get_options", &index, &e) || !e) return;
    CScriptObject* o = Struct_New();
    if (!o) return;
    result = RValue_Undefined();
    result.obj = o;
    result.kind = VALUE_OBJECT;
    for (const CExtensionOption& option : e->options) {
        if (!option.name) continue;
        RValue value = RValue_Undefined();
        // The lookup goes by name, so of two options sharing a name both store the first one's
        // value.
        Extension_GetOptionValue(index, option.name->c_str(), &value);
        o->SetMember(option.name->c_str(), &value, 0);
        ValueFree(&value);
    }
}

void F_ExtensionGetOptionCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    int index = -1;
    const CExtension* e = nullptr;
    // Options without a name count too, though extension_get_options leaves them out, so the
    // number can exceed that struct's members.
    if (NamedExtension(args, argc, "extension_get_option_count", &index, &e) && e) result = RValue_Number(double(e->options.size()));
}

void F_ExtensionGetOptionNames(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    int index = -1;
    const CExtension* e = nullptr;
    if (!NamedExtension(args, argc, "extension_get_option_names", &index, &e) || !e) return;
    RValue_InitArray(&result);
    for (const CExtensionOption& option : e->options) {
        RValue name = RValue_Undefined();
        // A nameless option still gets an entry, which keeps the array as long as the number
        // extension_get_option_count reports.
        RValue_SetString(&name, option.name ? option.name->c_str() : "");
        Array_Push(result.arr, &name);
        ValueFree(&name);
    }
}

} // namespace

void ExtensionBuiltins_Init()
{
    static const BuiltinFunction kRows[] = {
        {"extension_exists", F_ExtensionExists, 1},
        {"extension_get_version", F_ExtensionGetVersion, 1},
        {"extension_get_options", F_ExtensionGetOptions, 1},
        {"extension_get_option_count", F_ExtensionGetOptionCount, 1},
        {"extension_get_option_names", F_ExtensionGetOptionNames, 1},
        {"extension_get_option_value", F_ExtensionGetOptionValue, 2},
    };
    Function_AddTable(kRows);
}
