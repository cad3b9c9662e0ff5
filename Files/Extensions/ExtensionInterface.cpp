// The table of runtime functions handed to a library's initialise export,
// and the functions that exist only for it.
#include "Files/Extensions/ExtensionLibraries.h"
#include "Files/Extensions/ExtensionLifecycle.h"
#include "Files/Extensions/ExtensionRecords.h"

#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Network/Network.h"
#include "Files/StdLib/StdLib.h"

// The runtime's own values stand in the table's signatures.
#define VANTOR_RUNTIME_VALUES 1
#include "Files/Extensions/ExtensionInterface.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// The state behind the table's text results. KeepText adds to it and ExtensionInterface_Clear
// empties it; between the two, the texts handed out stay valid.
struct InterfaceState {
    // Texts the table hands out that the library does not free: kept until
    // the end of the pass.
    std::vector<std::unique_ptr<char[]>> texts;
    // Guards texts, since a library may ask for a text on a thread of its own.
    std::mutex textsLock;
};
InterfaceState s_api;

// Read by slot 54: never written.
const volatile int32_t kAlwaysZero = 0;

// Copies a text, with null as "", and returns a pointer the caller must not free. Each copy has
// its own heap block, so the pointer stays good when the vector grows and moves its elements.
const char* KeepText(const char* text)
{
    const size_t n = std::strlen(text ? text : "");
    auto copy = std::make_unique<char[]>(n + 1);
    std::memcpy(copy.get(), text ? text : "", n + 1);
    // Taken after the copy is made, so the lock covers just the vector. It is still held while
    // back() is read, otherwise another thread's text could be returned.
    std::lock_guard<std::mutex> lock(s_api.textsLock);
    s_api.texts.push_back(std::move(copy));
    return s_api.texts.back().get();
}

// A variadic function can't pass its arguments on to another one, so this and the two like it go
// through a va_list and the runtime's V functions.
void DebugOutput(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    DebugConsole.OutputV(format, args);
    va_end(args);
}

void ReleaseOutput(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ReleaseConsole.OutputV(format, args);
    va_end(args);
}

void ShowMessage(const char* text) { ShowErrorMessageBox(text ? text : ""); }

void RaiseError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Error_RaiseV(format, args);
    va_end(args);
}

void* Alloc(size_t size) { return Mem_AllocChecked(int(size)); }
// A negative size becomes 0; converted straight to uint64_t, it would ask for an enormous block.
void* Realloc(void* block, int size) { return MemMgr_Realloc(block, size > 0 ? uint64_t(size) : 0); }
void Free(void* block) { MemMgr_Free(block); }

bool ArgBool(RValue* args, int i) { return Arg_GetBool(args, i); }
float ArgFloat(RValue* args, int i) { return Arg_GetFloat(args, i); }
double ArgReal(RValue* args, int i) { return Arg_GetReal(args, i); }
int32_t ArgInt32(RValue* args, int i) { return Arg_GetInt32(args, i); }
uint32_t ArgUInt32(RValue* args, int i) { return Arg_GetUInt32(args, i); }
int64_t ArgInt64(RValue* args, int i) { return Arg_GetInt64(args, i); }
void* ArgPointer(RValue* args, int i) { return Arg_GetPointer(args, i); }
int64_t ArgPtrOrInt(RValue* args, int i) { return Arg_GetPtrOrInt(args, i); }
const char* ArgString(RValue* args, int i) { return Arg_GetString(args, i); }

bool ValueBool(RValue* v) { return RValue_ToBool(v); }
// A plain number is read straight from the value, and the other kinds go through the runtime's
// conversion.
double ValueReal(RValue* v) { return v->Kind() == VALUE_NUMBER ? v->real : RValue_ToReal(v); }
void* ValuePointer(RValue* v) { return reinterpret_cast<void*>(RValue_ToPointer(v)); }
int64_t ValueInt64(RValue* v) { return RValue_ToInt64(v); }
int32_t ValueInt32(RValue* v) { return RValue_ToInt32(v); }
uint32_t ValueHash(RValue* v) { return RValue_ToHashArg(v); }
void ArraySet(RValue* array, RValue* value, void* owner, int index)
{
    RValue_ArraySet(array, value, static_cast<CInstance*>(owner), index);
}
// The answer is true whatever the read produced, so a library has to look at result itself.
bool ArrayGet(RValue* result, RValue* array, void* owner, int index, bool reference, bool grow)
{
    RValue_ArrayGet(result, array, static_cast<CInstance*>(owner), index, reference, grow);
    return true;
}
void Copy(RValue* destination, RValue* source) { ValueCopy(destination, source); }
// Masks off the flag bits stored beside the kind, so that a library can compare the answer with
// the plain kind constants.
int32_t Kind(RValue* v) { return int32_t(v->kind & VALUE_KIND_MASK); }
void Clear(RValue* v)
{
    // The release comes first because it needs the kind and payload that the next lines wipe.
    // After them the value is undefined and holds no stale pointer.
    ValueRelease(v);
    v->i64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}
void SetString(RValue* v, const char* text) { RValue_SetString(v, text); }
// Replaces the old content of v, which must therefore be a valid value already. With n of zero or
// less the result is an empty array.
void ArrayFromDoubles(RValue* v, int n, double* numbers)
{
    ValueRelease(v);
    RValue_InitArray(v);
    for (int i = 0; i < n; ++i) {
        const RValue number = RValue_Number(numbers[i]);
        Array_Push(v->arr, &number);
    }
}

int32_t ScriptFind(const char* name) { return Script_FindByName(name); }
bool ScriptRun(int index, CInstance* self, CInstance* other, int argc, RValue* result, RValue* args)
{
    return Script_Execute(index, self, other, argc, result, args);
}
bool FunctionFind(const char* name, int* index) { return Function_FindIndex(name, index); }

// The callbacks are cast to the runtime's own types. They take a QVHttpRequest where the runtime
// passes an AsyncRequest, which works because the two have the same layout, as the assertions
// below check.
void HttpGet(const char* url, QVHttpProcess process, QVHttpCleanup cleanup, void* user)
{
    Http_Get(url, reinterpret_cast<AsyncCompleteFunc>(process), reinterpret_cast<AsyncReleaseFunc>(cleanup), user);
}
void HttpPost(const char* url, const char* body, QVHttpProcess process, QVHttpCleanup cleanup, void* user)
{
    Http_PostString(url, body, reinterpret_cast<AsyncCompleteFunc>(process), reinterpret_cast<AsyncReleaseFunc>(cleanup), user);
}

// A general request with the connect time-out scripts set; a negative body
// length sends the body as text up to its zero byte.
void HttpRequest(const char* url, const char* method, const char* headers, const void* body, QVHttpProcess process,
                 QVHttpCleanup cleanup, void* user, int bodyLength)
{
    // Any negative length is passed on as -1, the single mark for a text body.
    Http_Request(url, method, headers, static_cast<const uint8_t*>(body), bodyLength < 0 ? -1 : int64_t(bodyLength),
                 reinterpret_cast<AsyncCompleteFunc>(process), reinterpret_cast<AsyncReleaseFunc>(cleanup), user,
                 Http_GetConnectTimeout(), false);
}
int SpriteDownloadProcess(QVHttpRequest* request, void* user, int* mapId)
{
    return Sprite_DownloadProcess(reinterpret_cast<AsyncRequest*>(request), user, mapId);
}
void SpriteDownloadCleanup(QVHttpRequest* request) { Sprite_DownloadCleanup(reinterpret_cast<AsyncRequest*>(request)); }

// The callbacks read the request record through the header's description
// of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(QVHttpRequest, responseBuffer) == offsetof(AsyncRequest, responseBuffer));
// If a field moves in one of the two structs, the build stops here; otherwise callbacks in
// libraries would read the wrong bytes.
static_assert(offsetof(QVHttpRequest, userData) == offsetof(AsyncRequest, userData));
static_assert(offsetof(QVHttpRequest, url) == offsetof(AsyncRequest, url));
static_assert(offsetof(QVHttpRequest, id) == offsetof(AsyncRequest, id));
static_assert(offsetof(QVHttpRequest, complete) == offsetof(AsyncRequest, complete));
static_assert(offsetof(QVHttpRequest, httpStatus) == offsetof(AsyncRequest, httpStatus));
static_assert(offsetof(QVHttpRequest, sizeDownloaded) == offsetof(AsyncRequest, sizeDownloaded));
static_assert(offsetof(QVHttpRequest, contentLength) == offsetof(AsyncRequest, contentLength));
// Also catches a field added at the end, which the offsets alone would miss.
static_assert(sizeof(QVHttpRequest) == sizeof(AsyncRequest));
#pragma GCC diagnostic pop

int64_t Now() { return Timing_Now(); }
void Sleep(int64_t microseconds, bool precise) { Timing_Sleep(microseconds, precise); }

// Locks: recursive, as the critical sections they stand for.
void* LockCreate() { return new std::recursive_mutex; }
// The cast must name the type LockCreate made, because delete through a void pointer would run no
// destructor. No thread may hold the lock at this point.
void LockDestroy(void* lock) { delete static_cast<std::recursive_mutex*>(lock); }
// The thread that holds the lock may enter again. It must leave once per enter, so two enters need
// two leaves before another thread gets in.
void LockEnter(void* lock) { static_cast<std::recursive_mutex*>(lock)->lock(); }
void LockLeave(void* lock) { static_cast<std::recursive_mutex*>(lock)->unlock(); }

void EventPost(int mapId, int eventNumber) { AsyncEvent_Post(mapId, eventNumber); }
// The same post with a buffer id added; EventPost leaves that parameter at its default.
void EventPostBuffer(int mapId, int eventNumber, int bufferId) { AsyncEvent_Post(mapId, eventNumber, bufferId); }
bool MapAddNumber(int map, const char* key, double number) { return DsMap_AddNumber(map, key, number); }
bool MapAddString(int map, const char* key, const char* text) { return DsMap_AddString(map, key, text); }

// Adds key -> value to a map when the key is absent; nothing for an
// unknown map or a null key.
bool MapAdd(int map, const char* key, const RValue& value)
{
    if (!key) return false;
    // Held from the lookup to the end of the add, so that no thread using the same lock can
    // destroy the map in between.
    DsLockGuard lock;
    CDsMap* m = DsMap_Get(map);
    if (!m) return false;
    RValue k = RValue_Undefined();
    RValue_SetString(&k, key);
    const bool added = m->Add(&k, &value);
    // The temporary key is released whether or not the pair was added.
    ValueRelease(&k);
    return added;
}
// Stores the number as a 64-bit integer. Through MapAddNumber it would pass as a double, which is
// exact only up to 2^53: 9007199254740993 would turn into 9007199254740992.
bool MapAddInt64(int map, const char* key, int64_t number)
{
    RValue v = RValue_Undefined();
    v.i64 = number;
    v.kind = VALUE_INT64;
    return MapAdd(map, key, v);
}
// Unlike the number and text versions, this and MapAddValue don't report whether the key was
// added.
void MapAddBool(int map, const char* key, bool value) { MapAdd(map, key, RValue_Bool(value)); }
void MapAddValue(int map, const char* key, RValue* value)
{
    if (value) MapAdd(map, key, *value);
}
// An unknown id is only noted on the debug console; no script error is raised.
void MapDestroy(int map)
{
    if (!DsMap_Destroy(map))
        DebugConsole.Output("DestroyDsMap Attempting to destroy map that has already been destroyed %d\n", map);
}

// Gives the library its own copy of the used bytes, to be freed through the table's Free. An
// unknown buffer or a failed allocation answers false and leaves data and size untouched.
bool BufferCopyOut(int id, void** data, int* size)
{
    CBuffer* b = Buffer_Get(id);
    if (!b) return false;
    const int used = b->Used();
    // An empty buffer counts as success with a null pointer and size 0, so callers must check the
    // size before reading.
    if (used <= 0) {
        *data = nullptr;
        *size = 0;
        return true;
    }
    void* copy = MemMgr_AllocNoClear(uint64_t(used));
    if (!copy) return false;
    std::memcpy(copy, b->Data(), size_t(used));
    *data = copy;
    *size = used;
    return true;
}
int BufferCopyIn(int id, int offset, const void* data, int size, bool grow, bool wrap)
{
    CBuffer* b = Buffer_Get(id);
    // Refused input answers -1 before anything is copied. A size of 0 is let through.
    if (!b || !data || size < 0) return -1;
    return Buffer_CopyRegion(b, static_cast<const uint8_t*>(data), size, 0, size, offset, grow, wrap, false);
}
int BufferCreate(int size, int type, int alignment)
{
    // Preset so that the caller gets -1 if no id is written.
    int id = -1;
    Buffer_Create(size, type, alignment, &id);
    return id;
}

bool FileExists(const char* path) { return path && FileSystem_ExistsFullPath(path); }
// The path slots honour the size they are given: false when the path does
// not fit.
bool CopyOut(char* out, int size, const char* path)
{
    // The path must not be null. The terminating zero needs room too: a path of 10 characters fits
    // from size 11 upwards. When it doesn't fit, out stays unwritten.
    const size_t n = std::strlen(path);
    if (!out || size <= 0 || n + 1 > size_t(size)) return false;
    std::memcpy(out, path, n + 1);
    return true;
}
bool FullPath(char* out, int size, const char* path)
{
    char full[kFilePathCapacity];
    // The path is resolved into a local buffer of full capacity first, so the caller's buffer
    // receives either the whole path or nothing.
    if (FileSystem_FullPath(full, path, sizeof full) != 0) return false;
    return CopyOut(out, size, full);
}
bool SaveFileExists(const char* name)
{
    char path[kFilePathCapacity];
    // True only if the name resolves to a save path and something exists there.
    return FileSystem_ResolveSavePath(path, name, sizeof path) == 0 && FileSystem_Exists(path);
}
bool SavePath(char* out, int size, const char* name)
{
    char path[kFilePathCapacity];
    if (FileSystem_ResolveSavePath(path, name, sizeof path) != 0) return false;
    return CopyOut(out, size, path);
}
bool Base64Encode(const void* data, int64_t length, char* out, int64_t outSize)
{
    if (!data || !out || length < 0) return false;
    // Whole groups of four characters and the terminating zero.
    const int64_t needed = (length + 2) / 3 * 4 + 1;
    // Checked before encoding, so a short buffer gets no partial text. For 4 bytes needed is (4 +
    // 2) / 3 * 4 + 1 = 9, and for 0 bytes it is 1, the terminator alone.
    if (outSize < needed) return false;
    base64_encode(data, size_t(length), out, size_t(outSize));
    return true;
}

// A directory entry covers every path below it, a file entry its own path.
bool Covered(PathListEntry* list, const char* path, bool directoriesOnly)
{
    for (PathListEntry* e = list; e; e = e->next) {
        if (directoriesOnly && !e->prefix) continue;
        // Each entry is put into a list of its own, so PathList_Contains judges that entry only
        // and directoriesOnly can leave out the file entries. The matching rule itself stays in
        // one place.
        PathListEntry alone{nullptr, e->path, e->prefix};
        if (PathList_Contains(&alone, path)) return true;
    }
    return false;
}
void AllowDirectory(PathListEntry*& list, const char* path)
{
    // Only directory entries are asked, because a file entry for the same path would not cover
    // what lies below it. Once "a" is listed as a directory, adding "a/b" changes nothing.
    if (path && !Covered(list, path, true)) PathList_Add(list, path, true);
}
void AllowFile(PathListEntry*& list, const char* path)
{
    // Here either kind of entry will do: the file itself, or a directory above it.
    if (path && !Covered(list, path, false)) PathList_Add(list, path, false);
}
// The full-path functions work on the read list and the save-path ones on the write list. The list
// is passed by reference, so that the global head itself can change.
void AllowFullPathDirectory(const char* path) { AllowDirectory(g_ReadAllowList, path); }
void AllowFullPathFile(const char* path) { AllowFile(g_ReadAllowList, path); }
void AllowSavePathDirectory(const char* path) { AllowDirectory(g_WriteAllowList, path); }
void AllowSavePathFile(const char* path) { AllowFile(g_WriteAllowList, path); }
// Asks directory entries only, whereas SavePathAllowed counts file entries as well.
bool FullPathAllowed(const char* path) { return path && Covered(g_ReadAllowList, path, true); }
bool SavePathAllowed(const char* path) { return path && Covered(g_WriteAllowList, path, false); }
// Goes straight to PathList_Add, without the Covered test or the null check of the functions
// above.
void AllowFullPath(const char* path, int isDirectory) { PathList_Add(g_ReadAllowList, path, isDirectory != 0); }
bool DirectoryExists(const char* path) { return path && Directory_Exists(path); }

const char* KindName(RValue* v) { return RValue_KindName(v); }

// The common guard of the struct functions: a null pointer or a value that is no struct gives
// null, and the setters below then do nothing.
CScriptObject* StructOf(RValue* v) { return v && v->Kind() == VALUE_OBJECT ? v->obj : nullptr; }
void StructCreate(RValue* v)
{
    CScriptObject* o = Struct_New();
    ValueRelease(v);
    *v = RValue_Undefined();
    // The old value is gone by now, so a failed creation leaves v undefined and not half set.
    if (!o) return;
    v->obj = o;
    v->kind = VALUE_OBJECT;
}
void StructSetBool(RValue* v, const char* name, bool member)
{
    if (CScriptObject* o = StructOf(v)) o->SetMemberBool(name, member);
}
void StructSetReal(RValue* v, const char* name, double member)
{
    if (CScriptObject* o = StructOf(v)) o->SetMemberReal(name, member);
}
void StructSetInt(RValue* v, const char* name, int32_t member)
{
    if (CScriptObject* o = StructOf(v)) o->SetMemberInt(name, member);
}
void StructSetValue(RValue* v, const char* name, RValue* member)
{
    // A null member is ignored, while StructSetString below stores "" for a null text.
    if (CScriptObject* o = StructOf(v); o && member) o->SetMember(name, member, 0);
}
void StructSetString(RValue* v, const char* name, const char* member)
{
    if (CScriptObject* o = StructOf(v)) o->SetMemberString(name, member ? member : "");
}
void StructSetInt64(RValue* v, const char* name, int64_t member)
{
    if (CScriptObject* o = StructOf(v)) o->SetMemberInt64(name, member);
}
// Null stands for three cases: no struct, no name given, or no such member. Otherwise the pointer
// is passed on as FindMember gives it, with no copy made here.
RValue* StructGetMember(RValue* v, const char* name)
{
    CScriptObject* o = StructOf(v);
    return o && name ? o->FindMember(name) : nullptr;
}
// count goes in as the room in names and comes out as the number written, while the return value
// is the map's own total. With 5 members and room for 3, three names are written, count becomes 3
// and the answer is 5. A null count is allowed and just asks for the total.
int StructMemberNames(RValue* v, const char** names, int* count)
{
    CScriptObject* o = StructOf(v);
    const SlotMap* map = o ? o->m_members : nullptr;
    const int wanted = count ? *count : 0;
    int written = 0;
    if (map)
        for (int i = 0; i < map->capacity; ++i) {
            const SlotMapEntry& e = map->entries[i];
            // Slots with a zero hash or no cell hold no member. The names come in slot order, so a
            // library can't rely on the order in which members were added.
            if (e.hash == 0 || !e.cell) continue;
            if (written < wanted && names) names[written] = Variable_GetName(e.id);
            if (written < wanted) ++written;
        }
    if (count) *count = written;
    return map ? map->used : 0;
}
// Returns the argument in place, not a copy. For any other kind it raises a script error and gives
// null, which the library must be ready for if the call returns.
RValue* ArgStruct(RValue* args, int i)
{
    if (args[i].Kind() == VALUE_OBJECT) return &args[i];
    const BuiltinFunction* running = g_CurrentFunction;
    // The index counts from 0 and the message from 1: a wrong args[0] is reported as argument 1.
    Error_Raise("%s argument %d incorrect type (%s) expecting a struct (object)", running ? running->name : "Unknown Function", i + 1,
                RValue_KindName(&args[i]));
    return nullptr;
}

void OptionValue(RValue* result, const char* extension, const char* option)
{
    Extension_GetOptionValueByNames(result, extension, option);
}
const char* OptionText(const char* extension, const char* option)
{
    RValue v = RValue_Undefined();
    Extension_GetOptionValueByNames(&v, extension, option);
    RValue arg[1] = {v};
    // Copied before v is released, because the text may belong to v.
    const char* text = KeepText(Arg_GetString(arg, 0));
    ValueRelease(&v);
    return text;
}
double OptionNumber(const char* extension, const char* option)
{
    RValue v = RValue_Undefined();
    Extension_GetOptionValueByNames(&v, extension, option);
    // There is no conversion here: an option holding the text "12" gives 0.0, as does any other
    // kind that is neither number nor bool.
    const double number = v.Kind() == VALUE_NUMBER || v.Kind() == VALUE_BOOL ? v.real : 0.0;
    ValueRelease(&v);
    return number;
}
bool HeaderFlag() { return g_GameHeader.extensionFlag; }
// -1 tells a value that is no array from an empty array, which gives 0.
int32_t ArrayLength(RValue* v) { return v && v->Kind() == VALUE_ARRAY && v->arr ? v->arr->length : -1; }
// An unknown extension answers the text "undefined" and a known one without a version answers "".
// Both are kept copies, so the library frees neither.
const char* ExtensionVersion(const char* extension)
{
    const int index = Extension_Find(extension);
    if (index < 0) return KeepText("undefined");
    const CExtension* e = Extension_Table()[size_t(index)].get();
    return KeepText(e->version ? e->version->c_str() : "");
}

// Hands out the runtime's buffer object as an opaque pointer. BufferTell and BufferData cast it
// back, so they must get this pointer and not the id, and only while the buffer exists.
void* BufferGet(int id) { return Buffer_Get(id); }
int BufferTell(void* buffer) { return buffer ? static_cast<CBuffer*>(buffer)->Position() : 0; }
void* BufferData(void* buffer) { return buffer ? static_cast<CBuffer*>(buffer)->Data() : nullptr; }
// The runtime's own pointer, not a kept copy, so the library must not free it.
const char* SaveAreaPrefix() { return SavePrePend_Get(); }

QVVantorInterface MakeTable()
{
    // Zeroed first, so a slot that is not filled below is null and not garbage.
    QVVantorInterface t{};
    t.DebugConsoleOutput = DebugOutput;
    t.ReleaseConsoleOutput = ReleaseOutput;
    t.ShowMessage = ShowMessage;
    t.Error = RaiseError;
    t.Alloc = Alloc;
    t.Realloc = Realloc;
    t.Free = Free;
    // Where a runtime function already has the slot's signature, it goes in directly without a
    // wrapper; the Ds functions further down are the same.
    t.StringDuplicate = String_Duplicate;
    t.ArgBool = ArgBool;
    t.ArgFloat = ArgFloat;
    t.ArgReal = ArgReal;
    t.ArgInt32 = ArgInt32;
    t.ArgUInt32 = ArgUInt32;
    t.ArgInt64 = ArgInt64;
    t.ArgPointer = ArgPointer;
    t.ArgPtrOrInt = ArgPtrOrInt;
    t.ArgString = ArgString;
    t.ValueBool = ValueBool;
    t.ValueReal = ValueReal;
    t.ValuePointer = ValuePointer;
    t.ValueInt64 = ValueInt64;
    t.ValueInt32 = ValueInt32;
    t.ValueHash = ValueHash;
    t.ArraySet = ArraySet;
    t.ArrayGet = ArrayGet;
    t.ValueCopy = Copy;
    t.ValueKind = Kind;
    t.ValueClear = Clear;
    t.ValueSetString = SetString;
    t.ArrayFromDoubles = ArrayFromDoubles;
    t.ScriptFind = ScriptFind;
    t.ScriptRun = ScriptRun;
    t.FunctionFind = FunctionFind;
    t.HttpGet = HttpGet;
    t.HttpPost = HttpPost;
    t.HttpRequest = HttpRequest;
    t.SpriteDownloadProcess = SpriteDownloadProcess;
    t.SpriteDownloadCleanup = SpriteDownloadCleanup;
    t.SpriteDownloadBlock = Sprite_DownloadBlock;
    t.TimeMicroseconds = Now;
    t.Sleep = Sleep;
    t.LockCreate = LockCreate;
    t.LockDestroy = LockDestroy;
    t.LockEnter = LockEnter;
    t.LockLeave = LockLeave;
    t.EventPost = EventPost;
    t.EventPostBuffer = EventPostBuffer;
    t.MapCreate = DsMap_CreateFromPairs;
    t.MapAddNumber = MapAddNumber;
    t.MapAddString = MapAddString;
    t.MapAddInt64 = MapAddInt64;
    t.BufferCopyOut = BufferCopyOut;
    t.BufferCopyIn = BufferCopyIn;
    t.BufferCreate = BufferCreate;
    t.AlwaysZero = &kAlwaysZero;
    // The address of the counter and not its value, so a library reads the number current at that
    // moment.
    t.NextRequestId = AsyncRequests_NextIdAddress();
    t.ListCreate = DsApi_ListCreate;
    t.MapAddList = DsApi_MapAddList;
    t.ListAddMap = DsApi_ListAddMap;
    t.MapClear = DsApi_MapClear;
    t.ListClear = DsApi_ListClear;
    t.FileExists = FileExists;
    t.FullPath = FullPath;
    t.SaveFileExists = SaveFileExists;
    t.SavePath = SavePath;
    t.Base64Encode = Base64Encode;
    t.ListAddInt64 = DsApi_ListAddInt64;
    t.AllowFullPathDirectory = AllowFullPathDirectory;
    t.AllowFullPathFile = AllowFullPathFile;
    t.AllowSavePathDirectory = AllowSavePathDirectory;
    t.AllowSavePathFile = AllowSavePathFile;
    t.KindName = KindName;
    t.MapAddBool = MapAddBool;
    t.MapAddValue = MapAddValue;
    t.MapDestroy = MapDestroy;
    t.StructCreate = StructCreate;
    t.StructSetBool = StructSetBool;
    t.StructSetReal = StructSetReal;
    t.StructSetInt = StructSetInt;
    t.StructSetValue = StructSetValue;
    t.StructSetString = StructSetString;
    t.FullPathAllowed = FullPathAllowed;
    t.SavePathAllowed = SavePathAllowed;
    t.AllowFullPath = AllowFullPath;
    t.DirectoryExists = DirectoryExists;
    t.BufferGet = BufferGet;
    t.BufferTell = BufferTell;
    t.BufferData = BufferData;
    t.SaveAreaPrefix = SaveAreaPrefix;
    // A second slot for the same function as StructSetInt above.
    t.StructSetInt32 = StructSetInt;
    t.StructSetInt64 = StructSetInt64;
    t.StructGetMember = StructGetMember;
    t.StructMemberNames = StructMemberNames;
    t.ArgStruct = ArgStruct;
    t.OptionValue = OptionValue;
    t.OptionText = OptionText;
    t.OptionNumber = OptionNumber;
    t.HeaderFlag = HeaderFlag;
    t.ArrayLength = ArrayLength;
    t.ExtensionVersion = ExtensionVersion;
    return t;
}

} // namespace

// Looks for the library's initialise export under three names and calls the first one found; a
// library with none of them is left alone. The plain name is a C export. The other two are C++
// manglings that differ in the last letter, m for unsigned long and y for unsigned long long, the
// two types a 64-bit size may have.
void ExtensionInterface_Hand(void* module, const char* path)
{
    static const char* const kNames[] = {"QVExtensionInitialise", "_Z21QVExtensionInitialisePK17QVVantorInterfacem",
                                         "_Z21QVExtensionInitialisePK17QVVantorInterfacey"};
    for (const char* name : kNames) {
        const int index = Extension_DefineFunction(module, path, name, 0, 0, nullptr, false);
        // A negative index means that the library does not export this name, so the next one is
        // tried.
        if (index < 0) continue;
        // Built for the call and not kept: a library that needs it later
        // copies it.
        const QVVantorInterface table = MakeTable();
        using Initialise = void (*)(const QVVantorInterface*, size_t);
        // The size goes along so that a library can tell how many slots this runtime offers. The
        // table lives on this stack frame, so any copy must be made before the call returns.
        reinterpret_cast<Initialise>(Extension_FunctionAddress(index))(&table, sizeof table);
        return;
    }
}

// Frees every text KeepText handed out, so results of OptionText and ExtensionVersion that a
// library still holds are invalid afterwards. Call it only when no library will read them again.
void ExtensionInterface_Clear()
{
    std::lock_guard<std::mutex> lock(s_api.textsLock);
    s_api.texts.clear();
}
