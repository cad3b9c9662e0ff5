// Inside the IO module: the buffer built-ins' shared argument rules and the
// handlers defined beside the operations they wrap.
#pragma once
#include "Files/IO/Buffer.h"
#include "Files/Script/Script.h"

#define IO_HANDLER(name)                                                                                     \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
              [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// The buffer named by argument index: an id outside the table raises the
// invalid-reference error, an empty entry the missing message (given the
// id); null then (when errors do not throw).
CBuffer* BufferArg(const RValue* args, int index, int* outId = nullptr, const char* missing = "Illegal Buffer Index %d");
// Sets result to a new string (result held nothing to release).
void IO_SetString(RValue& result, const char* text);

// File I/O and asynchronous requests.
IO_HANDLER(F_BufferSave);
IO_HANDLER(F_BufferSaveExt);
IO_HANDLER(F_BufferLoad);
IO_HANDLER(F_BufferLoadExt);
IO_HANDLER(F_BufferLoadPartial);
IO_HANDLER(F_BufferSaveAsync);
IO_HANDLER(F_BufferLoadAsync);
IO_HANDLER(F_BufferAsyncGroupBegin);
IO_HANDLER(F_BufferAsyncGroupEnd);
IO_HANDLER(F_BufferAsyncGroupOption);
// Surfaces and vertex buffers.
IO_HANDLER(F_BufferGetSurface);
IO_HANDLER(F_BufferGetSurfaceDepth);
IO_HANDLER(F_BufferSetSurface);
IO_HANDLER(F_BufferSetSurfaceDepth);
IO_HANDLER(F_BufferCreateFromVertexBuffer);
IO_HANDLER(F_BufferCreateFromVertexBufferExt);
IO_HANDLER(F_BufferCopyFromVertexBuffer);
// INI files.
IO_HANDLER(F_IniOpenFromString);
IO_HANDLER(F_IniOpen);
IO_HANDLER(F_IniClose);
IO_HANDLER(F_IniReadString);
IO_HANDLER(F_IniReadReal);
IO_HANDLER(F_IniWriteString);
IO_HANDLER(F_IniWriteReal);
IO_HANDLER(F_IniKeyExists);
IO_HANDLER(F_IniSectionExists);
IO_HANDLER(F_IniKeyDelete);
IO_HANDLER(F_IniSectionDelete);
// Paths and directories.
IO_HANDLER(F_FilenameName);
IO_HANDLER(F_FilenamePath);
IO_HANDLER(F_FilenameDir);
IO_HANDLER(F_FilenameDrive);
IO_HANDLER(F_FilenameExt);
IO_HANDLER(F_FilenameChangeExt);
IO_HANDLER(F_DirectoryExists);
IO_HANDLER(F_DirectoryCreate);
IO_HANDLER(F_DirectoryDestroy);
// CSV and zip.
IO_HANDLER(F_LoadCsv);
void File_InitZipFunctions();
