// The host services' public header: logs, the clock and sleeping, threads
// and jobs, asynchronous results, files and the save area, the module
// record. Other modules include this one, and through it the service
// headers below.
#pragma once
#include "Files/Host/Module.h"
#include "Files/Host/Log.h"
#include "Files/Host/Timing.h"
#include "Files/Host/Threads.h"
#include "Files/Host/Jobs.h"
#include "Files/Host/Async.h"
#include "Files/Host/AsyncBuffer.h"
#include "Files/Host/FileSystem.h"
#include "Files/Host/Helpers.h"
#include "Files/Host/Matrix.h"

// The host services' module record: its start sets the clock's base, builds
// the CRC table and makes the pass's job manager.
const ModuleRecord& Host_Module();
