// Test support: an assembler for the readable text form of KVL bytecode.
//
// It reads the instruction listing that the runtime prints (with or without
// the "[address] offset : bytes" prefix) and produces bytecode words with
// their extra operands, the string table they use, function and variable
// references, branch labels and source-line records.
//
//   ; comment (also //)
//   .code fib args=1 locals=0          starts a code entry (a script)
//   loop:                              a label
//       push.v     arg.$argument0$     variable: scope.$name$ + flags
//       push.i.e   2                   the 16-bit immediate
//       set.i.v    LT                  comparison code of set
//       bf         done                branch to a label (or 0x0000001c)
//       call.i     fib(1)              function(argc): script, built-in or index
//       push.i     &angle_difference   a function's index (patched at load like a call's)
//       push.s     "text\n"            string constant (escapes \" \\ \n \r \t)
//
// Variable flags after the closing '$': "[]" index popped, "&" reference,
// "+" compact instance id, "*" instance popped, "!" bit 27. Scopes: self,
// other, all, noone, global, builtin, local, localself, stacktop,
// stackindex, outer, arg, static, or a number.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Files/Script/Bytecode.h"

class CCodeEntry;

struct AssembledRef {
    int         offset;   // byte offset of the instruction
    std::string name;
    int         value;    // resolved id (slot id, function index or string index)
};

struct AssembledCode {
    std::string name;
    int         argCount = 0;
    int         localsCount = 0;
    int         flagBits = 0;          // bits 0-2 stored with the argument count
    bool        constructor = false;
    std::vector<uint8_t> bytes;
    std::vector<AssembledRef> functionRefs;   // calls by name
    std::vector<AssembledRef> localCalls;     // calls of code entries of this module (patched at load)
    std::vector<AssembledRef> variableRefs;
    std::vector<AssembledRef> stringRefs;
    std::vector<int32_t> lines;       // pairs {bytecode offset, character position in the text}
    std::vector<uint32_t> Words() const;
};

struct AssembledModule {
    bool ok = true;
    std::string error;                // "line N: ..." when not ok
    std::vector<AssembledCode> codes;
    std::vector<std::string> strings;
    std::string source;               // the assembled text (source lines count in it)
    const AssembledCode* Find(const std::string& name) const;
};

struct AssemblerOptions {
    // Name -> function index; -1 for unknown (then built-ins are asked).
    std::function<int(const std::string&)> function;
    // Name -> slot id; -1 for unknown (then the runtime's variable names).
    std::function<int(const std::string&)> variable;
};

AssembledModule Assembler_Assemble(const std::string& text, const AssemblerOptions* options = nullptr);

// Names for the runtime's listing that read the module's own tables (strings
// by module index, functions and variables by the names the text used).
struct AssemblerNames {
    BytecodeNames names;
    const AssembledModule* module = nullptr;
    std::vector<std::pair<int, std::string>> functions;
    std::vector<std::pair<int, std::string>> variables;
};
std::unique_ptr<AssemblerNames> Assembler_Names(const AssembledModule& module);

// The listing of one code entry in the assembler's own syntax (no prefix).
std::string Assembler_List(const AssembledModule& module, const AssembledCode& code, bool prefix = false);

// Loads a module into the runtime: strings appended to the string table,
// each code entry made a script (in order), calls between them patched.
struct LoadedProgram {
    std::vector<CCodeEntry*> codes;
    int firstScript = -1;
    std::string source;
    ~LoadedProgram();
    CCodeEntry* Find(const std::string& name) const;
    int FunctionIndex(const std::string& name) const;   // 100000 + script index, or -1
};
std::unique_ptr<LoadedProgram> Assembler_Load(const AssembledModule& module);

// Assembly of a recursive Fibonacci script, the classic call-heavy program:
// code entry `name` takes n and returns fib(n) by calling itself (by `name`)
// twice; its small constants pushed by pushSmall ("push.i.i" is the
// compiler's short form). Tests and benchmarks append their own entry points
// that call it.
std::string Assembler_FibSource(const std::string& name, const std::string& pushSmall = "push.i.e");
