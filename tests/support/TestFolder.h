// Folders of a test's own: a new temporary folder, and the working folder to
// come back to afterwards.
#pragma once
#include <cstdlib>
#include <string>
#include <unistd.h>

// Makes /tmp/vantor-<name>-XXXXXX; its path, or "" when it cannot be made.
inline std::string TestFolder_Make(const std::string& name)
{
    std::string pattern = "/tmp/vantor-" + name + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// A file name in the temporary folder that no other test process uses at the
// same time (ctest runs the tests of one program in parallel processes, and
// other checkouts on the machine run theirs too).
inline std::string TestFolder_TempFile(const std::string& name)
{
    return "/tmp/vantor-" + std::to_string(getpid()) + "-" + name;
}

// The working folder; "" when it cannot be read.
inline std::string TestFolder_Cwd()
{
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}
