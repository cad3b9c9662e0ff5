// Buffers and files: synchronous save and load, and the asynchronous save
// and load requests (single files and named groups) that report to scripts as
// asynchronous event 72. The work of a request runs on the main thread during
// the request-list pass after it was queued.
#include "Files/Host/Host.h"
#include "Files/IO/BufferBuiltins.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"
#include <cstring>
#include <string>

// Moves byte ranges between buffers and files, either at once or through queued requests. A
// script's async call adds an entry to a pending save or load list, which is queued immediately
// when no group is open and otherwise when the group ends. Queuing hands the list to a request;
// its pass callback reads or writes the files and records the status, and completion then builds
// the map for the script event. A save entry copies its bytes when it is made, while a load entry
// holds a counted reference to its target buffer until completion.
bool File_LookupRead(const char* name, char* out, size_t outSize)
{
    if (!name || !*name) return false;
    if (FileSystem_ResolveSavePath(out, name, outSize) == 0 && out[0] && FileSystem_Exists(out)) return true;
    if (FileSystem_FullPath(out, name, outSize) == 0 && out[0] && FileSystem_Exists(out)) return true;
    out[0] = 0;
    return false;
}

// Writes a clamped range of the used bytes, not of the allocated size. With 10 bytes used, offset
// 4 and size -1, n starts as 10 and is cut to the 6 bytes left. An offset past the end becomes the
// last used byte, and a buffer with nothing used writes an empty file.
bool CBuffer::Save(const char* name, int offset, int size)
{
    int64_t start = 0, n = 0;
    if (m_used) {
        start = offset < 0 ? 0 : offset;
        if (start > (int64_t)m_used - 1) start = m_used - 1;
        n = size < 0 ? (int64_t)m_used : size;
        if (n > (int64_t)m_used - start) n = m_used - start;
    }
    return FileSystem_WriteAll(name, n > 0 ? m_data + start : (const uint8_t*)"", n > 0 ? (size_t)n : 0);
}

// Reads the whole file first and then copies the chosen part into this buffer. The result tells
// whether the file could be read and held, not whether bytes were copied: an empty file, or a
// source offset at or past its end, still returns true and leaves the buffer as it was.
bool CBuffer::Load(const char* name, int sourceOffset, int sourceSize, int destinationOffset)
{
    // Web addresses are refused here, before any path lookup is tried.
    if (!name || !std::strncmp(name, "http://", 7) || !std::strncmp(name, "https://", 8)) return false;
    char path[kFilePathCapacity];
    if (!File_LookupRead(name, path, sizeof path)) return false;
    uint32_t length = 0;
    char* bytes = FileSystem_ReadAll(path, &length);
    if (!bytes) return false;
    // Files past the buffer limit cannot be held.
    if ((uint64_t)length > (uint64_t)kBufferMaxSize) {
        MemMgr_Free(bytes);
        return false;
    }
    if (length > 0 && sourceOffset < (int64_t)length) {
        int64_t so = sourceOffset < 0 ? 0 : sourceOffset;
        // A negative size means the whole file, which the next line cuts to what follows the
        // offset. For a 100-byte file with source offset 90 and size -1, n goes from 100 to 10.
        int64_t n = sourceSize < 0 ? (int64_t)length : sourceSize;
        if (n > (int64_t)length - so) n = length - so;
        const int64_t d = destinationOffset < 0 ? 0 : destinationOffset;
        // Only a growing buffer can be asked to extend, so only it needs the limit test; the
        // 64-bit sum cannot wrap. The file bytes must be freed on this path too.
        if (m_type == BUFFER_KIND_GROW && d + n > kBufferMaxSize) {
            MemMgr_Free(bytes);
            return false;
        }
        // A wrapping buffer gets the destination offset as given, negative values included, while
        // the other kinds get the offset clamped to 0.
        if (n > 0)
            Buffer_CopyRegion(this, (const uint8_t*)bytes, (int)length, (int)so, (int)n,
                              m_type == BUFFER_KIND_WRAP ? destinationOffset : (int)d, m_type == BUFFER_KIND_GROW,
                              m_type == BUFFER_KIND_WRAP, false);
    }
    MemMgr_Free(bytes);
    return true;
}

// ---------------------------------------------------------------------------
namespace {
char* s_groupName = nullptr;            // the open group, or null
// Entries are pushed at the head, so each pending list holds the newest file first. Ownership
// passes to the request when the list is queued, and both heads are then reset.
BufferFileEntry* s_pendingSaves = nullptr;
BufferFileEntry* s_pendingLoads = nullptr;
// Stored group options; nothing else reads them.
struct GroupOptions {
    std::string subtitle, slotTitle, titleIds[4];
    bool showDialog = false;
    int savePadIndex = 0;
} s_options;

// Frees a whole list with its names and byte copies. Pass true for releaseBuffers only while the
// entries still hold the references taken by MakeLoadEntry, or the counts drop twice.
void FreeEntries(BufferFileEntry* e, bool releaseBuffers)
{
    while (e) {
        // The link is read before the entry is deleted.
        BufferFileEntry* next = e->next;
        if (releaseBuffers) Buffer_Release(e->bufferId);
        MemMgr_Free(e->name);
        MemMgr_Free(e->bytes);
        delete e;
        e = next;
    }
}

int CountEntries(const BufferFileEntry* e)
{
    int n = 0;
    for (; e; e = e->next) ++n;
    return n;
}

// Decides whether the group folder may be put in front of a name. Names such as "C:\x" or "/dir"
// count as absolute; the length test comes first so that indexes 1 and 2 stay within the text.
bool IsRelative(const char* name)
{
    const size_t n = std::strlen(name);
    if (n < 3) return true;
    if (name[1] == ':' && (name[2] == '\\' || name[2] == '/')) return false;
    if (name[0] == '\\' || name[0] == '/') return false;
    return true;
}

// On success the caller owns *bytes and must free it with MemMgr_Free.
bool ReadForLoad(const char* name, char** bytes, uint32_t* length)
{
    char path[kFilePathCapacity];
    if (!File_LookupRead(name, path, sizeof path)) return false;
    *bytes = FileSystem_ReadAll(path, length);
    return *bytes != nullptr;
}

// Does the file work of one request, entry by entry. A file that fails sets status to 0 but does
// not stop the loop, so the remaining files are still handled and one status covers the whole
// group.
void WorkRequest(AsyncRequest* request)
{
    BufferAsyncRequest* r = static_cast<BufferAsyncRequest*>(request);
    const char* group = r->group ? r->group : "";
    for (BufferFileEntry* e = r->files; e; e = e->next) {
        const bool inFolder = IsRelative(e->name) && group[0] && !r->noFolder;
        // With group "default" and name "a.txt" the path becomes "default/a.txt"; absolute names
        // and requests without a group keep the name unchanged.
        const std::string folded = inFolder ? std::string(group) + "/" + e->name : std::string(e->name);
        if (r->save) {
            if (!FileSystem_WriteAll(folded.c_str(), e->bytes ? e->bytes : (const uint8_t*)"", (size_t)e->size)) r->status = 0;
            continue;
        }
        char* bytes = nullptr;
        uint32_t length = 0;
        // A load that misses in the group folder is tried again under its plain name, and only a
        // miss in both places marks the request as failed.
        if (!ReadForLoad(folded.c_str(), &bytes, &length) && !(inFolder && ReadForLoad(e->name, &bytes, &length))) {
            r->status = 0;
            continue;
        }
        CBuffer* b = Buffer_Get(e->bufferId);
        if (length > 0 && b) {
            // A negative size asks for the whole file, and a larger size than the file has is cut
            // to its length.
            int64_t count = e->size < 0 ? (int64_t)length : e->size;
            if (count > (int64_t)length) count = length;
            const int64_t d = e->offset < 0 ? 0 : e->offset;
            bool take = true;
            // A growing buffer is extended to fit d + count, and exceeding the limit fails the
            // entry. The other kinds keep their size and take only what fits: 20 bytes for offset
            // 10 of a 16-byte buffer are cut to 6, and an offset at or past the end copies nothing
            // without touching the status.
            if (b->m_type == BUFFER_KIND_GROW) {
                if (d + count > kBufferMaxSize) {
                    take = false;
                    r->status = 0;
                } else if (d + count > (int64_t)b->m_size) {
                    b->Resize((int)(d + count));
                    // Success of the resize is judged by the size afterwards, so the copy below
                    // never runs past the storage.
                    if ((int64_t)b->m_size < d + count) { take = false; r->status = 0; }
                }
            } else if (b->m_size == 0 || (int64_t)b->m_size <= d) {
                take = false;
            } else if (count > (int64_t)b->m_size - d) {
                count = b->m_size - d;
            }
            if (take && count > 0) {
                std::memcpy(b->m_data + d, bytes, (size_t)count);
                b->NoteUsed(d + count);
            }
        }
        MemMgr_Free(bytes);
    }
    // Stored last, once status and the buffers have their final values.
    request->state.store(ASYNC_STATE_FINISHED);
}

// Releases what the request owns. The buffer counts are left alone because BufferAsync_Complete
// has already given back those of a load, and a save never takes one.
void FreeRequest(AsyncRequest* request)
{
    BufferAsyncRequest* r = static_cast<BufferAsyncRequest*>(request);
    FreeEntries(r->files, false);
    r->files = nullptr;
    MemMgr_Free(r->group);
    r->group = nullptr;
}

// Takes a snapshot of the bytes at queue time, so later changes to the buffer, or its deletion, do
// not alter what is written. No reference is needed for that reason.
BufferFileEntry* MakeSaveEntry(CBuffer* b, int id, const char* name, int offset, int size)
{
    int64_t o = offset < 0 ? 0 : offset;
    if (o > (int64_t)b->m_used) o = b->m_used;
    int64_t n = size;
    // The range is limited to the used bytes: with 100 used, offset 40 and size -1, n becomes 60.
    if (n < 0 || o + n > (int64_t)b->m_used) n = b->m_used - o;
    BufferFileEntry* e = new BufferFileEntry;
    e->bufferId = id;
    e->name = MemoryManager_StrDup(name);
    e->offset = (int32_t)o;
    e->size = n;
    if (n > 0) {
        e->bytes = (uint8_t*)MemMgr_AllocNoClear((uint64_t)n);
        if (e->bytes) std::memcpy(e->bytes, b->m_data + o, (size_t)n);
        else e->size = 0;
    }
    return e;
}

// Offset and size stay unclamped, since the file's length is known only when the request runs. The
// reference makes Buffer_DeleteChecked refuse the buffer until it is released.
BufferFileEntry* MakeLoadEntry(int id, const char* name, int offset, int size)
{
    BufferFileEntry* e = new BufferFileEntry;
    e->bufferId = id;
    e->name = MemoryManager_StrDup(name);
    e->offset = offset;
    e->size = size;
    Buffer_AddRef(id);
    return e;
}
} // namespace

bool BufferAsync_GroupOpen() { return s_groupName != nullptr; }

// Takes ownership of the list, also when it refuses the request and returns -1. Callers must not
// touch the entries afterwards.
int BufferAsync_QueueGroup(bool save, BufferFileEntry* list, const char* group, bool, AsyncCompleteFunc complete,
                           void* user, bool clearLists)
{
    // The heads are cleared before anything can fail, so a refused and freed list is not left
    // behind as pending. The list argument is a copy of the pointer and stays valid.
    if (clearLists) s_pendingSaves = s_pendingLoads = nullptr;
    const int count = CountEntries(list);
    if (!save) {
        // Only loads of two or more files are tested; one file found at its full path refuses the
        // whole group. A single load may come from either place.
        if (count >= 2) {
            for (BufferFileEntry* e = list; e; e = e->next) {
                DebugConsole.Output("LOAD: checking file %s\n", e->name);
                if (FileSystem_ExistsFullPath(e->name)) {
                    DebugConsole.Output("LOAD: numFiles %d, numBundleFiles %d\n", count, 1);
                    // The refused request holds nothing afterwards.
                    FreeEntries(list, true);
                    Error_Raise("Do not mix buffer loads from bundle and savedata in one group.");
                    return -1;
                }
            }
        }
        DebugConsole.Output("LOAD: numFiles %d, numBundleFiles %d\n", count, 0);
    }
    BufferAsyncRequest* r = new BufferAsyncRequest;
    r->files = list;
    r->group = MemoryManager_StrDup(group ? group : "");
    r->save = save;
    r->status = 1;
    r->error = 0;
    // Without a group name WorkRequest uses the file names as they are.
    r->noFolder = !group || !group[0];
    const int id = AsyncRequest_Construct(r, nullptr, 0, complete ? complete : BufferAsync_Complete, FreeRequest, user, true);
    // Under the list's lock: an unzip queues its saves from a worker thread.
    AsyncRequestsGuard hold;
    r->onPass = WorkRequest;
    return id;
}

namespace {
// Native callers' entries become a request of their own at once; a script's
// entry joins its pending list, which is queued under "default" when no group
// is open (-1 while one is).
int QueueEntry(bool save, BufferFileEntry* e, AsyncCompleteFunc complete, void* user, bool groupCapable,
               const char* group)
{
    e->user = user;
    if (!groupCapable) return BufferAsync_QueueGroup(save, e, group, false, complete, user, false);
    // A reference to the list head, so the push below updates the shared list itself.
    BufferFileEntry*& pending = save ? s_pendingSaves : s_pendingLoads;
    e->next = pending;
    pending = e;
    if (s_groupName) return -1;
    // Passing true empties the pending lists, so the next ungrouped call starts a new request
    // holding just its own file.
    return BufferAsync_QueueGroup(save, pending, "default", false, complete, user, true);
}
} // namespace

// Queues a save. A result of -1 means either a bad buffer index, which also raises an error, or an
// entry that now waits for the open group to end.
int BufferAsync_Queue(int bufferId, const char* name, int offset, int size, AsyncCompleteFunc complete, void* user,
                      bool groupCapable, const char* group)
{
    CBuffer* b = Buffer_Get(bufferId);
    if (!b) {
        Error_Raise("Illegal Buffer Index %d", bufferId);
        return -1;
    }
    return QueueEntry(true, MakeSaveEntry(b, bufferId, name, offset, size), complete, user, groupCapable, group);
}

int BufferAsync_QueueLoad(int bufferId, const char* name, int offset, int size, AsyncCompleteFunc complete, void* user,
                          bool groupCapable, const char* group)
{
    if (!Buffer_Get(bufferId)) {
        Error_Raise("Illegal Buffer Index %d", bufferId);
        return -1;
    }
    return QueueEntry(false, MakeLoadEntry(bufferId, name, offset, size), complete, user, groupCapable, group);
}

// Default completion: returns the references held by a load, then fills the map with the request's
// id, status and error. The return value is the number of the event that carries the map.
int BufferAsync_Complete(AsyncRequest* request, void*, int* mapId)
{
    BufferAsyncRequest* r = static_cast<BufferAsyncRequest*>(request);
    if (!r->save) {
        for (BufferFileEntry* e = r->files; e; e = e->next) {
            // The index is checked again at completion, because the buffer table may have changed
            // since the request was queued.
            if (e->bufferId < 0 || e->bufferId >= Buffer_TableCount())
                DebugConsole.Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", e->bufferId);
            else if (!Buffer_Get(e->bufferId))
                DebugConsole.Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", e->bufferId);
            else
                Buffer_Release(e->bufferId);
        }
    }
    *mapId = DsMap_CreateFromPairs(3, "id", (double)r->id, (const char*)nullptr, "status", (double)r->status,
                                   (const char*)nullptr, "error", (double)r->error, (const char*)nullptr);
    return 72;
}

// ---------------------------------------------------------------------------
IO_HANDLER(F_BufferSave)
{
    result = RValue_Number(0);
    CBuffer* b = BufferArg(args, 0);
    if (!b) return;
    b->Save(Arg_GetString(args, 1), 0, -1);
}

IO_HANDLER(F_BufferSaveExt)
{
    CBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const char* name = Arg_GetString(args, 1);
    b->Save(name, Arg_GetInt32(args, 2), Arg_GetInt32(args, 3));
}

IO_HANDLER(F_BufferLoad)
{
    result = RValue_Number(-1);
    const char* name = Arg_GetString(args, 0);
    // Starts as an empty growing buffer, which lets Load size it to the file.
    CBuffer* b = new CBuffer(0, BUFFER_KIND_GROW, 1);
    if (!b->Load(name, 0, -1, 0)) {
        delete b;
        DebugConsole.Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name ? name : "");
        return;
    }
    // Buffer_Add deletes the buffer itself when the table cannot grow, so there is nothing to free
    // here on a negative id.
    const int id = Buffer_Add(b);
    if (id >= 0) result = RValue_Ref(REFTAG_BUFFER, id);
}

IO_HANDLER(F_BufferLoadExt)
{
    CBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const char* name = Arg_GetString(args, 1);
    b->Load(name, 0, -1, Arg_GetInt32(args, 2));
}

IO_HANDLER(F_BufferLoadPartial)
{
    CBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const char* name = Arg_GetString(args, 1);
    b->Load(name, Arg_GetInt32(args, 2), Arg_GetInt32(args, 3), Arg_GetInt32(args, 4));
}

namespace {
// buffer_save_async and buffer_load_async: a group holds saves or loads,
// never both.
void QueueFromScript(RValue& result, const RValue* args, bool save)
{
    result = RValue_Number(-1);
    int id = -1;
    if (!BufferArg(args, 0, &id)) return;
    const char* name = Arg_GetString(args, 1);
    const int offset = Arg_GetInt32(args, 2), size = Arg_GetInt32(args, 3);
    // Looks at the list of the opposite kind. Ungrouped calls empty their list at once, so this
    // can only trigger inside an open group.
    if (save ? s_pendingLoads : s_pendingSaves) {
        Error_Raise("mixing async save and loads in the same group");
        return;
    }
    result = RValue_Number(save ? BufferAsync_Queue(id, name, offset, size, nullptr, nullptr, true, nullptr)
                                : BufferAsync_QueueLoad(id, name, offset, size, nullptr, nullptr, true, nullptr));
}
} // namespace

IO_HANDLER(F_BufferSaveAsync) { QueueFromScript(result, args, true); }

IO_HANDLER(F_BufferLoadAsync) { QueueFromScript(result, args, false); }

IO_HANDLER(F_BufferAsyncGroupBegin)
{
    const char* name = Arg_GetString(args, 0);
    if (s_groupName) {
        Error_Raise("only one buffer group at a time");
        return;
    }
    // The group name becomes a folder in front of each relative file name, so a separator in it
    // would change the path's depth.
    if (!name || std::strpbrk(name, " \t\r\n\\/")) {
        Error_Raise("Group name should not contain whitespace or slash characters.");
        return;
    }
    s_groupName = MemoryManager_StrDup(name);
}

IO_HANDLER(F_BufferAsyncGroupEnd)
{
    result = RValue_Number(-1);
    if (!s_groupName) {
        Error_Raise("no matching buffer_group_begin");
        return;
    }
    int id;
    // At most one list has content here, because QueueFromScript refuses to mix the kinds.
    if (s_pendingLoads) id = BufferAsync_QueueGroup(false, s_pendingLoads, s_groupName, true, nullptr, nullptr, true);
    else if (s_pendingSaves) id = BufferAsync_QueueGroup(true, s_pendingSaves, s_groupName, true, nullptr, nullptr, true);
    else {
        Error_Raise("no content in group to save");
        return;
    }
    // The request made its own copy of the name, so the group can be closed now.
    MemMgr_Free(s_groupName);
    s_groupName = nullptr;
    result = RValue_Number(id);
}

IO_HANDLER(F_BufferAsyncGroupOption)
{
    result = RValue_Number(0);
    const char* option = Arg_GetString(args, 0);
    if (!option) return;
    // The order matches the slots of titleIds, since the same index is used for both.
    static const char* const titles[4] = {"ps4_titleid", "ps4_fingerprint", "ps5_titleid", "ps5_fingerprint"};
    for (int i = 0; i < 4; ++i) {
        if (!std::strcmp(option, titles[i])) {
            const char* t = Arg_GetString(args, 1);
            s_options.titleIds[i] = t ? t : "";
            result = RValue_Number(1);
            return;
        }
    }
    // The second letter tells the two options apart below: 'u' in "subtitle", 'l' in "slottitle".
    if (!std::strcmp(option, "subtitle") || !std::strcmp(option, "slottitle")) {
        const char* t = Arg_GetString(args, 1);
        (option[1] == 'u' ? s_options.subtitle : s_options.slotTitle) = t ? t : "";
        result = RValue_Number(1);
    } else if (!std::strcmp(option, "showdialog")) {
        s_options.showDialog = Arg_GetBool(args, 1);
        result = RValue_Number(1);
    } else if (!std::strcmp(option, "temprloc")) {
        // Adding the text to the sandbox's allow-lists would open any folder
        // on the disk to the game: the option is logged and ignored.
        const char* t = Arg_GetString(args, 1);
        DebugConsole.Output("buffer_async_group_option: \"temprloc\" %s ignored\n", t ? t : "");
    } else if (!std::strcmp(option, "savepadindex")) {
        s_options.savePadIndex = Arg_GetInt32(args, 1);
    } else if (!std::strcmp(option, "saveslotsize") || !std::strcmp(option, "vita_outofspace_msg") ||
               !std::strcmp(option, "accountindex") || !std::strcmp(option, "ps_create_backup") ||
               !std::strcmp(option, "ps5_nospace_dialog") || !std::strcmp(option, "ps5_retrysavewhennospace")) {
        (void)Arg_GetInt32(args, 1);
    } else {
        DebugConsole.Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option);
    }
}
