// The window-state block shared with the next process, and game changes: a
// second copy of the program started with new parameters and working
// folder, handed the window's state through the block; this process waits
// until the new one has shown its first frame and then ends.
#pragma once

// Maps the block at start-up: the one named by "TARNWICK_VANTOR_BLOCK_HANDLE"
// when set (a descriptor that cannot be mapped ends the process with code
// 1), else a fresh one filled from the default template. Without a fresh
// mapping the block stays the process's own and game changes start a child
// that opens a window of its own.
void SharedBlock_Init();

// Starts the program again with the parameters text (split as a command
// line) in the current folder joined with workingDirectory (no separator is
// added), then ends this process: with code 0 once the child presented a
// frame, with code 1 when it ended first. Returns only when the start failed.
void F_GameChange(const char* parameters, const char* workingDirectory);
