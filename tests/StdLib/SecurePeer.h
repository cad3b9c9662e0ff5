// The python3 peer of the secure map texts (secure_peer.py): the command
// line of one of its actions under the runtime's built-in key.
#pragma once
#include "Files/Host/Module.h"

#include <string>

inline std::string SecurePeer_Command(const std::string& what)
{
    const SecureMapKey key;
    return "/usr/bin/python3 '" VANTOR_SOURCE_DIR "/tests/StdLib/secure_peer.py' " + what + " " +
           std::to_string(key.position) + " " + std::to_string(key.oddMix) + " " + std::to_string(key.evenMix);
}
