/* The table of runtime functions a native extension library receives, for
 * the writers of those libraries (C or C++).
 *
 * A library that exports
 *     void QVExtensionInitialise(const QVVantorInterface* table, size_t size);
 * (under its C name, or as a C++ function of that signature returning void,
 * bool or double) is called once after its functions were defined, with the
 * table and its size in bytes (800). The table is valid only during that
 * call: a library that needs it later copies it.
 *
 * Script values are 16 bytes: an 8-byte payload, a flag word and a kind
 * word whose low 24 bits are the kind (0 number, 1 string, 2 array,
 * 3 pointer, 5 undefined, 6 struct, 7 int32, 10 int64, 13 bool, 15 reference).
 * Functions with the built-in signature are exported as the C++ function
 *     void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
 *
 * Slots 41 to 52 (locks, asynchronous events, data-structure and buffer
 * copies), 4 to 7 (memory) and 39, 40 (clock, sleep) may be called from the
 * library's own threads; every other slot only from the thread that called
 * into the library.
 */
#ifndef VANTOR_EXTENSION_INTERFACE_H
#define VANTOR_EXTENSION_INTERFACE_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifndef VANTOR_RUNTIME_VALUES
/* The runtime itself defines these two types. */
typedef struct RValue {
    /* The four members overlap in the same eight bytes, so the kind word has to be read first. A
       number 1.0 read through i64 gives the bit pattern of the double and not 1, and i32 covers
       just four of the eight bytes. */
    union {
        double real;
        int32_t i32;
        int64_t i64;
        void* ptr;
    };
    /* The two 32-bit words follow the payload without padding, 8 + 4 + 4 = 16 bytes. That is the
       size asserted below, and also the stride with which args[i] walks an argument array, so a
       library built with another layout would misread every argument after the first. */
    uint32_t flags;
    /* Mask with 0xFFFFFF before comparing, because the kind numbers occupy just the low 24 bits. A
       word of 0x01000001, for example, still means a string (1). */
    uint32_t kind;
} RValue;
#ifdef __cplusplus
/* Left incomplete on purpose of the interface: a library can hand these pointers on, for example
   to ScriptRun, but cannot look inside. The spelling is part of the mangled symbol of a function
   with the built-in signature, so renaming the class would change the symbol such a function
   exports. */
class CInstance;
#else
/* C has no class keyword, so a struct typedef lets the prototypes in the table below read the same
   in both languages. */
typedef struct CInstance CInstance;
#endif
#endif

/* The request record an HTTP callback receives (slots 33 to 37). The
 * answer is readable in the process callback: httpStatus, and the
 * sizeDownloaded bytes at responseBuffer once complete is set. */
typedef struct QVHttpRequest {
    /* Libraries are compiled against these offsets, so the order and types of the fields are part
       of the binary contract. With 8-byte pointers the eight pointer fields take bytes 0 to 63 and
       the flags and counters follow from byte 64. */
    const void* runtime;            /* the runtime's own */
    struct QVHttpRequest* next;
    /* Take the length from sizeDownloaded, since nothing in this record promises a terminating
       zero after the data. */
    uint8_t* responseBuffer;
    void* userData;
    char* url;
    void* process;
    void* cleanup;
    void* pass;
    /* A single byte followed by three bytes of padding, because state needs 4-byte alignment and
       therefore sits at offset 68. The byte complete is padded the same way, from 76 to httpStatus
       at 80. */
    uint8_t active;
    int32_t state;
    int32_t id;
    uint8_t complete;
    int32_t httpStatus;
    int32_t headerMapId;
    int32_t isDialog;
    int32_t bufferSize;
    int32_t sizeDownloaded;
    int32_t contentLength;
} QVHttpRequest;
/* The user argument is the pointer given as the last argument of HttpGet and HttpPost, and before
   bodyLength in HttpRequest. Slot 36 has this same type, so a library can pass the table's
   SpriteDownloadProcess here instead of a callback of its own. */
typedef int (*QVHttpProcess)(QVHttpRequest* request, void* user, int* mapId);
/* Receives the record alone, without the separate user pointer the process callback gets. Slot 37
   has this type and can be passed as it stands. */
typedef void (*QVHttpCleanup)(QVHttpRequest* request);

/* A library finds an entry by its byte offset, slot number times 8, so ArgReal (10) is read at
   byte 80. Inserting, removing or reordering a slot would make libraries already built call the
   wrong function. A changed signature does the same harm while still passing the layout checks
   below, which look at positions and not at types. */
typedef struct QVVantorInterface {
    /* 0 */ void (*DebugConsoleOutput)(const char* format, ...);
    /* 1 */ void (*ReleaseConsoleOutput)(const char* format, ...);
    /* 2 */ void (*ShowMessage)(const char* text);
    /* 3 */ void (*Error)(const char* format, ...);
    /* 4 */ void* (*Alloc)(size_t size);
    /* 5 */ void* (*Realloc)(void* block, int size);
    /* 6 */ void (*Free)(void* block);
    /* 7 */ char* (*StringDuplicate)(const char* text);
    /* 8 */ bool (*ArgBool)(RValue* args, int i);
    /* 9 */ float (*ArgFloat)(RValue* args, int i);
    /* 10 */ double (*ArgReal)(RValue* args, int i);
    /* 11 */ int32_t (*ArgInt32)(RValue* args, int i);
    /* 12 */ uint32_t (*ArgUInt32)(RValue* args, int i);
    /* 13 */ int64_t (*ArgInt64)(RValue* args, int i);
    /* 14 */ void* (*ArgPointer)(RValue* args, int i);
    /* 15 */ int64_t (*ArgPtrOrInt)(RValue* args, int i);
    /* 16 */ const char* (*ArgString)(RValue* args, int i);
    /* 17 */ bool (*ValueBool)(RValue* value);
    /* 18 */ double (*ValueReal)(RValue* value);
    /* 19 */ void* (*ValuePointer)(RValue* value);
    /* 20 */ int64_t (*ValueInt64)(RValue* value);
    /* 21 */ int32_t (*ValueInt32)(RValue* value);
    /* 22 */ uint32_t (*ValueHash)(RValue* value);
    /* 23 */ void (*ArraySet)(RValue* array, RValue* value, void* owner, int index);
    /* 24 */ bool (*ArrayGet)(RValue* result, RValue* array, void* owner, int index, bool reference, bool grow);
    /* 25 */ void (*ValueCopy)(RValue* destination, RValue* source);
    /* 26 */ int32_t (*ValueKind)(RValue* value);
    /* 27 */ void (*ValueClear)(RValue* value);
    /* 28 */ void (*ValueSetString)(RValue* value, const char* text);
    /* 29 */ void (*ArrayFromDoubles)(RValue* value, int n, double* numbers);
    /* 30 */ int32_t (*ScriptFind)(const char* name);
    /* 31 */ bool (*ScriptRun)(int index, CInstance* self, CInstance* other, int argc, RValue* result, RValue* args);
    /* 32 */ bool (*FunctionFind)(const char* name, int* index);
    /* 33 */ void (*HttpGet)(const char* url, QVHttpProcess process, QVHttpCleanup cleanup, void* user);
    /* 34 */ void (*HttpPost)(const char* url, const char* body, QVHttpProcess process, QVHttpCleanup cleanup, void* user);
    /* 35 */ void (*HttpRequest)(const char* url, const char* method, const char* headers, const void* body,
                                 QVHttpProcess process, QVHttpCleanup cleanup, void* user, int bodyLength);
    /* 36 */ int (*SpriteDownloadProcess)(QVHttpRequest* request, void* user, int* mapId);
    /* 37 */ void (*SpriteDownloadCleanup)(QVHttpRequest* request);
    /* 38 */ void* (*SpriteDownloadBlock)(int* sprite, int xOrigin, int yOrigin, int frames, int flags);
    /* 39 */ int64_t (*TimeMicroseconds)(void);
    /* 40 */ void (*Sleep)(int64_t microseconds, bool precise);
    /* 41 */ void* (*LockCreate)(void);
    /* 42 */ void (*LockDestroy)(void* lock);
    /* 43 */ void (*LockEnter)(void* lock);
    /* 44 */ void (*LockLeave)(void* lock);
    /* 45 */ void (*EventPost)(int mapId, int eventNumber);
    /* 46 */ void (*EventPostBuffer)(int mapId, int eventNumber, int bufferId);
    /* 47 */ int (*MapCreate)(int n, ...);
    /* 48 */ bool (*MapAddNumber)(int map, const char* key, double number);
    /* 49 */ bool (*MapAddString)(int map, const char* key, const char* text);
    /* 50 */ bool (*MapAddInt64)(int map, const char* key, int64_t number);
    /* 51 */ bool (*BufferCopyOut)(int buffer, void** data, int* size);
    /* 52 */ int (*BufferCopyIn)(int buffer, int offset, const void* data, int size, bool grow, bool wrap);
    /* 53 */ int (*BufferCreate)(int size, int type, int alignment);
    /* 54 */ const volatile int32_t* AlwaysZero;
    /* 55 */ const volatile int32_t* NextRequestId;
    /* 56 */ int (*ListCreate)(void);
    /* 57 */ void (*MapAddList)(int map, const char* key, int list);
    /* 58 */ void (*ListAddMap)(int list, int map);
    /* 59 */ void (*MapClear)(int map);
    /* 60 */ void (*ListClear)(int list);
    /* 61 */ bool (*FileExists)(const char* path);
    /* 62 */ bool (*FullPath)(char* out, int size, const char* path);
    /* 63 */ bool (*SaveFileExists)(const char* name);
    /* 64 */ bool (*SavePath)(char* out, int size, const char* name);
    /* 65 */ bool (*Base64Encode)(const void* data, int64_t length, char* out, int64_t outSize);
    /* 66 */ void (*ListAddInt64)(int list, int64_t number);
    /* 67 */ void (*AllowFullPathDirectory)(const char* path);
    /* 68 */ void (*AllowFullPathFile)(const char* path);
    /* 69 */ void (*AllowSavePathDirectory)(const char* path);
    /* 70 */ void (*AllowSavePathFile)(const char* path);
    /* 71 */ const char* (*KindName)(RValue* value);
    /* 72 */ void (*MapAddBool)(int map, const char* key, bool value);
    /* 73 */ void (*MapAddValue)(int map, const char* key, RValue* value);
    /* 74 */ void (*MapDestroy)(int map);
    /* 75 */ void (*StructCreate)(RValue* value);
    /* 76 */ void (*StructSetBool)(RValue* value, const char* name, bool member);
    /* 77 */ void (*StructSetReal)(RValue* value, const char* name, double member);
    /* 78 */ void (*StructSetInt)(RValue* value, const char* name, int32_t member);
    /* 79 */ void (*StructSetValue)(RValue* value, const char* name, RValue* member);
    /* 80 */ void (*StructSetString)(RValue* value, const char* name, const char* member);
    /* 81 */ bool (*FullPathAllowed)(const char* path);
    /* 82 */ bool (*SavePathAllowed)(const char* path);
    /* 83 */ void (*AllowFullPath)(const char* path, int isDirectory);
    /* 84 */ bool (*DirectoryExists)(const char* path);
    /* 85 */ void* (*BufferGet)(int buffer);
    /* 86 */ int (*BufferTell)(void* buffer);
    /* 87 */ void* (*BufferData)(void* buffer);
    /* 88 */ const char* (*SaveAreaPrefix)(void);
    /* 89 */ void (*StructSetInt32)(RValue* value, const char* name, int32_t member);
    /* 90 */ void (*StructSetInt64)(RValue* value, const char* name, int64_t member);
    /* 91 */ RValue* (*StructGetMember)(RValue* value, const char* name);
    /* 92 */ int (*StructMemberNames)(RValue* value, const char** names, int* count);
    /* 93 */ RValue* (*ArgStruct)(RValue* args, int i);
    /* 94 */ void (*OptionValue)(RValue* result, const char* extension, const char* option);
    /* 95 */ const char* (*OptionText)(const char* extension, const char* option);
    /* 96 */ double (*OptionNumber)(const char* extension, const char* option);
    /* 97 */ bool (*HeaderFlag)(void);
    /* 98 */ int32_t (*ArrayLength)(RValue* value);
    /* 99 */ const char* (*ExtensionVersion)(const char* extension);
} QVVantorInterface;

#ifdef __cplusplus
/* One hundred entries of 8 bytes make 800. The check fails when a slot is added or dropped without
   a matching change here, and also on a target with 4-byte pointers, where the same table would
   take 400 bytes. */
static_assert(sizeof(QVVantorInterface) == 800, "the table is 100 slots of 8 bytes");
/* When VANTOR_RUNTIME_VALUES is defined this header leaves RValue to the runtime, so here the
   assertion tests the runtime's own type against the size that libraries assume. */
static_assert(sizeof(RValue) == 16, "script values are 16 bytes");
/* The total size cannot reveal two swapped slots, so this ties a name to its position:
   QV_SLOT_AT(Alloc, 4) demands offset 32. The # operators put the name and number into the error
   text, and the semicolon comes from the place of use. */
#define QV_SLOT_AT(field, n) static_assert(offsetof(QVVantorInterface, field) == 8 * (n), #field " is slot " #n)
#else
/* C11 has this keyword built in, while the static_assert spelling would need assert.h there, which
   is not included. */
_Static_assert(sizeof(QVVantorInterface) == 800, "the table is 100 slots of 8 bytes");
_Static_assert(sizeof(RValue) == 16, "script values are 16 bytes");
/* Has to test the same condition as the C++ variant above, because the rows that follow are shared
   by both languages. */
#define QV_SLOT_AT(field, n) _Static_assert(offsetof(QVVantorInterface, field) == 8 * (n), #field " is slot " #n)
#endif
/* The rows follow the numbers in the table's comments. A new slot needs its entry at the end of
   the table, a row here and a new total in both size assertions. */
QV_SLOT_AT(DebugConsoleOutput, 0);
QV_SLOT_AT(ReleaseConsoleOutput, 1);
QV_SLOT_AT(ShowMessage, 2);
QV_SLOT_AT(Error, 3);
QV_SLOT_AT(Alloc, 4);
QV_SLOT_AT(Realloc, 5);
QV_SLOT_AT(Free, 6);
QV_SLOT_AT(StringDuplicate, 7);
QV_SLOT_AT(ArgBool, 8);
QV_SLOT_AT(ArgFloat, 9);
QV_SLOT_AT(ArgReal, 10);
QV_SLOT_AT(ArgInt32, 11);
QV_SLOT_AT(ArgUInt32, 12);
QV_SLOT_AT(ArgInt64, 13);
QV_SLOT_AT(ArgPointer, 14);
QV_SLOT_AT(ArgPtrOrInt, 15);
QV_SLOT_AT(ArgString, 16);
QV_SLOT_AT(ValueBool, 17);
QV_SLOT_AT(ValueReal, 18);
QV_SLOT_AT(ValuePointer, 19);
QV_SLOT_AT(ValueInt64, 20);
QV_SLOT_AT(ValueInt32, 21);
QV_SLOT_AT(ValueHash, 22);
QV_SLOT_AT(ArraySet, 23);
QV_SLOT_AT(ArrayGet, 24);
QV_SLOT_AT(ValueCopy, 25);
QV_SLOT_AT(ValueKind, 26);
QV_SLOT_AT(ValueClear, 27);
QV_SLOT_AT(ValueSetString, 28);
QV_SLOT_AT(ArrayFromDoubles, 29);
QV_SLOT_AT(ScriptFind, 30);
QV_SLOT_AT(ScriptRun, 31);
QV_SLOT_AT(FunctionFind, 32);
QV_SLOT_AT(HttpGet, 33);
QV_SLOT_AT(HttpPost, 34);
QV_SLOT_AT(HttpRequest, 35);
/* This slot and the next are there to be passed as the process and cleanup arguments of slots 33
   to 35, which is why their types match those two callback typedefs. */
QV_SLOT_AT(SpriteDownloadProcess, 36);
QV_SLOT_AT(SpriteDownloadCleanup, 37);
QV_SLOT_AT(SpriteDownloadBlock, 38);
QV_SLOT_AT(TimeMicroseconds, 39);
QV_SLOT_AT(Sleep, 40);
QV_SLOT_AT(LockCreate, 41);
QV_SLOT_AT(LockDestroy, 42);
QV_SLOT_AT(LockEnter, 43);
QV_SLOT_AT(LockLeave, 44);
QV_SLOT_AT(EventPost, 45);
QV_SLOT_AT(EventPostBuffer, 46);
QV_SLOT_AT(MapCreate, 47);
QV_SLOT_AT(MapAddNumber, 48);
QV_SLOT_AT(MapAddString, 49);
QV_SLOT_AT(MapAddInt64, 50);
QV_SLOT_AT(BufferCopyOut, 51);
QV_SLOT_AT(BufferCopyIn, 52);
QV_SLOT_AT(BufferCreate, 53);
/* Slots 54 and 55 hold pointers to integers and not functions, yet still take 8 bytes like the
   rest. The volatile in their type makes the compiler read the integer afresh at each access. */
QV_SLOT_AT(AlwaysZero, 54);
QV_SLOT_AT(NextRequestId, 55);
QV_SLOT_AT(ListCreate, 56);
QV_SLOT_AT(MapAddList, 57);
QV_SLOT_AT(ListAddMap, 58);
QV_SLOT_AT(MapClear, 59);
QV_SLOT_AT(ListClear, 60);
QV_SLOT_AT(FileExists, 61);
QV_SLOT_AT(FullPath, 62);
QV_SLOT_AT(SaveFileExists, 63);
QV_SLOT_AT(SavePath, 64);
QV_SLOT_AT(Base64Encode, 65);
QV_SLOT_AT(ListAddInt64, 66);
/* Slots 67 to 70 share one signature, so swapping two of them would compile without a warning.
   These rows are what turns such a swap into an error. */
QV_SLOT_AT(AllowFullPathDirectory, 67);
QV_SLOT_AT(AllowFullPathFile, 68);
QV_SLOT_AT(AllowSavePathDirectory, 69);
QV_SLOT_AT(AllowSavePathFile, 70);
QV_SLOT_AT(KindName, 71);
QV_SLOT_AT(MapAddBool, 72);
QV_SLOT_AT(MapAddValue, 73);
QV_SLOT_AT(MapDestroy, 74);
QV_SLOT_AT(StructCreate, 75);
QV_SLOT_AT(StructSetBool, 76);
QV_SLOT_AT(StructSetReal, 77);
QV_SLOT_AT(StructSetInt, 78);
QV_SLOT_AT(StructSetValue, 79);
QV_SLOT_AT(StructSetString, 80);
QV_SLOT_AT(FullPathAllowed, 81);
QV_SLOT_AT(SavePathAllowed, 82);
QV_SLOT_AT(AllowFullPath, 83);
QV_SLOT_AT(DirectoryExists, 84);
QV_SLOT_AT(BufferGet, 85);
QV_SLOT_AT(BufferTell, 86);
QV_SLOT_AT(BufferData, 87);
QV_SLOT_AT(SaveAreaPrefix, 88);
/* Has the same signature as StructSetInt (78), so the compiler's type checks could not tell the
   two apart if they changed places. */
QV_SLOT_AT(StructSetInt32, 89);
QV_SLOT_AT(StructSetInt64, 90);
QV_SLOT_AT(StructGetMember, 91);
QV_SLOT_AT(StructMemberNames, 92);
QV_SLOT_AT(ArgStruct, 93);
QV_SLOT_AT(OptionValue, 94);
QV_SLOT_AT(OptionText, 95);
QV_SLOT_AT(OptionNumber, 96);
QV_SLOT_AT(HeaderFlag, 97);
QV_SLOT_AT(ArrayLength, 98);
/* The last slot starts at 8 * 99 = 792 and ends at 800, which agrees with the asserted size and
   leaves no room for an unnamed entry behind it. */
QV_SLOT_AT(ExtensionVersion, 99);
#undef QV_SLOT_AT

#endif
