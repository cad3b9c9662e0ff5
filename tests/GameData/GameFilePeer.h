// The game-file peer, tests/GameData/gamefile_peer.py: an independent reader
// (python3) of the writer's files. Header-only so that the script's path
// comes from the test target's own VANTOR_SOURCE_DIR.
#pragma once
#include "tests/support/Command.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// The peer's JSON description of the file's bytes.
inline std::string GameFilePeer_Run(const std::vector<uint8_t>& file)
{
    char path[] = "/tmp/vantor_peerXXXXXX";
    int fd = mkstemp(path);
    close(fd);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const std::string out = Command_Output(std::string("/usr/bin/python3 ") + VANTOR_SOURCE_DIR + "/tests/GameData/gamefile_peer.py " + path);
    std::remove(path);
    return out;
}
