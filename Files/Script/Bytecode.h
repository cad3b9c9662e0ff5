// KVL bytecode: the instruction word, its opcodes and data types, operand
// sizes, the instruction listing, and the mapping of bytecode offsets to
// source lines.
//
// Instruction word (little-endian u32):
//   bits 0-15  signed immediate (push.i value, instance code, call argc, dup
//              count/mode, extended sub-operation; bits 8-11 the compare code of
//              set; bit 15 the unsigned flag of shr)
//   bits 16-19 type 1 (top slot), bits 20-23 type 2 (slot below)
//   bits 0-22  branch offset in words (branch form)
//   bits 24-28 opcode; bit 29 branch form; bit 30 extra operand; bit 31 single type
#pragma once
#include <cstdint>
#include <string>

class CCodeEntry;
class CodeBody;

enum VMOpcode : uint32_t {
    OPC_PUSH = 0, OPC_PUSHLOC = 1, OPC_PUSHGLB = 2, OPC_PUSHBLTN = 3, OPC_PUSHI = 4,
    OPC_POP = 5, OPC_DUP = 6, OPC_CONV = 7, OPC_MUL = 8, OPC_DIV = 9, OPC_REM = 10,
    OPC_MOD = 11, OPC_ADD = 12, OPC_SUB = 13, OPC_AND = 14, OPC_OR = 15, OPC_XOR = 16,
    OPC_NEG = 17, OPC_NOT = 18, OPC_SHL = 19, OPC_SHR = 20, OPC_SET = 21, OPC_B = 22,
    OPC_BT = 23, OPC_BF = 24, OPC_CALL = 25, OPC_PUSHENV = 26, OPC_POPENV = 27,
    OPC_RET = 28, OPC_EXIT = 29, OPC_POPZ = 30, OPC_BREAK = 31,
};

enum VMType : uint32_t {
    VT_DOUBLE = 0, VT_FLOAT = 1, VT_INT = 2, VT_LONG = 3, VT_BOOL = 4, VT_VAR = 5,
    VT_STRING = 6, VT_DSTRING = 7, VT_NONE = 8, VT_UNUSED = 9, VT_ERROR = 15,
};

// Comparison codes of set (bits 8-11).
enum VMCompare : int { CMP_LT = 1, CMP_LE = 2, CMP_EQ = 3, CMP_NE = 4, CMP_GE = 5, CMP_GT = 6 };

// Instance codes (the immediate of a variable operand, the target of pushenv).
enum : int {
    INST_SELF = -1, INST_OTHER = -2, INST_ALL = -3, INST_NOONE = -4, INST_GLOBAL = -5,
    INST_BUILTIN = -6, INST_LOCAL = -7, INST_LOCAL_SELF = -8, INST_STACKTOP = -9,
    INST_STACKTOP_INDEX = -10, INST_OUTER_ARG = -13, INST_ARGUMENT = -15, INST_STATIC = -16,
};

// Variable reference bits (the 32-bit operand of a type-5 push or pop).
enum : uint32_t {
    VREF_SLOT_MASK  = 0x07FFFFFF,
    VREF_REFERENCE  = 1u << 28,   // element reached for a following nested-array operation
    VREF_IMMEDIATE  = 1u << 29,   // instance code is the immediate; else popped
    VREF_ADD_100000 = 1u << 30,   // compact instance id
    VREF_NO_INDEX   = 1u << 31,   // no array index; else popped
};

// Extended instructions (opcode 31, high byte 0xFF) by immediate.
enum : int {
    EXT_BREAK = 0, EXT_CHKINDEX = -1, EXT_PUSHAF = -2, EXT_POPAF = -3, EXT_PUSHAC = -4,
    EXT_SETOWNER = -5, EXT_ISSTATICOK = -6, EXT_SETSTATIC = -7, EXT_SAVEAREF = -8,
    EXT_RESTOREAREF = -9, EXT_ISNULLISH = -10, EXT_PUSHREF = -11,
};

constexpr uint32_t BC_BRANCH   = 1u << 29;
constexpr uint32_t BC_OPERAND  = 1u << 30;
constexpr uint32_t BC_SINGLE   = 1u << 31;

inline uint32_t Bytecode_Opcode(uint32_t word) { return (word >> 24) & 31; }
inline uint32_t Bytecode_Type1(uint32_t word)  { return (word >> 16) & 15; }
inline uint32_t Bytecode_Type2(uint32_t word)  { return (word >> 20) & 15; }
inline int32_t  Bytecode_Imm(uint32_t word)    { return (int16_t)(word & 0xFFFF); }
// Signed branch offset in words (bits 0-22).
inline int32_t  Bytecode_BranchWords(uint32_t word) { return (int32_t)(word << 9) >> 9; }

// Size of a value of the type on the interpreter stack.
inline int Bytecode_StackSize(uint32_t type)
{
    static const int8_t sizes[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    return sizes[type & 15];
}
// Size of the extra operand selected by type 1.
inline int Bytecode_OperandSize(uint32_t word)
{
    static const int8_t sizes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    return (word & BC_OPERAND) ? sizes[(word >> 16) & 15] : 0;
}
inline int Bytecode_InstructionSize(uint32_t word) { return 4 + Bytecode_OperandSize(word); }

// Listing name of a word: by the whole high byte; extended instructions by
// their immediate; "unknown" for a high byte outside the instruction set.
const char* Bytecode_Name(uint32_t word);
// Listing suffix of a type code (".d" ... ".e"); null for codes without one.
const char* Bytecode_TypeSuffix(uint32_t type);
// Name of an instance code in listings ("self", "global" ...); null when none.
const char* Bytecode_ScopeName(int code);

// Names used by the listing; any member may be null (the runtime's own
// tables are asked then: variable names, built-in and script names, the
// game file's string table).
struct BytecodeNames {
    const char* (*variable)(int slotId, void* user) = nullptr;
    const char* (*function)(int index, void* user) = nullptr;
    const char* (*string)(int index, void* user) = nullptr;
    const char* (*debugString)(int index, void* user) = nullptr;
    void* user = nullptr;
};

// One listing line for the instruction at offset (without the final "\n").
// With prefix, the line starts "[address] offset : bytes" padded so the
// name begins in a fixed column. Stores the next instruction's offset.
// An instruction that runs past the end of the bytes lists as "truncated".
std::string Bytecode_ListInstruction(const uint8_t* bytes, int length, int offset, int* nextOffset,
                                     const BytecodeNames* names, bool prefix);
// The whole body, one line per instruction, each ending in "\n".
std::string Bytecode_List(const uint8_t* bytes, int length, const BytecodeNames* names, bool prefix);

// Writes the listing line of the instruction at offset to the debug console
// and returns the offset of the next instruction.
int Code_ListInstruction(CCodeEntry* code, int offset);
// The listing switch: when on, VM_Execute lists a body before running it.
void Code_SetListing(bool on);
bool Code_ListingOn();

// ---------------------------------------------------------------------------
// Source lines. A line table is pairs {bytecode offset, character position}
// sorted by offset. Positions map to lines of the source text, whose "#line
// name number" directives rename and renumber what follows.
// The last pair whose offset is not greater than offset; null when none.
const int32_t* Code_FindPositionRecord(const CodeBody* lines, int offset);
// -1 for a null record; stores a new string of the "#line" file name into
// outName (when given and the line has one; free with MemMgr_Free).
int Code_GetSourceLine(const int32_t* record, const char* source, char** outName);
// The source line's text (at most 255 bytes) in a shared buffer, or
// "<unknown source line>" for a null record.
const char* Code_GetSourceLineText(const int32_t* record, const char* source);
// Forgets the cached line tables (the texts they were made from are going away).
void Code_ClearLineTables();
