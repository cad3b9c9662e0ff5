// The standard library's public face to the modules above it: its module
// record (the data structures are released with it).
#pragma once
#include "Files/Host/Module.h"

const ModuleRecord& StdLib_Module();
