// Script built-ins over the digests and base64 of Digest.h: texts and files.
#pragma once

void DigestBuiltins_InitFunctions();
