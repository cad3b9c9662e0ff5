// Runs a shell command for a test and gives back its standard output (tests
// call only fixed tools, with quoted paths).
#pragma once
#include <cstdio>
#include <string>

// The command's whole output; its status, as pclose gives it, in *status.
inline std::string Command_Output(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    const int s = pclose(p);
    if (status) *status = s;
    return out;
}
