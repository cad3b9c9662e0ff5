// The crash handler's translation unit calls only functions a signal
// handler may call: its undefined symbols, as nm lists them, are a subset
// of that list (the global offset table is the linker's, not a call).
#include "tests/support/Command.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

TEST(CrashHandler, CallsOnlyWhatASignalHandlerMay)
{
    const std::set<std::string> allowed{"open", "read", "write", "fsync", "close", "mkdir", "readlink", "getdents64",
                                        "backtrace", "backtrace_symbols_fd", "_exit", "__errno_location",
                                        // the C library's bare kernel trap (rt_sigprocmask)
                                        "syscall", "_GLOBAL_OFFSET_TABLE_"};
    int status = 0;
    const std::string symbols = Command_Output("nm -u --format=posix '" CRASH_HANDLER_OBJECT "'", &status);
    ASSERT_EQ(status, 0) << symbols;
    std::istringstream lines(symbols);
    std::string name, kind;
    int count = 0;
    while (lines >> name >> kind) {
        const std::string bare = name.substr(0, name.find('@'));
        EXPECT_TRUE(allowed.count(bare)) << bare;
        ++count;
    }
    EXPECT_GE(count, 5) << symbols;
}
