// Test support: code from the bytecode assembler into the game-file writer.
// Every code entry of a module becomes a code entry of the game and, unless
// asked otherwise, a script of the same name; its strings go to the game's
// string table, and its variable and function references (calls between the
// module's entries included) become reference chains that the loader patches.
#pragma once
#include "tests/support/Assembler.h"
#include "tests/support/GameWriter.h"

// Assembler options that leave every name to the loader: calls and variables
// are recorded as references whatever they name (the argument variables keep
// the slots the assembler gives them).
AssemblerOptions GameWriter_AssemblerOptions();

// Adds the module's code entries; returns the code index of the first one.
int GameWriter_AddModule(CGameWriter& writer, const AssembledModule& module, bool asScripts = true);
