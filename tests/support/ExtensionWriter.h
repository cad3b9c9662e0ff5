// The EXTN chunk of test games: extensions (four texts, a file list and an
// option list), their files (name, finalisation and initialisation names,
// kind, external functions) and functions (name, id, call kind, result kind,
// external name, argument kinds), options (name, base64 value, kind).
// Header-only.
#pragma once
#include "tests/support/BytePut.h"
#include "tests/support/GameWriter.h"

#include <optional>
#include <string>
#include <vector>

struct WriterExternalFunction {
    bool empty = false;                        // an offset of 0
    std::optional<std::string> name = "fn";
    int32_t id = 0;
    int32_t callKind = 12;                     // 12 plain C name
    int32_t resultKind = 2;                    // 1 text, else number
    std::optional<std::string> externalName = "fn";
    std::vector<int32_t> argKinds;             // 1 text, else number
    int32_t argCount = -1;                     // -1: argKinds.size()
};

struct WriterExtensionFile {
    bool empty = false;
    std::optional<std::string> fileName = "ext.dll";
    std::optional<std::string> finalName;
    std::optional<std::string> initName;
    int32_t kind = 1;
    std::vector<WriterExternalFunction> functions;
};

struct WriterExtensionOption {
    bool empty = false;
    std::optional<std::string> name = "opt";
    std::optional<std::string> value;          // written as given: already base64
    int32_t kind = 2;
};

struct WriterExtension {
    bool empty = false;
    std::optional<std::string> first = "ext";
    std::optional<std::string> name = "ext";
    std::optional<std::string> version = "1.0.0";
    std::optional<std::string> fourth;
    std::vector<WriterExtensionFile> files;
    std::vector<WriterExtensionOption> options;
};

// Standard base64 of a text, for option values.
inline std::string ExtensionWriter_Base64(const std::string& text)
{
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(text[i])) << 16;
        if (i + 1 < text.size()) v |= uint32_t(uint8_t(text[i + 1])) << 8;
        if (i + 2 < text.size()) v |= uint32_t(uint8_t(text[i + 2]));
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < text.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// An option of the kind (0 bool, 1 number, 2 text) whose value is text,
// written in base64 as the chunk keeps it.
inline WriterExtensionOption ExtensionWriter_Option(const std::string& name, const std::string& text, int32_t kind)
{
    WriterExtensionOption o;
    o.name = name;
    o.value = ExtensionWriter_Base64(text);
    o.kind = kind;
    return o;
}

inline std::vector<uint8_t> ExtensionWriter_Body(const std::vector<WriterExtension>& extensions, std::vector<CGameWriter::ChunkFix>& fixes)
{
    std::vector<uint8_t> b;
    auto text = [&](const std::optional<std::string>& t) {
        if (t) fixes.push_back({uint32_t(b.size()), true, *t, 0});
        Put32(b, 0);
    };
    auto here = [&](size_t slot) { fixes.push_back({uint32_t(slot), false, "", uint32_t(b.size())}); };
    // A list: its count and one slot per item, filled by `item` for the
    // items that are not empty.
    auto list = [&](size_t count, auto&& isEmpty, auto&& item) {
        Put32(b, uint32_t(count));
        const size_t slots = b.size();
        for (size_t i = 0; i < count; ++i) Put32(b, 0);
        for (size_t i = 0; i < count; ++i) {
            if (isEmpty(i)) continue;
            here(slots + 4 * i);
            item(i);
        }
    };
    list(extensions.size(), [&](size_t i) { return extensions[i].empty; }, [&](size_t i) {
        const WriterExtension& e = extensions[i];
        text(e.first);
        text(e.name);
        text(e.version);
        text(e.fourth);
        const size_t filesSlot = b.size();
        Put32(b, 0);
        const size_t optionsSlot = b.size();
        Put32(b, 0);
        here(filesSlot);
        list(e.files.size(), [&](size_t j) { return e.files[j].empty; }, [&](size_t j) {
            const WriterExtensionFile& f = e.files[j];
            text(f.fileName);
            text(f.finalName);
            text(f.initName);
            Put32(b, uint32_t(f.kind));
            list(f.functions.size(), [&](size_t k) { return f.functions[k].empty; }, [&](size_t k) {
                const WriterExternalFunction& fn = f.functions[k];
                text(fn.name);
                Put32(b, uint32_t(fn.id));
                Put32(b, uint32_t(fn.callKind));
                Put32(b, uint32_t(fn.resultKind));
                text(fn.externalName);
                Put32(b, uint32_t(fn.argCount >= 0 ? fn.argCount : int32_t(fn.argKinds.size())));
                for (int32_t kind : fn.argKinds) Put32(b, uint32_t(kind));
            });
        });
        here(optionsSlot);
        list(e.options.size(), [&](size_t k) { return e.options[k].empty; }, [&](size_t k) {
            text(e.options[k].name);
            text(e.options[k].value);
            Put32(b, uint32_t(e.options[k].kind));
        });
    });
    return b;
}

// Sets the writer's EXTN chunk.
inline void ExtensionWriter_Write(CGameWriter& writer, const std::vector<WriterExtension>& extensions)
{
    std::vector<CGameWriter::ChunkFix> fixes;
    std::vector<uint8_t> body = ExtensionWriter_Body(extensions, fixes);
    writer.SetChunkWithFixes("EXTN", body, fixes);
}
