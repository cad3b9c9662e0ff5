// Code entries, the code table, the game file's string table, Code_Run.
#include "Files/Script/Code.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Error.h"
#include "Platform/Bytes.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Turns code records of the game file, or bytes handed over directly, into code entries, and runs
// them. ReadRecord checks a record against the installed view; the entry constructor then points a
// CodeBody at the bytes in place, so the view must be set before entries are built. Entries with
// an index go on a linked list, and the code table owns those it creates. Code_Run sends an entry
// to native code, to the interpreter or to its stored constant. The string rows kept here mix
// borrowed texts with owned copies.
void Predecode_Forget(CodeBody* body);

namespace {

CodeFileView g_View;
bool g_HaveView = false;
CCodeEntry* g_ListHead = nullptr;
int g_ListCount = 0;

std::vector<CCodeEntry*> g_CodeTable;

struct StringRow { const char* text; uint32_t length; };
std::vector<StringRow> g_Strings;
// Copies made by Code_AddString. Rows of g_Strings point into them, so Code_SetStrings drops both
// together.
std::vector<char*> g_OwnedStrings;
bool g_OldExec = false;

// A NUL-terminated text at offset inside [base, base + size), or null.
const char* TextAt(const uint8_t* base, uint64_t size, uint64_t offset)
{
    // Offset 0 stands for "no text", so it gives null just like an offset past the end.
    if (!base || offset == 0 || offset >= size) return nullptr;
    // The terminator must lie before the end of the block, or a later strlen or strncmp on the
    // name would read past it.
    if (!memchr(base + offset, 0, (size_t)(size - offset))) return nullptr;
    return (const char*)base + offset;
}

struct RecordInfo {
    const char*    name;
    const uint8_t* bytecode;
    uint32_t       length;
    uint16_t       locals;
    uint16_t       argWord;
    int32_t        start;
};

// From version 15 a record has a 20-byte header that points at its bytecode; before that, 8 bytes
// with the bytecode right behind them. The fields of out can be half filled on failure, so use
// them only after true.
bool ReadRecord(int index, RecordInfo& out, char* why, size_t whySize)
{
    auto fail = [&](const char* text) {
        if (why && whySize) snprintf(why, whySize, "code %d: %s", index, text);
        return false;
    };
    if (!g_HaveView || !g_View.file || index < 0 || index >= g_View.recordCount || !g_View.recordOffsets)
        return fail("no such code record");
    uint64_t rec = g_View.recordOffsets[index];
    bool v15 = g_View.bytecodeVersion >= 15;
    uint64_t header = v15 ? 20 : 8;
    // The first comparison must come first: it keeps the unsigned subtraction in the second from
    // wrapping.
    if (rec > g_View.size || g_View.size - rec < header) return fail("record lies outside the file");
    const uint8_t* p = g_View.file + rec;
    uint32_t nameOffset = Rd32(p);
    out.name = nameOffset ? TextAt(g_View.file, g_View.size, nameOffset) : nullptr;
    if (nameOffset && !out.name) return fail("name lies outside the file");
    out.length = Rd32(p + 4);
    if (v15) {
        uint16_t locals, argWord;
        memcpy(&locals, p + 8, 2);
        memcpy(&argWord, p + 10, 2);
        out.locals = locals;
        out.argWord = argWord;
        // The stored offset counts from its own field, 12 bytes into the record. A record at 1000
        // holding -512 has its bytecode at 1000 + 12 - 512 = 500.
        int64_t abs = (int64_t)rec + 12 + RdS32(p + 12);
        out.start = RdS32(p + 16);
        if (abs < 0 || (uint64_t)abs > g_View.size || g_View.size - (uint64_t)abs < out.length)
            return fail("bytecode lies outside the file");
        // The start must fall on a 4-byte instruction word and may equal the length: a body of 12
        // bytes accepts 0, 4, 8 and 12.
        if (out.start < 0 || (uint32_t)out.start > out.length || (out.start & 3)) return fail("bad start offset");
        out.bytecode = g_View.file + abs;
    } else {
        out.locals = 0;
        out.argWord = 0;
        out.start = 0;
        if (g_View.size - (rec + 8) < out.length) return fail("bytecode lies outside the file");
        out.bytecode = p + 8;
    }
    return true;
}

} // namespace

CodeBody::~CodeBody()
{
    // Predecode_Forget runs while data is still allocated; after the free, the same address could
    // belong to another block.
    Predecode_Forget(this);
    if (ownsData) MemMgr_Free((void*)data);
}

void CCodeEntry::LinkIntoList()
{
    if (index < 0) return;
    next = g_ListHead;
    g_ListHead = this;
    ++g_ListCount;
}

void CCodeEntry::FillFromArgWord(int argWord)
{
    // The low 13 bits are the count and the next three become flag bits 0-2. 0x6002 gives 2
    // arguments and flags 3 (arguments and captures). The constructor bit comes from the index, so
    // it is kept.
    argCount = argWord & 0x1FFF;
    flags = (flags & CODE_FLAG_CONSTRUCTOR) | ((uint32_t)(argWord >> 13) & 7);
}

CCodeEntry::CCodeEntry(int rawIndex)
{
    constant = RValue_Unset();
    // -1 also has bit 31 set but means "no index", so it is left out. 0x80000005 becomes index 5
    // with the constructor flag.
    if (rawIndex < 0 && rawIndex != -1 && (rawIndex & 0x80000000)) flags |= CODE_FLAG_CONSTRUCTOR;
    index = rawIndex == -1 ? -1 : (int32_t)((uint32_t)rawIndex & 0x7FFFFFFF);
    if (g_HaveView && g_View.compiledTable && index >= 0 && index < g_View.compiledCount) {
        compiled = &g_View.compiledTable[index];
        name = compiled->name;
        source = sourceText = "";
        // For native code start is no byte offset but a mark: 1 makes Code_Run pass the result
        // pointer to the function.
        start = (name && (!strncmp(name, "kvl_Script", 10) || !strncmp(name, "kvl_GlobalScript", 16))) ? 1 : 0;
    } else if (g_HaveView && index >= 0 && index < g_View.recordCount) {
        RecordInfo r{};
        char why[128];
        // A record that fails still yields a linked entry, only without a body; Code_Run then does
        // nothing for it and reports success.
        if (ReadRecord(index, r, why, sizeof why)) {
            body = new CodeBody;
            body->length = (int32_t)r.length;
            body->localsCount = r.locals;
            body->argWord = r.argWord;
            body->data = r.bytecode;
            name = r.name;
            start = r.start;
            localsCount = r.locals;
            FillFromArgWord(r.argWord);
            // Source text from the debug file.
            if (g_View.debugFile && g_View.sourceRecords && index < g_View.sourceCount) {
                uint32_t srec = g_View.sourceRecords[index];
                if (srec && (uint64_t)srec + 4 <= g_View.debugSize) {
                    const char* text = TextAt(g_View.debugFile, g_View.debugSize, Rd32(g_View.debugFile + srec));
                    if (text) source = sourceText = text;
                }
            }
            // Line table.
            if (g_View.debugFile && g_View.lineInfoOffsets && g_View.debugIndexMap && index < g_View.debugIndexCount) {
                int32_t di = g_View.debugIndexMap[index];
                if (di >= 0 && di < g_View.lineInfoCount) {
                    uint32_t off = g_View.lineInfoOffsets[di];
                    if (off && (uint64_t)off + 4 <= g_View.debugSize) {
                        // The count is in 32-bit words, not pairs: 6 words are 24 bytes, or three
                        // pairs. The size test subtracts the 4 bytes of the count, which the check
                        // above has shown to fit.
                        uint32_t words = Rd32(g_View.debugFile + off);
                        if ((uint64_t)words * 4 <= g_View.debugSize - off - 4 && (off + 4) % 4 == 0) {
                            lines = new CodeBody;
                            lines->data = g_View.debugFile + off + 4;
                            lines->length = (int32_t)(words * 4);
                        }
                    }
                }
            }
        } else {
            DebugConsole_Printf("%s\n", why);
        }
    }
    kind = CODE_KIND_CODE;
    LinkIntoList();
}

CCodeEntry::CCodeEntry(int rawIndex, const char* codeName, const uint8_t* bytecode, int length,
                       int locals, int argWord, int startOffset, bool copy)
{
    constant = RValue_Unset();
    if (rawIndex != -1 && (rawIndex & 0x80000000)) flags |= CODE_FLAG_CONSTRUCTOR;
    index = rawIndex == -1 ? -1 : (int32_t)((uint32_t)rawIndex & 0x7FFFFFFF);
    if (codeName) {
        char* n = MemoryManager_StrDup(codeName);
        ownedName = n;
        name = n;
    }
    // Without bytes or with a length of 0 or less there is no body, and running the entry has no
    // effect. The name, unlike the bytes, is copied in either case.
    if (bytecode && length > 0) {
        body = new CodeBody;
        body->length = length;
        body->localsCount = (uint16_t)locals;
        body->argWord = (uint16_t)argWord;
        if (copy) {
            auto* d = (uint8_t*)MemMgr_AllocNoClear((uint64_t)length);
            memcpy(d, bytecode, (size_t)length);
            body->data = d;
            body->ownsData = true;
        } else {
            body->data = bytecode;
        }
    }
    localsCount = locals;
    start = startOffset;
    FillFromArgWord(argWord);
    kind = CODE_KIND_CODE;
    LinkIntoList();
}

CCodeEntry::~CCodeEntry()
{
    if (!detached && index >= 0) {
        // Walking the links rather than the entries lets the head and a middle entry be unhooked
        // by the same assignment.
        CCodeEntry** link = &g_ListHead;
        while (*link && *link != this) link = &(*link)->next;
        if (*link) {
            *link = next;
            --g_ListCount;
        }
    }
    delete body;
    ValueRelease(&constant);
    if (ownedName) MemMgr_Free(ownedName);
}

void Code_SetFileView(const CodeFileView* view)
{
    if (view) { g_View = *view; g_HaveView = true; }
    else { g_View = CodeFileView{}; g_HaveView = false; }
}
const CodeFileView* Code_GetFileView() { return g_HaveView ? &g_View : nullptr; }

bool Code_CheckRecord(int index, char* why, size_t whySize)
{
    RecordInfo r{};
    return ReadRecord(index, r, why, whySize);
}

CCodeEntry* Code_ListHead() { return g_ListHead; }
int Code_ListCount() { return g_ListCount; }

int CodeTable_Add(int codeIndex)
{
    CCodeEntry* e = nullptr;
    // Without a view, or for -1, the slot is still taken and holds null, so slot numbers follow
    // the order of the calls.
    if (g_HaveView && codeIndex != -1) e = new CCodeEntry(codeIndex);
    g_CodeTable.push_back(e);
    return (int)g_CodeTable.size() - 1;
}
CCodeEntry* CodeTable_Get(int slot)
{
    return (slot >= 0 && slot < (int)g_CodeTable.size()) ? g_CodeTable[(size_t)slot] : nullptr;
}
int CodeTable_Count() { return (int)g_CodeTable.size(); }
void CodeTable_Clear()
{
    // Each destructor also unhooks its entry from the global list, so pointers taken from either
    // place are dead afterwards.
    for (CCodeEntry* e : g_CodeTable) delete e;
    g_CodeTable.clear();
}

void Code_SetStrings(const char* const* texts, const uint32_t* lengths, int count)
{
    // Replacing the table also frees strings appended earlier, so their indices and pointers end
    // here. The new texts are borrowed and must outlive the table.
    for (char* s : g_OwnedStrings) MemMgr_Free(s);
    g_OwnedStrings.clear();
    g_Strings.clear();
    for (int i = 0; i < count; ++i)
        g_Strings.push_back({texts[i], lengths ? lengths[i] : (texts[i] ? (uint32_t)strlen(texts[i]) : 0)});
}

int Code_AddString(const char* text, uint32_t length)
{
    // The length is given, so a text may hold zero bytes; the extra byte is for the terminator.
    // After three loaded strings the first copy gets index 3.
    char* copy = (char*)MemMgr_AllocNoClear((uint64_t)length + 1);
    memcpy(copy, text, length);
    copy[length] = 0;
    g_OwnedStrings.push_back(copy);
    g_Strings.push_back({copy, length});
    return (int)g_Strings.size() - 1;
}

const char* Code_GetString(int index, uint32_t* length)
{
    if (index < 0 || index >= (int)g_Strings.size() || !g_Strings[(size_t)index].text) return nullptr;
    if (length) *length = g_Strings[(size_t)index].length;
    return g_Strings[(size_t)index].text;
}
int Code_StringCount() { return (int)g_Strings.size(); }

namespace {
const char* const* g_DebugStrings = nullptr;
int g_DebugStringCount = 0;
} // namespace

const char* Code_GetDebugString(int index)
{
    return index >= 0 && index < g_DebugStringCount ? g_DebugStrings[index] : nullptr;
}

void Code_SetDebugStrings(const char* const* texts, int count)
{
    // Keeps the caller's array itself, which must stay alive until it is replaced or cleared with
    // a count of 0.
    g_DebugStrings = count > 0 ? texts : nullptr;
    g_DebugStringCount = count > 0 ? count : 0;
}

void Code_SetOldExec(bool on) { g_OldExec = on; }

bool Code_Run(CInstance* self, CInstance* other, CCodeEntry* code, RValue* result, int flag)
{
    (void)flag;
    if (g_OldExec || !code) return true;
    // Clears the raised flag left by an earlier run. The early return above leaves it as it was.
    g_Errors.raised = false;
    if (code->kind == CODE_KIND_CODE || code->kind == CODE_KIND_CODE2) {
        if (code->compiled && code->compiled->function) {
            if (code->start == 1) code->compiled->function(self, other, result, 0, nullptr);
            else code->compiled->function(self, other, nullptr, 0, nullptr);
        } else if (code->body && code->body->length > 0) {
            // The arguments are the interpreter's current globals, so the code sees those of
            // whoever set them last.
            VM_Execute(code, self, other, result, nullptr, g_VMArgc, g_VMArgs);
        }
    } else if (code->kind == CODE_KIND_CONSTANT) {
        if (result) ValueCopy(result, &code->constant);
    }
    return true;
}
