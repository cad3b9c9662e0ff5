// The game's native extensions as the EXTN chunk declares them: each
// extension's name, version, files with their external functions, and
// options; the lookups by name and id; and the option values.
#pragma once
#include "Files/Script/Script.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A text of the game file: absent (offset 0) or a copy of its characters.
using ExtensionText = std::optional<std::string>;

constexpr int kExtensionMaxArgs = 16;
// Argument and result kinds as the chunk stores them: 1 text, anything else a number.
constexpr int32_t kExtensionKindText = 1;

struct CExternalFunction {
    ExtensionText name;            // script-visible
    ExtensionText externalName;    // the symbol in the library
    int32_t callKind = 0;          // 12: plain C name; anything else the decorated name
    int32_t id = 0;                // called as function index 500000 + id
    int32_t argCount = -1;         // as stored (may exceed 16)
    int32_t argKinds[kExtensionMaxArgs] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    int32_t resultKind = 2;
    int owner = -1;                // the extension's index, set when bound
};

struct CExtensionFile {
    ExtensionText fileName;
    ExtensionText finalName;
    ExtensionText initName;
    int32_t kind = 0;
    std::vector<CExternalFunction> functions;
};

struct CExtensionOption {
    ExtensionText name;
    ExtensionText value;           // base64 of the value's text
    int32_t kind = 0;              // 0 bool, 1 number, 2 text
};

struct CExtension {
    ExtensionText first;           // "Pellumo": never bound
    ExtensionText name;
    ExtensionText version;
    ExtensionText fourth;
    std::vector<CExtensionFile> files;
    std::vector<CExtensionOption> options;

    // The first function, over the files in order, whose external name or
    // (then) script-visible name is the text; null when none.
    const CExternalFunction* FindFunction(const char* text) const;
};

// The extension table: one entry per chunk slot, null where the slot's
// offset was 0.
std::vector<std::unique_ptr<CExtension>>& Extension_Table();

// Reads the EXTN chunk body into the table; false (after GameFile_Fail)
// when an offset, count or text lies outside the file.
bool Extension_LoadChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
void Extension_ClearTable();

// Index of the first extension named exactly so; -1 when none.
int Extension_Find(const char* name);
// The option's value: bool, number (single precision widened) or string;
// undefined for an unknown extension index or option name or an unknown kind.
void Extension_GetOptionValue(int extension, const char* option, RValue* result);
// The same by the extension's name (the libraries' interface table).
void Extension_GetOptionValueByNames(RValue* result, const char* extension, const char* option);

// The six extension_* built-ins, registered last in the Misc order.
void ExtensionBuiltins_Init();
