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
#include "Files/Host/FileSystem.h"
#include "Files/Host/Helpers.h"
#include "Files/Host/Matrix.h"
