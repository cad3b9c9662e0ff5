// The pool of 32 KB value-stack blocks, function statics, and the walker
// that tells the error path where the interpreter is.
#include "Files/Script/Property.h"
#include "Files/Script/VMInternal.h"
#include "Files/Script/Roots.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/Method.h"
#include "Files/Script/Callstack.h"
#include "Files/Script/Error.h"
#include "Files/Script/Object.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// Name of the frame's running code ("" when none).
const char* FrameName(const VMFrame* f)
{
    // Tolerates a null frame, missing code and a null name, so callers can print the result
    // without checking it.
    return f && f->code && f->code->name ? f->code->name : "";
}

// Chunks of 1,081,360 bytes hold 31 blocks aligned to 32768 bytes; chunks
// are never freed, blocks are recycled.
constexpr size_t kChunkSize = 1081360;
// The size is 16 + 32768 + 1048576 bytes. Rounding the start up loses at most 32767 bytes, so 31
// blocks always fit behind the 16-byte header.
constexpr int kBlocksPerChunk = 31;

// One lock guards all the fields. Links live inside the free blocks themselves, so the free list
// needs no extra memory, and freeCount + inUse equals the number of blocks carved so far.
struct Pool {
    std::mutex lock;
    uint8_t*   chunks = nullptr;      // first word of each chunk links the previous one
    void*      freeList = nullptr;    // first word of a free block links the next
    int        freeCount = 0;
    int        inUse = 0;
};
Pool g_Pool;

// Skips the 16 header bytes, then rounds up to the next 32768 boundary. A chunk at 0x10000 gives
// 0x10010, which rounds up to 0x18000; a chunk at 0x17FF0 gives 0x18000 exactly and loses nothing.
uint8_t* ChunkBlocksStart(uint8_t* chunk)
{
    uintptr_t p = (uintptr_t)chunk + 16;
    return (uint8_t*)((p + 32767) & ~(uintptr_t)32767);
}

} // namespace

// Pops the head of the free list, carving a new chunk first when the list is empty. Contents are
// not cleared: the first word still holds the old link, and a recycled block keeps its former
// data, so the caller must initialise what it reads.
void* StackPool_Alloc()
{
    std::lock_guard<std::mutex> guard(g_Pool.lock);
    if (!g_Pool.freeList) {
        auto* chunk = (uint8_t*)MemoryManager_AllocFlag(kChunkSize, __FILE__, __LINE__, true);
        if (!chunk) {
            Error_OutOfMemory((unsigned long long)kChunkSize);
            return nullptr;
        }
        memset(chunk + 16, 0x78, kChunkSize - 16);
        memcpy(chunk, &g_Pool.chunks, sizeof(void*));
        g_Pool.chunks = chunk;
        uint8_t* b = ChunkBlocksStart(chunk);
        // Each block is pushed at the head, so the highest address in a new chunk is handed out
        // first.
        for (int i = 0; i < kBlocksPerChunk; ++i) {
            uint8_t* block = b + (size_t)i * VM_BLOCK_SIZE;
            if (block + VM_BLOCK_SIZE > chunk + kChunkSize) break;
            memcpy(block, &g_Pool.freeList, sizeof(void*));
            g_Pool.freeList = block;
            ++g_Pool.freeCount;
        }
    }
    void* block = g_Pool.freeList;
    memcpy(&g_Pool.freeList, block, sizeof(void*));
    --g_Pool.freeCount;
    ++g_Pool.inUse;
    return block;
}

// Finds the owning chunk by address and returns false, touching nothing, when the block came from
// elsewhere. The block must be the exact address StackPool_Alloc returned, because the link is
// written into its first word.
bool StackPool_Free(void* block)
{
    std::lock_guard<std::mutex> guard(g_Pool.lock);
    for (uint8_t* chunk = g_Pool.chunks; chunk;) {
        // The range covers every block: the last one ends at most 32767 + 31 * 32768 = 1048575
        // bytes past the header.
        if ((uint8_t*)block >= chunk + 16 && (uint8_t*)block < chunk + 16 + 1048576) {
            memcpy(block, &g_Pool.freeList, sizeof(void*));
            g_Pool.freeList = block;
            ++g_Pool.freeCount;
            --g_Pool.inUse;
            return true;
        }
        uint8_t* prev;
        memcpy(&prev, chunk, sizeof(void*));
        chunk = prev;
    }
    return false;
}

int StackPool_FreeCount() { std::lock_guard<std::mutex> g(g_Pool.lock); return g_Pool.freeCount; }
int StackPool_InUse() { std::lock_guard<std::mutex> g(g_Pool.lock); return g_Pool.inUse; }

// ---------------------------------------------------------------------------
// Statics

namespace {
// The table index noted at caching time is checked together with the pointer, so an entry is
// reused only while VM_CachedObjectLive accepts the pair.
struct CachedStatic { CScriptObject* object; int32_t index; };
std::unordered_map<int, CachedStatic> g_Statics;
}

CScriptObject* MethodPrototype_Create()
{
    CScriptObject* o = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_STRUCT);
    o->m_prototype = StructPrototype_Create();
    o->m_flags |= OBJFLAG_EXTENSIBLE;
    o->m_className = "[[Method]]";
    o->m_getOwn = g_ScriptState.plainStructGetOwn;
    // Static structs live for the whole run; code entries and scripts hold
    // them where the collector cannot see, so they sit in the root set.
    GCRoots_Add(o);
    return o;
}

// Maps a function index to its statics struct, creating the struct on first use. Indices below
// 100000 have none; 100007 looks up entry 7. Scripts are tried before the code list, and null
// comes back, uncached, when neither has the number.
CScriptObject* Script_GetStatics(int functionIndex)
{
    if (functionIndex < 100000) return nullptr;
    int n = functionIndex - 100000;
    auto it = g_Statics.find(n);
    if (it != g_Statics.end()) {
        if (VM_CachedObjectLive(it->second.object, it->second.index)) return it->second.object;
        g_Statics.erase(it);
    }
    CScriptObject* st = nullptr;
    if (CScript* s = Script_Get(n)) {
        if (!s->statics) s->statics = MethodPrototype_Create();
        st = s->statics;
        // Shares the struct with the script's code entry, so both routes reach the same statics;
        // one already set there is kept.
        if (s->code && !s->code->statics) s->code->statics = st;
    } else {
        for (CCodeEntry* e = Code_ListHead(); e; e = e->next) {
            if (e->index == n) {
                if (!e->statics) e->statics = MethodPrototype_Create();
                st = e->statics;
                break;
            }
        }
    }
    if (st) g_Statics[n] = CachedStatic{st, st->m_tableIndex};
    return st;
}

// ---------------------------------------------------------------------------
// Where the interpreter is, for the error path.

namespace {

const char* LineName(char* hashLine, const char* codeName) { return hashLine ? hashLine : codeName; }

// Reads the trailing digits of a name that starts with the prefix: "kvl_Object_x_12" gives 12. Any
// other prefix, or no digits at the end, gives -1.
int ActionFromName(const char* name)
{
    if (!name || strncmp(name, "kvl_Object", 10) != 0) return -1;
    size_t n = strlen(name);
    size_t i = n;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
    if (i == n) return -1;
    return atoi(name + i);
}

// Each script call inside the frame whose caller is known, innermost first.
template <class Visit>
void forEachCaller(const VMFrame* f, Visit visit)
{
    // The frame's depth bounds the walk, and the marker is tested before moving on to an older
    // record, so the walk stops where the saved records end.
    const VMCallRecord* rec = f->record;
    int steps = f->depth;
    while (rec && steps-- > 0 && rec->callerCode && rec->callerCode->body) {
        visit(rec);
        rec = VM_CallerRecord(rec);
        if (!rec || rec->marker != VM_CALL_MARKER) break;
    }
}

// Fills the context from the current frame, then adds one stack line per frame and per script call
// inside it, innermost first. With no frame running the context is left untouched.
void WalkStack(ErrorContext* ctx)
{
    VMFrame* cur = g_CurrentFrame;
    if (!cur) return;
    ctx->hasFrame = true;
    const CCodeEntry* running = cur->code;
    ctx->codeName = FrameName(cur);
    ctx->hasLineTable = running && running->lines;
    // Static because the context keeps a pointer to it after the return; the next walk overwrites
    // it. Copying also lets hashName be freed below.
    static char scriptName[256];
    char* hashName = nullptr;
    ctx->line = ctx->hasLineTable ? VM_CurrentLine(cur, &hashName) : 0;
    if (ctx->line < 0) ctx->line = 0;
    snprintf(scriptName, sizeof scriptName, "%s", LineName(hashName, ctx->codeName));
    ctx->scriptName = scriptName;
    if (ctx->hasLineTable) {
        const int32_t* rec = Code_FindPositionRecord(running->lines, VM_CurrentOffset(cur));
        static char lineText[256];
        snprintf(lineText, sizeof lineText, "%s", Code_GetSourceLineText(rec, running->sourceText));
        ctx->sourceLine = lineText;
    }
    // Must run before hashName is freed, since the name may point into it.
    int action = ActionFromName(LineName(hashName, ctx->codeName));
    if (hashName) MemMgr_Free(hashName);

    char text[1024];
    for (VMFrame* f = cur; f; f = f->parent) {
        char* fname = nullptr;
        int line = VM_CurrentLine(f, &fname);
        snprintf(text, sizeof text, "%s (line %d)", LineName(fname, FrameName(f)), line < 0 ? 0 : line);
        if (fname) MemMgr_Free(fname);
        ErrorContext_AddStackLine(ctx, text);
        forEachCaller(f, [&](const VMCallRecord* rec) {
            // The caller's body, line table, source and name come with its code entry.
            const CCodeEntry* caller = rec->callerCode;
            const VMDecoded* decoded = caller->body->decoded;
            int callerOffset = 0;
            // returnAt is the instruction after the call, so the call itself is one before. With
            // 10 instructions, positions 1 to 10 are accepted and 0 to 9 read; anything else
            // leaves offset 0.
            if (decoded && rec->returnAt > decoded->instrs && rec->returnAt <= decoded->instrs + decoded->count)
                callerOffset = rec->returnAt[-1].offset;
            const char* callerName = caller->name ? caller->name : "";
            if (caller->lines) {
                const int32_t* pos = Code_FindPositionRecord(caller->lines, callerOffset);
                char* cname = nullptr;
                int cl = Code_GetSourceLine(pos, caller->sourceText, &cname);
                int a = ActionFromName(cname);
                // Later callers overwrite earlier ones, so the outermost caller with a numbered
                // name decides the action.
                if (a >= 0) action = a;
                snprintf(text, sizeof text, "%s (line %d) - %s", LineName(cname, callerName),
                         cl < 0 ? 0 : cl, Code_GetSourceLineText(pos, caller->sourceText));
                if (cname) MemMgr_Free(cname);
            } else {
                snprintf(text, sizeof text, "%s", callerName);
            }
            ErrorContext_AddStackLine(ctx, text);
        });
    }
    ctx->actionNumber = action;
}

} // namespace

void Statics_Shutdown()
{
    // Drops only the lookup cache; the structs stay attached to their scripts and code entries.
    g_Statics.clear();
}

// Reports names in the same order as the error walk, passing "" for unnamed code. Returns the
// source text of the innermost frame, or null when nothing is running.
const char* VM_WalkFrameNames(void (*each)(const char* name, void* user), void* user)
{
    for (const VMFrame* f = g_CurrentFrame; f; f = f->parent) {
        each(FrameName(f), user);
        forEachCaller(f, [&](const VMCallRecord* rec) { each(rec->callerCode->name ? rec->callerCode->name : "", user); });
    }
    const VMFrame* cur = g_CurrentFrame;
    return cur && cur->code ? cur->code->sourceText : nullptr;
}

void VM_WalkStackForError(ErrorContext* ctx) { WalkStack(ctx); }

// Returns -1 when there is no code or no line table.
int VM_CodeLine(const CCodeEntry* code, int offset)
{
    if (!code || !code->lines) return -1;
    return Code_GetSourceLine(Code_FindPositionRecord(code->lines, offset), code->sourceText, nullptr);
}

// Visits each frame's own position, then its saved callers. maxSaved limits the callers per frame,
// not in total, and a false result from visit ends the whole walk.
void VM_WalkCallSites(int maxSaved, bool (*visit)(const VMCallSite& site, void* user), void* user)
{
    for (const VMFrame* f = g_CurrentFrame; f; f = f->parent) {
        const VMCallSite own{f->code, VM_CurrentOffset(f), f->self, f->other, f->args, f->argc, f->locals, false};
        if (!visit(own, user)) return;
        const VMCallRecord* rec = f->record;
        for (int n = 0; rec && n < f->depth && n < maxSaved; ++n) {
            if (rec->marker != VM_CALL_MARKER || !rec->callerCode || !rec->callerCode->body) break;
            const CCodeEntry* caller = rec->callerCode;
            const VMDecoded* decoded = caller->body->decoded;
            int offset = 0;
            if (decoded && rec->returnAt > decoded->instrs && rec->returnAt <= decoded->instrs + decoded->count)
                offset = rec->returnAt[-1].offset;
            // callerArgs is a byte offset from the record itself, not a pointer.
            const auto* args = reinterpret_cast<const RValue*>(reinterpret_cast<const uint8_t*>(rec) + rec->callerArgs);
            const VMCallSite site{caller, offset, rec->callerSelf, rec->callerOther, args, rec->callerArgc,
                                  rec->callerLocals, true};
            if (!visit(site, user)) return;
            rec = VM_CallerRecord(rec);
        }
    }
}
