// Zip archives: extraction (synchronous, and asynchronous in stages: the
// archive loaded into a buffer, its entries turned into buffers on a worker,
// one asynchronous save per file, event 72 after the last), and archives
// built from files by zip_create / zip_add_file / zip_save.
//
// Extraction never writes outside its destination folder: entries with a
// ".." component (either separator), absolute or drive names and symbolic
// links are refused, and the folders on the way to a file are created one by
// one, refusing any that is a symbolic link.
#include "Files/Host/Host.h"
#include "Files/IO/BufferBuiltins.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zip.h>

namespace {
void LogSuspicious(const std::string& target)
{
    DebugConsole.Output("UNZIP: Suspicious zip entry file will be ignored: %s\n", target.c_str());
}
} // namespace

// Judges the name as text alone, without touching the disk; what the path meets there is the part
// of Zip_PrepareTarget. The name must not be null, which the extraction loops test beforehand.
bool Zip_EntryIsSuspicious(const std::string& destination, const char* name, bool symlink)
{
    const std::string target = destination + "/" + name;
    const size_t n = std::strlen(name);
    // Refuses an empty name, a leading separator, and a letter followed by a colon, such as C:x.
    // The cast to unsigned char is needed because isalpha is undefined for other negative values
    // than EOF.
    bool bad = symlink || n == 0 || name[0] == '/' || name[0] == '\\' ||
               (n >= 2 && std::isalpha((unsigned char)name[0]) && name[1] == ':');
    // Any ".." component, whatever the separators around it.
    for (size_t start = 0; !bad && start <= n;) {
        // Cuts out one component per pass. For a/../b the first pass sees a, the second sees the
        // two dots at 2 to 4, sets bad and ends the loop. Only a component of exactly two dots
        // counts, so a..b passes.
        size_t end = start;
        while (end < n && name[end] != '/' && name[end] != '\\') ++end;
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.') bad = true;
        start = end + 1;
    }
    if (bad) LogSuspicious(target);
    return bad;
}

// Creates the folders of the entry below the destination one by one and
// gives the file's path; false when a component is a symbolic link or not a
// folder, or the file itself is a symbolic link.
bool Zip_PrepareTarget(const std::string& destination, const char* name, std::string* path)
{
    // p grows by one component per pass and is checked at each step, so a link in the middle is
    // found before a folder is created behind it. Both a/./b and a//b come out as a/b, since empty
    // and single-dot components add nothing.
    std::string p = destination;
    if (!Directory_CreateRecursive(p.c_str())) return false;
    const size_t n = std::strlen(name);
    size_t start = 0;
    while (start < n) {
        size_t end = start;
        while (end < n && name[end] != '/' && name[end] != '\\') ++end;
        const std::string part(name + start, end - start);
        if (!part.empty() && part != ".") {
            p += "/" + part;
            struct stat st;
            // lstat looks at the link itself; stat would follow it and describe its target, and
            // the link would go unnoticed.
            const bool exists = lstat(p.c_str(), &st) == 0;
            if (exists && S_ISLNK(st.st_mode)) return false;
            // A separator after the component marks a folder, which must exist as one or be
            // created. The last component is the file: it is not created here, and an existing one
            // is left for the caller to overwrite.
            if (end < n) {
                if (exists && !S_ISDIR(st.st_mode)) return false;
                if (!exists && !Directory_CreateSingle(p.c_str())) return false;
            }
        }
        start = end + 1;
    }
    *path = p;
    return true;
}

namespace {
bool IsSymlinkEntry(zip_t* za, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Attributes that can't be read count as no link.
    if (zip_file_get_external_attributes(za, index, 0, &system, &attributes) != 0) return false;
    // For entries made on Unix the upper 16 bits hold the file mode. 0xA1FF0000 shifted down is
    // 0120777, and masking with the type bits 0170000 leaves 0120000, a symbolic link.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000;
}

// The entry's bytes: only what was read, nothing after an error. Null for an
// empty entry, a refused size or a failed read (*size then 0).
uint8_t* ReadEntry(zip_t* za, zip_uint64_t index, int64_t* size)
{
    *size = 0;
    zip_stat_t st;
    zip_stat_init(&st);
    // The size has to be known and above zero because it sizes the allocation. Callers skip a null
    // result, so empty files and folder entries without data produce nothing on disk.
    if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size == 0) return nullptr;
    if (st.size > (zip_uint64_t)kBufferMaxSize) return nullptr;
    zip_file_t* f = zip_fopen_index(za, index, 0);
    if (!f) return nullptr;
    uint8_t* bytes = (uint8_t*)MemMgr_AllocNoClear(st.size);
    int64_t got = 0;
    bool failed = !bytes;
    while (!failed && got < (int64_t)st.size) {
        // Data may come in parts: for 10 bytes, a read of 6 logs the underflow and sets got to 6,
        // and the next read asks for the remaining 4. A read of 0 before the declared size ends
        // the loop with the shorter count.
        const zip_int64_t r = zip_fread(f, bytes + got, st.size - (zip_uint64_t)got);
        if (r < 0) failed = true;
        else if (r == 0) break;
        else {
            if (r < (zip_int64_t)(st.size - (zip_uint64_t)got)) ConsolePrintf("read underflow detected");
            got += r;
        }
    }
    // The checksum is verified when the end is read: one more read must give
    // nothing, not an error.
    if (!failed) {
        uint8_t probe;
        if (zip_fread(f, &probe, 1) != 0) failed = true;
    }
    if (zip_fclose(f) != 0) failed = true;
    if (failed || got == 0) {
        MemMgr_Free(bytes);
        return nullptr;
    }
    *size = got;
    return bytes;
}

// An empty string means that there is no usable destination. Trailing separators go because
// callers append "/" and the entry name; a lone separator stays, so the root does not turn into
// the failure value.
std::string ResolveDestination(const char* folder)
{
    char path[kFilePathCapacity];
    if (FileSystem_ResolveSavePath(path, folder, sizeof path) != 0 || !path[0]) return std::string();
    std::string d = path;
    while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
    return d;
}

// The place where File_LookupRead finds the file comes first; the path in the save area is the
// fallback.
std::string ZipSourcePath(const char* name)
{
    char path[kFilePathCapacity];
    if (File_LookupRead(name, path, sizeof path)) return path;
    FileSystem_ResolveSavePath(path, name, sizeof path);
    return path;
}
} // namespace

// Blocks until the archive has been gone through. The result is the number of entries in the
// archive, including those skipped or failed, and 0 when it can't be opened.
int Zip_Unzip(const char* zipPath, const char* destinationFolder)
{
    int error = 0;
    zip_t* za = zipPath && *zipPath ? zip_open(zipPath, ZIP_RDONLY, &error) : nullptr;
    if (!za) {
        DebugConsole.Output("Unable to open %s for decompression\n", zipPath ? zipPath : "");
        return 0;
    }
    const std::string destination = ResolveDestination(destinationFolder);
    const zip_int64_t n = zip_get_num_entries(za, 0);
    // An empty destination keeps the loop from running, so nothing is extracted, but the entry
    // count is still returned.
    for (zip_int64_t i = 0; i < n && !destination.empty(); ++i) {
        const char* name = zip_get_name(za, (zip_uint64_t)i, 0);
        if (!name || Zip_EntryIsSuspicious(destination, name, IsSymlinkEntry(za, (zip_uint64_t)i))) continue;
        int64_t size = 0;
        // Read before the target is prepared, so an entry that can't be read leaves no new folders
        // behind.
        uint8_t* bytes = ReadEntry(za, (zip_uint64_t)i, &size);
        if (!bytes) continue;
        std::string path;
        if (!Zip_PrepareTarget(destination, name, &path)) LogSuspicious(destination + "/" + name);
        else if (!FileSystem_WriteAll(path.c_str(), bytes, (size_t)size)) DebugConsole.Output("UNZIP: Failed to write compressed file entry :o\n");
        MemMgr_Free(bytes);
    }
    // Ends the archive without writing to it, as it was only read.
    zip_discard(za);
    return (int)(n < 0 ? 0 : n);
}

// ---------------------------------------------------------------------------
// The asynchronous unzip.
namespace {
// One extracted file on its way to disk. A negative bufferId means that no buffer could be made
// for it.
struct UnzipItem {
    std::string name;     // target path
    std::string entry;    // name inside the archive
    int32_t bufferId = -1;
};
// State of one asynchronous unzip, passed as user data from the archive load to the worker job and
// on to the file saves. pending counts the files not yet settled, and status stays 0 until one
// fails and makes it -1. The step that settles the last file posts the status and deletes the
// request; the failure paths before that do the same.
struct ZipUnzipRequest {
    int32_t id = -1;
    std::string zipName, destination;
    int32_t zipBuffer = -1;
    std::atomic<int32_t> pending{0};
    std::vector<UnzipItem> items;
    std::atomic<int32_t> status{0};
};

// The references taken with Buffer_AddRef have to be given back first: a buffer whose count is
// still 1 or more is reported and left alive. The buffer of the archive itself is not covered
// here; the earlier stages deal with it.
void DestroyUnzip(ZipUnzipRequest* r)
{
    for (const UnzipItem& item : r->items) {
        if (item.bufferId < 0) continue;
        CBuffer* b = Buffer_Get(item.bufferId);
        if (b && b->m_refCount.load() < 1) Buffer_Free(item.bufferId);
        else if (b) DebugConsole.Output("Cannot delete buffer, it's in use by %d others", b->m_refCount.load());
    }
    delete r;
}

void PostStatus(int id, int status)
{
    // id is the request number the script was given, and status is 0 for success or -1. zip_save
    // reports through here as well.
    AsyncEvent_Post(DsMap_CreateFromPairs(2, "id", (double)id, (const char*)nullptr, "status", (double)status,
                                          (const char*)nullptr), 72);
}

int UnzipFileWritten(AsyncRequest* request, void*, int*)
{
    BufferAsyncRequest* save = static_cast<BufferAsyncRequest*>(request);
    ZipUnzipRequest* r = static_cast<ZipUnzipRequest*>(request->userData);
    BufferFileEntry* e = save->files;
    bool failed = false;
    if (save->status > 0) {
        // Gives back the reference taken in UnzipExtractJob, after a failed write too, so that
        // DestroyUnzip can free the buffer.
        if (Buffer_Get(e->bufferId)) Buffer_Release(e->bufferId);
        else {
            DebugConsole.Output("File %s written, but buffer %d no longer exists\n", e->name, e->bufferId);
            failed = true;
        }
    } else {
        DebugConsole.Output("Couldn't write file: %s\n", e->name);
        if (Buffer_Get(e->bufferId)) Buffer_Release(e->bufferId);
        else DebugConsole.Output("Couldn't write file: %s - buffer %d no longer exists\n", e->name, e->bufferId);
        failed = true;
    }
    // Stored before the count goes down, so the step that settles the last file sees the failures
    // of the others. fetch_sub returns the old value: with 3 files the calls give 3, 2 and 1, and
    // only the one that gets 1 posts the event.
    if (failed) r->status = -1;
    if (r->pending.fetch_sub(1) == 1) {
        PostStatus(r->id, r->status);
        DestroyUnzip(r);
    }
    return -1;
}

// Queues one save per extracted file (worker thread).
void UnzipWrite(ZipUnzipRequest* r)
{
    // Set to the full count before the first save is queued, because saves can complete while the
    // loop still runs. Counting up file by file could reach zero early and delete the request
    // under the loop.
    r->pending.exchange((int32_t)r->items.size());
    if (r->items.empty()) {
        // Nothing to write: the unzip is complete as it is.
        PostStatus(r->id, r->status);
        DestroyUnzip(r);
        return;
    }
    for (UnzipItem& item : r->items) {
        CBuffer* b = Buffer_Get(item.bufferId);
        std::string path;
        // Folders are made and links looked for just before the save is queued. The name inside
        // the archive is passed, since the walk starts again from the destination.
        if (!b || !Zip_PrepareTarget(r->destination, item.entry.c_str(), &path)) {
            if (!b) DebugConsole.Output("Illegal Buffer Index %d\n", item.bufferId);
            else {
                LogSuspicious(item.name);
                Buffer_Release(item.bufferId);
            }
            r->status = -1;
            // No completion will come for this file, so its share of the count is given up here.
            // Items not yet reached still hold theirs, so zero is possible only at the last item;
            // the return then keeps the loop away from the deleted list.
            if (r->pending.fetch_sub(1) == 1) {
                PostStatus(r->id, r->status);
                DestroyUnzip(r);
                return;
            }
            continue;
        }
        BufferFileEntry* e = new BufferFileEntry;
        e->bufferId = item.bufferId;
        e->name = MemoryManager_StrDup(path.c_str());
        e->size = b->m_used;
        // The save gets a copy of the bytes, apart from the buffer. An empty buffer still asks for
        // one byte, so the allocation size is not 0.
        e->bytes = (uint8_t*)MemMgr_AllocNoClear(b->m_used ? b->m_used : 1);
        std::memcpy(e->bytes, b->m_data, b->m_used);
        e->user = r;
        // The last completion may destroy the request: nothing of it is
        // touched after the last queuing.
        BufferAsync_QueueGroup(true, e, "", false, UnzipFileWritten, r, false);
    }
}

// Worker job that turns the loaded archive into one buffer per file. Buffer_JobBegin was called
// when it was queued, so each way out has to call Buffer_JobEnd.
void UnzipExtractJob(void* user)
{
    ZipUnzipRequest* r = static_cast<ZipUnzipRequest*>(user);
    CBuffer* zb = Buffer_Get(r->zipBuffer);
    zip_t* za = nullptr;
    zip_source_t* src = nullptr;
    if (zb) {
        zip_error_t error;
        zip_error_init(&error);
        // libzip reads straight from the memory of the buffer, and the 0 tells it not to free that
        // memory. The buffer therefore has to stay referenced until zip_discard.
        src = zip_source_buffer_create(zb->m_data, zb->m_used, 0, &error);
        if (src) za = zip_open_from_source(src, ZIP_RDONLY, &error);
        // A successful open takes over the source; after a failed one it still has to be freed
        // here.
        if (!za && src) zip_source_free(src);
        zip_error_fini(&error);
    }
    if (!za) {
        if (zb) {
            Buffer_Release(r->zipBuffer);
            Buffer_Free(r->zipBuffer);
            DebugConsole.Output("Unable to open %s for decompression\n", r->zipName.c_str());
        }
        PostStatus(r->id, -1);
        DestroyUnzip(r);
        Buffer_JobEnd();
        return;
    }
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(za, (zip_uint64_t)i, 0);
        // Entries skipped here or for want of bytes leave the status alone; only an item that gets
        // into the list can turn it to -1.
        if (!name || Zip_EntryIsSuspicious(r->destination, name, IsSymlinkEntry(za, (zip_uint64_t)i))) continue;
        int64_t size = 0;
        uint8_t* bytes = ReadEntry(za, (zip_uint64_t)i, &size);
        if (!bytes) continue;
        UnzipItem item;
        item.name = r->destination + "/" + name;
        item.entry = name;
        item.bufferId = Buffer_CreateFromMemory(bytes, (int)size, true, BUFFER_KIND_FIXED, 1);
        // The reference holds the buffer until its save completes. An item without a buffer is
        // listed all the same, so that UnzipWrite meets it and the failure reaches the status.
        if (item.bufferId < 0) DebugConsole.Output("Couldn't allocate buffer for file %s in zip %s\n", name, r->zipName.c_str());
        else Buffer_AddRef(item.bufferId);
        r->items.push_back(item);
    }
    zip_discard(za);
    // Has to follow zip_discard, which ends the use of the buffer's memory by libzip.
    Buffer_Release(r->zipBuffer);
    if (CBuffer* b = Buffer_Get(r->zipBuffer); b && b->m_refCount.load() < 1) Buffer_Free(r->zipBuffer);
    // The request may be deleted inside this call, so r must not be used after it.
    UnzipWrite(r);
    Buffer_JobEnd();
}

int UnzipArchiveLoaded(AsyncRequest* request, void*, int*)
{
    BufferAsyncRequest* load = static_cast<BufferAsyncRequest*>(request);
    ZipUnzipRequest* r = static_cast<ZipUnzipRequest*>(request->userData);
    const int buffer = load->files ? load->files->bufferId : -1;
    // A load counts only if its buffer still exists too, as the script side may have removed it in
    // the meantime.
    if (load->status > 0 && Buffer_Get(buffer)) {
        r->zipBuffer = buffer;
        r->pending = 0;
        // Comes before AddJob, so that the Buffer_JobEnd of a quickly finished job can't run ahead
        // of it.
        Buffer_JobBegin();
        g_pJobManager->AddJob(UnzipExtractJob, r);
        return -1;
    }
    DebugConsole.Output("Couldn't load zip file: %s\n", r->zipName.c_str());
    if (!Buffer_Get(buffer)) DebugConsole.Output("Couldn't load zip file: %s, as buffer %d no longer exists\n", r->zipName.c_str(), buffer);
    PostStatus(r->id, -1);
    Buffer_Release(buffer);
    Buffer_Free(buffer);
    DestroyUnzip(r);
    return -1;
}
} // namespace

int Zip_UnzipAsync(const char* zipPath, const char* destinationFolder)
{
    if (BufferAsync_GroupOpen()) {
        Error_Raise("zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
        return -1;
    }
    ZipUnzipRequest* r = new ZipUnzipRequest;
    r->zipName = zipPath ? zipPath : "";
    r->destination = ResolveDestination(destinationFolder);
    const int id = Buffer_Add(new CBuffer(0, BUFFER_KIND_GROW, 1));
    if (id < 0) {
        // Nothing has been queued yet, so the request still belongs to this function.
        delete r;
        return -1;
    }
    // Holds the buffer through load and extraction. UnzipExtractJob gives the reference back, or
    // UnzipArchiveLoaded when the load fails.
    Buffer_AddRef(id);
    BufferFileEntry* e = new BufferFileEntry;
    e->bufferId = id;
    e->name = MemoryManager_StrDup(r->zipName.c_str());
    e->size = -1;
    r->id = BufferAsync_QueueGroup(false, e, "", false, UnzipArchiveLoaded, r, false);
    return r->id;
}

// ---------------------------------------------------------------------------
// Archives built by scripts.
namespace {
// name is the path inside the archive, source the file to read. The buffer is made by zip_save and
// replaced at the next save.
struct ZipArchiveEntry {
    std::string name, source;
    int32_t bufferId = -1;
};

// Script object that collects entries and can be saved repeatedly. During a save it is rooted
// against collection, m_saving keeps the entry list fixed, and m_pending counts the source loads
// still running. The load, build and write steps receive it as user data. Its buffers outlast the
// save and are freed by the next one or by the destructor.
class CZipArchive : public CScriptObject {
public:
    explicit CZipArchive(int level) : m_level(level) { InitAllocated(0, VALUE_UNSET, OBJKIND_ZIPARCHIVE); }
    ~CZipArchive() override
    {
        for (ZipArchiveEntry& e : m_entries) DeleteBuffer(e.bufferId);
        DeleteBuffer(m_archiveBuffer);
        DeleteBuffer(m_scratchBuffer);
    }
    void Free(bool keepSmallMap) override
    {
        FreeVariables(keepSmallMap, nullptr);
        // Needs an object made with new, as F_ZipCreate does.
        delete this;
    }
    void ThreadFree(bool keepSmallMap, GCFreeBatch*) override { Free(keepSmallMap); }

    // Takes the id by reference and leaves it at -1 in each case, even when the buffer is in use
    // and stays alive, so a second call does nothing.
    static void DeleteBuffer(int32_t& id)
    {
        if (id < 0) return;
        CBuffer* b = Buffer_Get(id);
        if (b && b->m_refCount.load() >= 1) DebugConsole.Output("Cannot delete buffer, it's in use by %d others", b->m_refCount.load());
        else if (b) Buffer_Free(id);
        id = -1;
    }
    // Gives back the references only. The ids stay, and DeleteBuffer uses them later to free the
    // buffers.
    void ReleaseAll()
    {
        Buffer_Release(m_archiveBuffer);
        Buffer_Release(m_scratchBuffer);
        for (ZipArchiveEntry& e : m_entries) Buffer_Release(e.bufferId);
    }
    void EndSave()
    {
        // Cleared before the root is released: after that the collector may delete the object, so
        // a caller has to make EndSave its last use of it.
        m_saving = false;
        GCRoots_Release(this);
    }

    int32_t m_requestId = -1;
    int32_t m_level;
    std::atomic<int32_t> m_pending{0};
    std::atomic<bool> m_saving{false};
    std::string m_output;
    int32_t m_archiveBuffer = -1;
    int32_t m_scratchBuffer = -1;
    std::atomic<int32_t> m_status{0};
    std::vector<ZipArchiveEntry> m_entries;
};

CZipArchive* ZipArg(const RValue* v)
{
    // The object's own kind is checked before the cast, because other script objects share the
    // same value kind. Null leaves the error message to the caller.
    if ((v->kind & VALUE_KIND_MASK) != VALUE_OBJECT || !v->obj || v->obj->m_kind != OBJKIND_ZIPARCHIVE) return nullptr;
    return static_cast<CZipArchive*>(v->obj);
}

int ArchiveWritten(AsyncRequest* request, void*, int*)
{
    BufferAsyncRequest* save = static_cast<BufferAsyncRequest*>(request);
    CZipArchive* z = static_cast<CZipArchive*>(request->userData);
    const bool exists = Buffer_Get(z->m_archiveBuffer) != nullptr;
    if (save->status > 0) {
        if (exists) Buffer_Release(z->m_archiveBuffer);
        else {
            DebugConsole.Output("File %s written, but buffer %d no longer exists\n", z->m_output.c_str(), z->m_archiveBuffer);
            z->m_status = -1;
        }
    } else {
        DebugConsole.Output("Couldn't write file: %s\n", z->m_output.c_str());
        if (exists) Buffer_Release(z->m_archiveBuffer);
        else DebugConsole.Output("Couldn't write file: %s - buffer %d no longer exists\n", z->m_output.c_str(), z->m_archiveBuffer);
        z->m_status = -1;
    }
    // Has to come before EndSave, after which z may be gone.
    PostStatus(z->m_requestId, z->m_status);
    z->EndSave();
    return -1;
}

void BuildArchiveJob(void* user)
{
    CZipArchive* z = static_cast<CZipArchive*>(user);
    CBuffer* archive = Buffer_Get(z->m_archiveBuffer);
    // A missing buffer only sets the status. out and za then stay null, and the job runs on to the
    // shared cleanup and the failure report at its end.
    if (!archive || !Buffer_Get(z->m_scratchBuffer)) {
        DebugConsole.Output("Couldn't save buffers for zip: %s\n", z->m_output.c_str());
        z->m_status = -1;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = z->m_status == 0 ? zip_source_buffer_create(nullptr, 0, 0, &error) : nullptr;
    zip_t* za = nullptr;
    if (out) {
        // The archive takes over one reference to the source and drops it in zip_close. This extra
        // one keeps out alive, so that the finished archive can be read back from it.
        zip_source_keep(out);
        za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    }
    if (z->m_status == 0 && !za) {
        DebugConsole.Output("Couldn't start creation of zip: %s\n", z->m_output.c_str());
        z->m_status = -1;
    }
    if (za) {
        for (ZipArchiveEntry& e : z->m_entries) {
            CBuffer* b = Buffer_Get(e.bufferId);
            if (!b) continue;
            // No copy is made: libzip reads the data during zip_close, so the entry buffers are
            // released only after it.
            zip_source_t* s = zip_source_buffer(za, b->m_data, b->m_size, 0);
            if (!s) continue;
            // A name already in the archive is left out.
            if (zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(s);
        }
        if (zip_close(za) != 0) {
            DebugConsole.Output("Couldn't finish creation of zip: %s\n", z->m_output.c_str());
            // A failed zip_close leaves the archive open, so it still has to be discarded.
            zip_discard(za);
            z->m_status = -1;
        } else if (zip_source_open(out) == 0) {
            // The size comes from the position at the end: for an archive of 500 bytes, tell gives
            // 500, and the second seek returns to the start for the read.
            zip_source_seek(out, 0, SEEK_END);
            const zip_int64_t size = zip_source_tell(out);
            zip_source_seek(out, 0, SEEK_SET);
            // Checked on the 64-bit value, before it is narrowed to int for Resize.
            if (size >= 0 && size <= kBufferMaxSize) {
                archive->Resize((int)size);
                // Resize only provides the room. The used count starts again at 0, and NoteUsed
                // records what was really read, which is also the size that gets saved.
                archive->m_used = 0;
                const zip_int64_t got = size ? zip_source_read(out, archive->m_data, (zip_uint64_t)size) : 0;
                if (got != size) z->m_status = -1;
                archive->NoteUsed(got > 0 ? got : 0);
            } else {
                z->m_status = -1;
            }
            zip_source_close(out);
        } else {
            z->m_status = -1;
        }
    }
    if (out) zip_source_free(out);
    zip_error_fini(&error);
    for (ZipArchiveEntry& e : z->m_entries) Buffer_Release(e.bufferId);
    if (z->m_status == 0) {
        Buffer_Release(z->m_scratchBuffer);
        CBuffer* a = Buffer_Get(z->m_archiveBuffer);
        BufferFileEntry* e = new BufferFileEntry;
        e->bufferId = z->m_archiveBuffer;
        e->name = MemoryManager_StrDup(z->m_output.c_str());
        e->size = a->m_used;
        e->bytes = (uint8_t*)MemMgr_AllocNoClear(a->m_used ? a->m_used : 1);
        std::memcpy(e->bytes, a->m_data, a->m_used);
        // From here on z belongs to ArchiveWritten, which may end the save at once, so the job
        // doesn't touch it again. The archive buffer keeps its reference until then.
        BufferAsync_QueueGroup(true, e, "", false, ArchiveWritten, z, false);
    } else {
        PostStatus(z->m_requestId, -1);
        Buffer_Release(z->m_archiveBuffer);
        Buffer_Release(z->m_scratchBuffer);
        // The root is the collector's: it is let go on the main thread.
        g_pJobManager->AddJob([](void* archive) { static_cast<CZipArchive*>(archive)->EndSave(); }, z, -1, nullptr, 0, true);
    }
    Buffer_JobEnd();
}

int SourceLoaded(AsyncRequest* request, void*, int*)
{
    BufferAsyncRequest* load = static_cast<BufferAsyncRequest*>(request);
    CZipArchive* z = static_cast<CZipArchive*>(request->userData);
    BufferFileEntry* e = load->files;
    // F_ZipSave stored the entry's index as the pointer value. An index beyond the list gives an
    // empty name for the messages.
    const size_t index = (size_t)(uintptr_t)e->user;
    const std::string& source = index < z->m_entries.size() ? z->m_entries[index].source : std::string();
    if (load->status > 0) {
        if (!Buffer_Get(e->bufferId)) {
            DebugConsole.Output("Couldn't load file: %s, as buffer %d no longer exists\n", source.c_str(), e->bufferId);
            z->m_status = -1;
        }
    } else {
        DebugConsole.Output("Couldn't load file: %s to add to zip: %s\n", source.c_str(), z->m_output.c_str());
        if (!Buffer_Get(e->bufferId))
            DebugConsole.Output("Couldn't load file: %s, as buffer %d no longer exists\n", source.c_str(), e->bufferId);
        z->m_status = -1;
    }
    // The load that finishes last decides for all of them. A failure only marks the status and
    // waits for this point, because the other loads still use z and their buffers. A single failed
    // source therefore fails the whole save, with one event.
    if (z->m_pending.fetch_sub(1) != 1) return -1;
    if (z->m_status == 0) {
        Buffer_JobBegin();
        g_pJobManager->AddJob(BuildArchiveJob, z);
        return -1;
    }
    PostStatus(z->m_requestId, -1);
    z->ReleaseAll();
    z->EndSave();
    return -1;
}
} // namespace

IO_HANDLER(F_ZipUnzip)
{
    const char* zipName = Arg_GetString(args, 0);
    const char* folder = Arg_GetString(args, 1);
    result = RValue_Number(Zip_Unzip(ZipSourcePath(zipName).c_str(), folder));
}

IO_HANDLER(F_ZipUnzipAsync)
{
    const char* zipName = Arg_GetString(args, 0);
    const char* folder = Arg_GetString(args, 1);
    result = RValue_Number(Zip_UnzipAsync(ZipSourcePath(zipName).c_str(), folder));
}

IO_HANDLER(F_ZipCreate)
{
    // A missing argument gives 0, and so does a value outside 0 to 9, such as 12.
    int level = argc > 0 ? Arg_GetInt32(args, 0) : 0;
    if (level < 0 || level > 9) {
        DebugConsole.Output("zip_create() - compression level must be between 0 and 9 but specified value was %d - reverting to default\n", level);
        level = 0;
    }
    CZipArchive* z = new CZipArchive(level);
    result.kind = VALUE_OBJECT;
    result.flags = 0;
    result.obj = z;
}

IO_HANDLER(F_ZipAddFile)
{
    // Preset so that the early returns after an error give -1.
    result = RValue_Number(-1);
    if (argc < 3) { Error_Raise("zip_add_file() - wrong number of arguments passed to function"); return; }
    CZipArchive* z = ZipArg(&args[0]);
    if (!z) { Error_Raise("zip_add_file() - first argument should be zip file object"); return; }
    if ((args[1].kind & VALUE_KIND_MASK) != VALUE_STRING) { Error_Raise("zip_add_file() - second argument should be path to destination location in zip file"); return; }
    if ((args[2].kind & VALUE_KIND_MASK) != VALUE_STRING) { Error_Raise("zip_add_file() - third argument should be path to source file"); return; }
    // Load completions find their entry by index and the build job walks the list on a worker, so
    // the list must not grow during a save.
    if (z->m_saving) { Error_Raise("zip_add_file() - can't add new file as specified zip file is currently being saved"); return; }
    ZipArchiveEntry e;
    e.name = RValue_StringText(&args[1]) ? RValue_StringText(&args[1]) : "";
    e.source = RValue_StringText(&args[2]) ? RValue_StringText(&args[2]) : "";
    // Only the two names are recorded. The source is read by zip_save, so a file that can't be
    // loaded shows up there and not here.
    z->m_entries.push_back(e);
    result = RValue_Number(0);
}

IO_HANDLER(F_ZipSave)
{
    result = RValue_Number(-1);
    if (BufferAsync_GroupOpen()) { Error_Raise("zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block"); return; }
    if (argc != 2) { Error_Raise("zip_save() - wrong number of arguments passed to function"); return; }
    CZipArchive* z = ZipArg(&args[0]);
    if (!z) { Error_Raise("zip_save() - first argument should be zip file object"); return; }
    if ((args[1].kind & VALUE_KIND_MASK) != VALUE_STRING) { Error_Raise("zip_save() - second argument should be output path"); return; }
    if (z->m_saving) { Error_Raise("zip_save() - can't trigger save as a save of the specified zip file is currently in progress"); return; }
    // Once rooted, each way out has to reach EndSave, in this function or in a later step.
    // Otherwise the object would stay rooted and, with m_saving set, refuse further saves and
    // entries.
    GCRoots_Add(z);
    z->m_output = RValue_StringText(&args[1]) ? RValue_StringText(&args[1]) : "";
    z->m_saving = true;
    z->m_status = 0;
    // Buffers of an earlier save are still held by their ids and go now, before new ids overwrite
    // them.
    CZipArchive::DeleteBuffer(z->m_archiveBuffer);
    CZipArchive::DeleteBuffer(z->m_scratchBuffer);
    for (ZipArchiveEntry& e : z->m_entries) CZipArchive::DeleteBuffer(e.bufferId);
    Buffer_Create(0, BUFFER_KIND_GROW, 1, &z->m_archiveBuffer);
    Buffer_Create(0, BUFFER_KIND_GROW, 1, &z->m_scratchBuffer);
    if (!Buffer_Get(z->m_archiveBuffer) || !Buffer_Get(z->m_scratchBuffer)) {
        z->EndSave();
        Error_Raise("zip_save() - couldn't create buffer for output zip");
        return;
    }
    Buffer_AddRef(z->m_archiveBuffer);
    Buffer_AddRef(z->m_scratchBuffer);
    // Set in full before the first load is queued, so that an early completion can't take itself
    // for the last one.
    z->m_pending = (int32_t)z->m_entries.size();
    bool first = true;
    for (size_t i = 0; i < z->m_entries.size(); ++i) {
        ZipArchiveEntry& entry = z->m_entries[i];
        Buffer_Create(0, BUFFER_KIND_GROW, 1, &entry.bufferId);
        Buffer_AddRef(entry.bufferId);
        BufferFileEntry* e = new BufferFileEntry;
        e->bufferId = entry.bufferId;
        e->name = MemoryManager_StrDup(entry.source.c_str());
        e->size = -1;
        e->user = (void*)(uintptr_t)i;
        const int id = BufferAsync_QueueGroup(false, e, "", false, SourceLoaded, z, false);
        // A load that was not queued brings no completion, so its count, reference and buffer are
        // given back here. The entry is left without a buffer, and BuildArchiveJob passes over it.
        if (id < 0) {
            z->m_pending.fetch_sub(1);
            Buffer_Release(entry.bufferId);
            CZipArchive::DeleteBuffer(entry.bufferId);
            continue;
        }
        // The id of the first queued load stands for the whole save: the script gets it as the
        // result and finds it again in the event.
        if (first) z->m_requestId = id;
        first = false;
    }
    // With loads still out, their completions carry the save on. Otherwise, as with an archive
    // that has no entries, the save ends here: the result is 0, and no file is written and no
    // event posted.
    if (z->m_pending.load() > 0) {
        result = RValue_Number(z->m_requestId);
        return;
    }
    Buffer_Release(z->m_archiveBuffer);
    Buffer_Release(z->m_scratchBuffer);
    z->EndSave();
    result = RValue_Number(0);
}

void File_InitZipFunctions()
{
    Function_Add("zip_unzip", F_ZipUnzip, 2);
    Function_Add("zip_unzip_async", F_ZipUnzipAsync, 2);
    // The level is optional, so the handler goes by argc instead of a fixed count.
    Function_Add("zip_create", F_ZipCreate, -1);
    Function_Add("zip_add_file", F_ZipAddFile, 3);
    Function_Add("zip_save", F_ZipSave, 2);
}
