// show_debug_message and show_debug_message_ext: a value's text, or a format
// with {0}, {1} ... placeholders, to the release console.
#include "Files/Extensions/ExtensionsInternal.h"
#include "Files/Debug/DebugTools.h"

#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {
// The console takes lines of at most 1024 bytes; longer texts go in pieces.
constexpr size_t kLineLimit = 1024;
// One less than kLineLimit, so a piece and its terminating zero together fill 1024 bytes.
constexpr size_t kPiece = 1023;

void outputText(const char* text)
{
    if (!text) text = "";
    const size_t length = std::strlen(text);
    if (length <= kLineLimit) {
        ReleaseConsole.Output("%s\n", text);
        return;
    }
    // Counts the pieces sent before the last one. Taking one from the length keeps the tail from
    // being empty: 2046 bytes give 2045 / 1023 = 1 piece and a tail of 1023, while 2047 bytes give
    // 2 pieces and a tail of 1.
    const size_t pieces = (length - 1) / kPiece;
    char piece[kPiece + 1];
    for (size_t i = 0; i < pieces; ++i) {
        std::memcpy(piece, text + i * kPiece, kPiece);
        piece[kPiece] = 0;
        // No newline here: only the tail ends the line, so the pieces read as one text on the
        // console.
        ReleaseConsole.Output("%s", piece);
    }
    ReleaseConsole.Output("%s\n", text + pieces * kPiece);
}

void outputFormatted(const char* format, const std::vector<std::string>& texts)
{
    // These pointers borrow from texts, which must stay unchanged until the formatting is done.
    std::vector<const char*> pointers;
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    char* text = StringFormat_Args(format, pointers.data(), pointers.size(), true);
    // When formatting yields no text, the format itself is shown with its placeholders unfilled.
    outputText(text ? text : format);
    MemMgr_Free(text);
}

void F_ShowDebugMessage(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (argc < 1) {
        outputText("");
        return;
    }
    // Formatting needs a string and at least one more argument. A lone string goes out as it is,
    // so "{0}" on its own prints those three characters. After a first argument of another kind,
    // the rest are ignored.
    if (args[0].kind == VALUE_STRING && argc >= 2) {
        std::string format = Arg_GetString(args, 0) ? Arg_GetString(args, 0) : "";
        std::vector<std::string> texts;
        // The values start at argument 1, so {0} stands for args[1] and {1} for args[2].
        for (int i = 1; i < argc; ++i) {
            const char* t = Arg_GetString(args, i);
            texts.emplace_back(t ? t : "");
        }
        outputFormatted(format.c_str(), texts);
        return;
    }
    Debug_OutputValue(&args[0]);
}

void F_ShowDebugMessageExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (argc < 1 || (args[0].kind & VALUE_KIND_MASK) != VALUE_STRING) {
        Error_Raise("show_debug_message_ext :: argument 0 is not a string");
        return;
    }
    if (argc < 2 || (args[1].kind & VALUE_KIND_MASK) != VALUE_ARRAY) {
        Error_Raise("show_debug_message_ext :: argument 1 is not an array");
        return;
    }
    std::string format = Arg_GetString(args, 0) ? Arg_GetString(args, 0) : "";
    std::vector<std::string> texts;
    ScriptArray* array = args[1].arr;
    for (int i = 0; array && i < array->length; ++i) {
        // The array's elements are read as if they were an argument list, which gives them the
        // same text conversion as show_debug_message.
        const char* t = Arg_GetString(array->elements, i);
        texts.emplace_back(t ? t : "");
    }
    outputFormatted(format.c_str(), texts);
}
} // namespace

// Writes one value as a line. A string's own text is used directly; other kinds are converted into
// a buffer that is freed here. The pointer must not be null.
void Debug_OutputValue(const RValue* value)
{
    if ((value->kind & VALUE_KIND_MASK) == VALUE_STRING) {
        const char* text = RValue_StringText(value);
        outputText(text);
        return;
    }
    char* cursor = nullptr;
    char* base = nullptr;
    int capacity = 0;
    RValue_ToText(&cursor, &base, &capacity, value);
    outputText(base);
    MemMgr_Free(base);
}

namespace {
// What the walk's callback needs, passed through its void pointer because a lambda with captures
// can't become a plain function pointer.
struct CallstackFill {
    ScriptArray* array;
    int left;
};
} // namespace

// debug_get_callstack([max]): a text "name:line" per place of the call chain,
// innermost first (at most max of them, 100 without an argument), then the
// number 0.
void F_DebugGetCallstack(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const int most = argc >= 1 ? Arg_GetInt32(args, 0) : 100;
    const int depth = VM_CallDepth();
    RValue_InitArray(&result);
    // The smaller of the two limits: a depth of 5 and a max of 2 leave room for 2 texts. A max of
    // zero or less leaves none, and the result holds just the closing 0.
    CallstackFill fill{result.arr, depth < most ? depth : most};
    VM_WalkCallSites(INT32_MAX, [](const VMCallSite& site, void* user) {
        auto* f = static_cast<CallstackFill*>(user);
        if (f->left <= 0) return false;
        std::string text = site.code && site.code->name ? site.code->name : "";
        // Code without line information gives its name alone, with no colon.
        if (site.code && site.code->lines) text += ":" + std::to_string(VM_CodeLine(site.code, site.offset));
        RValue v = RValue_Undefined();
        RValue_InitString(&v, text.c_str());
        Array_Push(f->array, &v);
        ValueRelease(&v);
        --f->left;
        return true;
    }, &fill);
    const RValue zero = RValue_Number(0);
    Array_Push(result.arr, &zero);
}

void DebugOutput_InitFunctions()
{
    Function_Add("show_debug_message", F_ShowDebugMessage, -1);
    Function_Add("show_debug_message_ext", F_ShowDebugMessageExt, 2);
    DebugOverlay_InitFunctions();
    DebugEvent_InitFunctions();
    Function_Add("debug_get_callstack", F_DebugGetCallstack, 0);
}
