// Files for scripts and native modules: the read lookup, asynchronous buffer
// saves and loads, whole-file handles, paths and directories, INI files, CSV,
// zip archives and the high-score table. Every name from a script passes the
// save-area gate (File_ResolveSavePath): writes land in the save area, reads
// look there first and then in the game's folder.
#pragma once
#include "Files/Host/Async.h"
#include "Files/IO/Buffer.h"
#include <cstddef>
#include <cstdint>

// The read lookup: the save-area path when a file of that name exists there,
// else the program-folder path when one exists there. False when neither.
bool File_LookupRead(const char* name, char* out, size_t outSize);

// ---------------------------------------------------------------------------
// Asynchronous buffer saves and loads.
struct BufferFileEntry {
    BufferFileEntry* next = nullptr;
    int32_t bufferId = -1;
    char* name = nullptr;
    uint8_t* bytes = nullptr;   // saves: a copy of the region
    int64_t size = 0;           // saves: its length; loads: bytes to take (-1 all)
    int32_t offset = 0;         // saves: region start; loads: destination offset
    void* user = nullptr;
};

struct BufferAsyncRequest : AsyncRequest {
    BufferFileEntry* files = nullptr;
    char* group = nullptr;
    bool save = false;
    int32_t status = 1;         // 0 once any file failed
    int32_t error = 0;
    bool noFolder = false;      // empty group name: names used as they are
};

// A save request of one buffer region (the bytes copied now). Request id or -1.
int BufferAsync_Queue(int bufferId, const char* name, int offset, int size, AsyncCompleteFunc complete, void* user,
                      bool groupCapable, const char* group);
// A load request into one buffer (its reference count raised). Request id or -1.
int BufferAsync_QueueLoad(int bufferId, const char* name, int offset, int size, AsyncCompleteFunc complete,
                          void* user, bool groupCapable, const char* group);
// Turns a file list into one request; the request owns the list.
int BufferAsync_QueueGroup(bool save, BufferFileEntry* list, const char* group, bool fromGroupEnd,
                           AsyncCompleteFunc complete, void* user, bool clearLists);
// The default completion: event 72 {"id", "status", "error"}.
int BufferAsync_Complete(AsyncRequest* request, int* mapId);
// True while a script's buffer group is open.
bool BufferAsync_GroupOpen();
