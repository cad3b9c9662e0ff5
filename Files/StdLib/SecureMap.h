// Secure map files: a ds_map stored as an 80-digit prefix made from this
// machine's identifier, followed by the base64 of the map's JSON text and
// its terminating zero. Only a machine with the same identifier (and the same
// key) reads the text back.
#pragma once
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"

#include <cstddef>
#include <string>

// The key the prefixes are made with (the StdLib module's start-up).
void SecureMap_SetKey(const SecureMapKey& key);
// The 80 lower-case hexadecimal digits of the prefix for a machine
// identifier; an empty identifier counts as "NOT SUPPORTED".
std::string DsMapSecure_MakePrefix(const std::string& machineId);
// A stored text's map: a new ds_map id, or -1 when the text is shorter than
// the prefix, carries another machine's prefix, or its body does not decode
// to a JSON object.
int SecureMap_Load(const char* data, size_t size);

void F_DsMapSecureSave(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapSecureLoad(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapSecureSaveBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapSecureLoadBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
