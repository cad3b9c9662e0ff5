// Code entries: one CCodeEntry per piece of compiled script code (a script
// function, an object event, creation code, a global initialiser), the code
// table the loader fills, the global code list, and Code_Run.
//
// A code entry points at a CodeBody: the bytecode bytes (usually inside the
// loaded game file, never copied) and, once the body first runs, its
// pre-decoded form (see Bytecode.h). Several entries may share one block of
// bytecode and differ only in their start offset; they then share one
// pre-decoded form.
#pragma once
#include <cstdint>
#include <cstddef>
#include "Files/Script/Value.h"

class CInstance;
class CScriptObject;
struct VMDecoded;

// Code kinds.
enum : int32_t {
    CODE_KIND_CODE     = 1,   // bytecode or native compiled code
    CODE_KIND_CODE2    = 2,   // run like 1
    CODE_KIND_CONSTANT = 3,   // yields its constant value
};

// Flag bits of CCodeEntry::flags.
enum : uint32_t {
    CODE_FLAG_ARGUMENTS   = 0x1,        // the function uses its arguments object
    CODE_FLAG_CAPTURES    = 0x2,        // something may capture the locals (closures)
    CODE_FLAG_NO_LOCALS   = 0x4,        // runs without a locals object
    CODE_FLAG_CONSTRUCTOR = 0x80000000u,
};

// How a script call enters an entry, decided once its start is checked: the
// plain kinds take the interpreter's short call path.
enum : uint8_t {
    CODE_CALL_GENERAL    = 0,   // not prepared yet, or a constructor
    CODE_CALL_NO_LOCALS  = 1,   // runs without a locals object
    CODE_CALL_NEW_LOCALS = 2,   // each call makes its own locals
};

// One block of bytes: the bytecode of an entry, or its line table (pairs of
// i32 {bytecode offset, character position}).
class CodeBody {
public:
    CodeBody() = default;
    virtual ~CodeBody();
    CodeBody(const CodeBody&) = delete;
    CodeBody& operator=(const CodeBody&) = delete;

    int32_t        length = 0;        // bytes
    uint16_t       localsCount = 0;   // copied from the code record
    uint16_t       argWord = 0;       // raw argument word (count in bits 0-12, flags 13-15)
    const uint8_t* data = nullptr;
    bool           ownsData = false;  // data was allocated for this body (tests, temporary code)
    VMDecoded*     decoded = nullptr; // pre-decoded form, shared by bodies over the same bytes
};

// Compiled-code table row (a build that carries native compiled code).
typedef void (*CompiledCodeFunc)(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args);
struct CompiledCodeRow {
    const char*      name;
    CompiledCodeFunc function;
    void*            spare;
};

class CCodeEntry {
public:
    // Builds the entry for a code index from the code source the loader
    // installed (Code_SetFileView). Bit 31 of the argument marks a constructor.
    explicit CCodeEntry(int index);
    // Builds an entry over bytecode given directly (tests, temporary code).
    // The bytes are copied when copy is true, else they must outlive the entry.
    CCodeEntry(int index, const char* name, const uint8_t* bytecode, int length,
               int localsCount, int argWord, int start, bool copy);
    virtual ~CCodeEntry();
    CCodeEntry(const CCodeEntry&) = delete;
    CCodeEntry& operator=(const CCodeEntry&) = delete;

    CCodeEntry*      next = nullptr;        // global code list
    int32_t          kind = CODE_KIND_CODE;
    uint8_t          flag = 1;
    const char*      source = "";           // source text from the debug file, or ""
    RValue           constant;              // kind 3 entries
    CodeBody*        body = nullptr;        // bytecode (null: none)
    CodeBody*        lines = nullptr;       // line table from the debug file (not owned)
    const char*      sourceText = "";       // text that source positions count in
    const char*      name = nullptr;
    int32_t          index = -1;
    CompiledCodeRow* compiled = nullptr;
    uint8_t          detached = 0;
    int32_t          start = 0;             // byte offset of the first instruction
    int32_t          startIndex = -1;       // its instruction in the body's decoded form, once
                                            // the stack check from start passed (-1: not yet)
    uint8_t          callKind = CODE_CALL_GENERAL;
    int32_t          localsCount = 0;
    int32_t          argCount = 0;          // 13 bits
    uint32_t         flags = 0;             // bits 0-2 from the argument word; bit 31 constructor
    CScriptObject*   statics = nullptr;     // static struct, made on first access
    void*            ownedName = nullptr;   // name copy owned by the entry (direct constructor)

private:
    void LinkIntoList();
    void FillFromArgWord(int argWord);
};

// ---------------------------------------------------------------------------
// Where the loader's code lives. Offsets are absolute offsets into the game
// file unless said otherwise; every one is checked before it is used.
struct CodeFileView {
    const uint8_t*  file = nullptr;
    uint64_t        size = 0;
    const uint32_t* recordOffsets = nullptr;   // CODE record of each code index
    int             recordCount = 0;
    int             bytecodeVersion = 17;
    // Debug file (optional).
    const uint8_t*  debugFile = nullptr;
    uint64_t        debugSize = 0;
    const uint32_t* sourceRecords = nullptr;   // per code index: offset of {u32 text offset}; 0 = none
    int             sourceCount = 0;
    const uint32_t* lineInfoOffsets = nullptr; // per debug index: offset of {u32 count, pairs}; 0 = none
    int             lineInfoCount = 0;
    const int32_t*  debugIndexMap = nullptr;   // code index -> debug index
    int             debugIndexCount = 0;
    // Compiled native code (empty unless a build provides it).
    CompiledCodeRow* compiledTable = nullptr;
    int             compiledCount = 0;
};
// Installs (or with null removes) the code source. The view is copied; the
// bytes it points at must stay alive while code entries exist.
void Code_SetFileView(const CodeFileView* view);
const CodeFileView* Code_GetFileView();
// Checks one CODE record against the file; false with a reason when the
// record or its bytecode lies outside the file or is inconsistent.
bool Code_CheckRecord(int index, char* why, size_t whySize);

// ---------------------------------------------------------------------------
// The global code list: every entry with a non-negative index, newest first.
CCodeEntry* Code_ListHead();
int         Code_ListCount();

// The code table (process-wide array of entries, indexed by table slot).
int         CodeTable_Add(int codeIndex);      // returns the new slot
CCodeEntry* CodeTable_Get(int slot);
int         CodeTable_Count();
void        CodeTable_Clear();                 // deletes every entry it holds

// ---------------------------------------------------------------------------
// The game file's string table, read by push.s. The loader sets borrowed
// texts; tests may append owned copies.
void        Code_SetStrings(const char* const* texts, const uint32_t* lengths, int count);
int         Code_AddString(const char* text, uint32_t length);
const char* Code_GetString(int index, uint32_t* length);   // null when out of range
int         Code_StringCount();
// Texts of code the debugger linked (type 7 operands), for the time that
// code runs; null out of range or when none are set.
const char* Code_GetDebugString(int index);
void        Code_SetDebugStrings(const char* const* texts, int count);

// ---------------------------------------------------------------------------
// Running code.
// "-oldexec": no code runs and every Code_Run reports success.
void Code_SetOldExec(bool on);
bool Code_Run(CInstance* self, CInstance* other, CCodeEntry* code, RValue* result, int flag);
