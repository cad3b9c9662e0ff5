// Fixture of the IO built-in tests: the value layer and built-in calls of the
// standard-library fixture, the buffer and data-structure built-ins
// registered, a save area of the test's own (data/MyGame/ under a temporary
// root, the game's folder prog/), the debug console captured line by line,
// and every buffer, structure and pending request freed afterwards.
#pragma once
#include "tests/StdLib/BuiltinFixture.h"

#include "Files/Host/Async.h"
#include "Files/Host/FileSystem.h"
#include "Files/Host/Log.h"
#include "Files/IO/Buffer.h"
#include "Files/IO/Files.h"
#include "Files/StdLib/DataStructures.h"
#include "Files/StdLib/DsBuiltins.h"
#include "tests/support/Command.h"
#include "tests/support/SaveAreaSandbox.h"
#include "tests/support/TestFolder.h"
#include "tests/support/LogCapture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace iotest {
inline std::vector<std::string>& Lines()
{
    static std::vector<std::string> lines;
    return lines;
}
inline void Capture(const char* line) { Lines().emplace_back(line); }

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
}
inline bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
// Output of a shell command (tests call only fixed tools with quoted paths).
inline std::string Run(const std::string& command, int* status = nullptr) { return Command_Output(command, status); }
} // namespace iotest

class IOTest : public BuiltinTest {
protected:
    std::string root, save, prog, oldCwd;

    void SetUp() override
    {
        BuiltinTest::SetUp();
        oldCwd = TestFolder_Cwd();
        ASSERT_FALSE(oldCwd.empty());
        root = TestFolder_Make("io");
        ASSERT_FALSE(root.empty());
        prog = root + "/prog";
        ASSERT_EQ(mkdir((root + "/data").c_str(), 0777), 0);
        ASSERT_EQ(mkdir(prog.c_str(), 0777), 0);
        ASSERT_EQ(mkdir((root + "/work").c_str(), 0777), 0);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ASSERT_EQ(chdir((root + "/work").c_str()), 0);
        SaveAreaSandbox_Enter(prog);
        save = root + "/data/MyGame/";
        ASSERT_TRUE(FileSystem_CreateDirectories(save.c_str()));
        iotest::Lines().clear();
        LogCapture_Set(iotest::Capture);
        DS_InitFunctions();
        Buffers_InitFunctions();
    }
    void TearDown() override
    {
        // Requests still queued are run out so their holds and maps go.
        static const AsyncHooks hooks{.perform = DiscardEvent, .mapCreate = nullptr, .progressMap = nullptr, .mapDestroy = nullptr, .bufferFree = nullptr};
        AsyncEvents_SetHooks(&hooks);
        for (int i = 0; i < 8; ++i) AsyncEvents_Process();
        AsyncEvents_SetHooks(nullptr);
        Buffer_FreeAll();
        DS_FreeAll();
        LogCapture_Set(nullptr);
        BuiltinTest::TearDown();
        ASSERT_EQ(chdir(oldCwd.c_str()), 0);
        std::system(("chmod -R u+w '" + root + "' 2>/dev/null; rm -rf '" + root + "'").c_str());
        SaveArea_Reset();
    }
    static void DiscardEvent(int, int map)
    {
        if (map >= 0) DsMap_Destroy(map);
    }

    // True when some captured line contains the text.
    static bool Logged(const std::string& text)
    {
        for (const std::string& l : iotest::Lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Buffer reference of an id.
    static RValue Buf(int id) { return RValue_Ref(REFTAG_BUFFER, id); }
    static int Id(const RValue& v) { return v.kind == VALUE_REF ? RValue_RefIndex(&v) : (int)RValue_ToReal(&v); }
    // A buffer holding bytes, created through buffer_create.
    int MakeBuffer(const std::string& bytes, int type = BUFFER_KIND_GROW, int alignment = 1, int size = -1)
    {
        RValue r = Call("buffer_create", {N(size < 0 ? (double)bytes.size() : size), N(type), N(alignment)});
        const int id = Id(r);
        CBuffer* b = Buffer_Get(id);
        if (b && !bytes.empty()) b->WriteBytes(bytes.data(), 1, (int)bytes.size());
        return id;
    }
    static std::string Bytes(int id)
    {
        CBuffer* b = Buffer_Get(id);
        return b ? std::string((const char*)b->Data(), (size_t)b->Size()) : std::string();
    }
    static double Real(RValue v) { return RValue_ToReal(&v); }
    static bool Truth(RValue v) { return RValue_ToBool(&v); }
    static std::string Text(const RValue& v)
    {
        return v.kind == VALUE_STRING && RValue_StringText(&v) ? RValue_StringText(&v) : std::string();
    }
};
