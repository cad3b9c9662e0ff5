// The push and pop instructions for variables of every scope (push of a
// variable operand, pop into a variable, delete), called by the interpreter's
// handlers. Reads and writes go through the variable access layer
// (VariableAccess.h); the scopes are the instance codes of the bytecode.
#pragma once
#include "Files/Script/Value.h"
#include <cstdint>

struct VMFrame;
struct VMInstr;

// push with a variable operand (type 1 = variable).
uint8_t* PushPop_PushVariable(VMFrame* frame, const VMInstr* instr, uint8_t* sp);
// pop into a variable (type 1 = int or variable; the swap form excluded).
uint8_t* PushPop_Pop(VMFrame* frame, const VMInstr* instr, uint8_t* sp);

// The variable read of a scope, as push performs it, for other instructions.
// Returns false when the read failed; out stays unset when nothing was read.
bool PushPop_Read(VMFrame* frame, int code, int slot, int index, bool byReference, RValue* out);
