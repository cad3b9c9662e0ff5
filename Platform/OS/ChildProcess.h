// A block of memory shared with child processes, and the start of a child
// copy of a program: an argument vector split from one command-line text, a
// working directory, and no descriptor but 0-2 and one handed-on block.
#pragma once
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

// A fresh anonymous shared-memory object of size bytes (no name left in the
// file system, mode 0600), mapped read-write and shared. Its descriptor is
// close-on-exec. nullptr with errno set when any step failed.
void* SharedMemory_Create(size_t size, int* fd);

// Maps size bytes of an inherited descriptor. Refused (nullptr, errno set)
// unless fd is open and names a shared-memory object or file of exactly
// size bytes: a shorter one would fault on first touch. The descriptor
// becomes close-on-exec.
void* SharedMemory_MapInherited(int fd, size_t size);

// Splits a command-line text into arguments the way the other platform's
// start-up code does: blanks and tabs separate arguments, double quotes
// group blanks into one (a doubled quote inside quotes is a quote), 2n
// backslashes before a quote give n backslashes and a grouping quote,
// 2n + 1 give n backslashes and a literal quote; other backslashes stay.
std::vector<std::string> CommandLine_Split(const char* text);

// The number a descriptor handed on by Process_Spawn has in the child.
constexpr int kSpawnKeptFd = 3;

// Starts program with the arguments (args[0] is the program itself), in
// workingDirectory ("" leaves the current one), with the environment as it
// is now; no shell is involved. The child holds descriptors 0-2 only, and
// keepFd (when >= 0) as kSpawnKeptFd. The child's process id in *pid;
// answers 0 or the error number (a working directory that cannot be
// entered or a program that cannot run included).
int Process_Spawn(const char* program, const std::vector<std::string>& args, const char* workingDirectory, int keepFd,
                  pid_t* pid);

// A descriptor that becomes readable when the child ends (-1 when the
// system has none; ChildProcess_Ended then sleeps instead).
int ChildProcess_Watch(pid_t pid);
// True once the child has ended (it is collected); otherwise waits up to
// timeoutMs for its end and answers false.
bool ChildProcess_Ended(pid_t pid, int watchFd, int timeoutMs);
