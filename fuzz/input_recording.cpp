// Fuzz target of the input recordings and snapshot records: the bytes,
// compressed as a saved recording is, are played through debug_input_playback
// frame by frame to the end; the same bytes are read as a command-line
// snapshot record and as the input section of a saved game. Nothing may read
// outside the data, and playback always ends.
#include "Files/Host/Async.h"
#include "Files/Host/FileSystem.h"
#include "Files/IO/Buffer.h"
#include "Files/Input/Input.h"
#include "Files/Input/InputRecorder.h"
#include "Files/Input/VirtualKeys.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Serialise.h"
#include "Files/StdLib/DataStructures.h"
#include "Platform/MemoryManager.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
std::string s_root;
int s_playback = -1;
bool s_ended = false;

void removeRoot() { std::system(("rm -rf '" + s_root + "'").c_str()); }

void performer(int event, int mapId)
{
    if (event == 75) s_ended = true;
    DsMap_Destroy(mapId);
}

void setUp()
{
    char pattern[] = "/tmp/vantor-fuzz-recording-XXXXXX";
    const char* root = mkdtemp(pattern);
    if (!root) std::abort();
    s_root = root;
    std::atexit(removeRoot);
    mkdir((s_root + "/data").c_str(), 0777);
    mkdir((s_root + "/prog").c_str(), 0777);
    setenv("XDG_DATA_HOME", (s_root + "/data").c_str(), 1);
    FileSystem_SetProgramDirectory((s_root + "/prog/").c_str());
    FileSystem_SetGameFile((s_root + "/prog/game.win").c_str());
    SaveArea_SetFolderName("Fuzz");
    static const AsyncHooks hooks{.perform = performer, .mapCreate = nullptr, .progressMap = nullptr, .mapDestroy = nullptr, .bufferFree = nullptr};
    AsyncEvents_SetHooks(&hooks);
    InputRecorder_InitFunctions();
    if (!Function_FindIndex("debug_input_playback", &s_playback)) std::abort();
    // Every load and every end is a logged line.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;
    if (size == 0 || size > (1u << 16)) return 0;

    InputState state{};
    InputSnapshot_Read(data, size, &state);
    if (state.text[kInputTextCapacity - 1] != 0) std::abort();

    // A saved game's input section: a read either fails or gives every
    // record its own place as its index.
    {
        CBuffer section(data, int(size));
        SaveReader in(&section);
        static VirtualKey keys[kVirtualKeys];
        if (VirtualKeys_LoadState(in, keys))
            for (int i = 0; i < kVirtualKeys; ++i)
                if (keys[i].index != i) std::abort();
    }

    // The recording's flags (bytes 84-87 after the header's fixed part) are
    // made to record device 0, so that every frame takes bytes and the
    // playback ends within the data.
    std::vector<uint8_t> bytes(data, data + size);
    if (size >= 88) bytes[84] |= kRecordDevice0;
    CBuffer plain(bytes.data(), int(size));
    int length = 0;
    uint8_t* packed = plain.Compress(0, int(size), &length);
    if (!packed) return 0;
    const bool written = FileSystem_WriteAll("rec.bin", packed, size_t(length));
    MemMgr_Free(packed);
    if (!written) std::abort();
    RValue name{};
    RValue_InitString(&name, "rec.bin");
    RValue result = RValue_Undefined();
    g_Functions[s_playback].handler(result, nullptr, nullptr, 1, &name);
    ValueFree(&name);
    // A loaded recording plays one frame per call and ends (event 75) when
    // its data or its frames run out.
    s_ended = false;
    for (size_t frame = 0; frame <= size + 1 && !s_ended; ++frame) {
        InputRecorder_Frame();
        AsyncEvents_Process();
    }
    const PendingInput& p = Input_Pending();
    if (p.textLength < 0 || p.textLength >= kInputTextCapacity || p.text[p.textLength] != 0) std::abort();
    return 0;
}
