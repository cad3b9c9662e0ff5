// Test access to the graphics device: switches and probes that in-process
// tests drive. The program itself never calls these; what a run of vantor
// can ask for goes through the VANTOR_TEST_ environment variables that
// Gpu_Init reads (docs/test-switches.md).
#pragma once
#include "Platform/GPU/GPU.h"
#include "Platform/GPU/ShaderTranslate.h"

// The next submission or present reports this result (kGpuDeviceLost or
// kGpuOutOfDate).
void Gpu_TestFailNext(int result);
// Submissions report completion only when the CPU waits for them (a busy
// device).
void Gpu_TestHoldCompletion(bool on);
// Warnings and errors the validation layer gave since the process started.
uint64_t Gpu_TestValidationMessages();

// Translates one stage alone (the program translates both stages of a
// program together, ShaderTranslate_CompileProgram), in a child process as
// that does. False when the byte code is refused; `out->messages` says why.
bool ShaderTranslate_Compile(int stage, const void* dxbc, size_t size, ShaderTranslation* out);
