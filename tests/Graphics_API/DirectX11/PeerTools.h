// Runs the installed shader tools on bytes: vkd3d-compiler (the translator's
// own command-line front end) and spirv-val / spirv-dis.
#pragma once
#include "tests/support/Command.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// Hands shader bytes to command-line tools through temporary files. A caller's words or bytes go
// to a freshly named file, a shell command runs on it, and the file is removed before the result
// is returned. The result pairs the command's status with the text it printed, so a test can show
// the tool's own message when a check fails.
struct PeerResult {
    int status;
    std::string output;
};

inline std::string Peer_TempPath(const char* suffix)
{
    // The process id keeps test processes running at once apart; the counter keeps names apart
    // within one process.
    static int counter = 0;
    return std::string("/tmp/vantor_shader_") + std::to_string(getpid()) + "_" + std::to_string(counter++) + suffix;
}

inline void Peer_WriteFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

inline PeerResult Peer_Run(const std::string& command)
{
    // The status starts at -1, so it doesn't read as success before the command has set it. Error
    // output is merged into the text.
    PeerResult r{-1, {}};
    r.output = Command_Output(command + " 2>&1", &r.status);
    return r;
}

// spirv-val for Vulkan 1.0 on a module.
inline PeerResult Peer_ValidateSpirv(const std::vector<uint32_t>& words)
{
    std::string path = Peer_TempPath(".spv");
    Peer_WriteFile(path, words.data(), words.size() * 4);
    PeerResult r = Peer_Run("spirv-val --target-env vulkan1.0 " + path);
    std::remove(path.c_str());
    return r;
}

inline std::string Peer_DisassembleSpirv(const std::vector<uint32_t>& words)
{
    std::string path = Peer_TempPath(".spv");
    Peer_WriteFile(path, words.data(), words.size() * 4);
    // Raw ids keep the module's own numbers in the text. The status is dropped, so a failed run
    // shows only in what is returned.
    PeerResult r = Peer_Run("spirv-dis --raw-id " + path);
    std::remove(path.c_str());
    return r.output;
}

// vkd3d-compiler on a container; the SPIR-V it writes, when it accepts it.
inline PeerResult Peer_CompileDxbc(const std::vector<uint8_t>& dxbc, std::vector<uint32_t>* spirv)
{
    std::string in = Peer_TempPath(".dxbc"), out = Peer_TempPath(".spv");
    Peer_WriteFile(in, dxbc.data(), dxbc.size());
    PeerResult r = Peer_Run("vkd3d-compiler -x dxbc-tpf -b spirv-binary -o " + out + " " + in);
    // Null suits a caller who wants only the status and messages. If no file was written, the
    // stream yields nothing and the vector ends empty.
    if (spirv) {
        spirv->clear();
        std::ifstream f(out, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Whole words only: 10 bytes would give 2 words, and the copy below then takes 8 bytes.
        spirv->resize(bytes.size() / 4);
        if (!bytes.empty()) std::copy(bytes.begin(), bytes.begin() + long(spirv->size() * 4), reinterpret_cast<char*>(spirv->data()));
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return r;
}
