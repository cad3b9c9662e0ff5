// Pieces of assembly text (see Assembler.h) that the game-level tests build
// their scripts and events from, laid out as the listings are: four spaces,
// the instruction padded to eleven columns, its operand.
#pragma once
#include <string>

// One instruction line.
inline std::string KvlText_Op(const std::string& op, const std::string& operand = "")
{
    std::string line = "    " + op;
    if (!operand.empty()) line += std::string(op.size() < 11 ? 11 - op.size() : 1, ' ') + operand;
    return line + "\n";
}

// show_debug_message(text).
inline std::string KvlText_Say(const std::string& text)
{
    return KvlText_Op("push.s", "\"" + text + "\"") + KvlText_Op("conv.s.v") +
           KvlText_Op("call.i", "show_debug_message(1)") + KvlText_Op("popz.v");
}

// A code entry that only says text.
inline std::string KvlText_SayEntry(const std::string& entry, const std::string& text)
{
    return ".code " + entry + "\n" + KvlText_Say(text) + KvlText_Op("exit.i");
}

// Pushes the integer n as a value (the short form where it fits 16 bits).
inline std::string KvlText_PushInt(int n)
{
    return KvlText_Op(n >= -32768 && n <= 32767 ? "push.i.e" : "push.i", std::to_string(n)) + KvlText_Op("conv.i.v");
}

// variable = n.
inline std::string KvlText_SetInt(const std::string& variable, int n)
{
    return KvlText_PushInt(n) + KvlText_Op("pop.v.v", variable);
}

// The global initialiser that sets global.name to 0.
inline std::string KvlText_ZeroGlobalInit(const std::string& name)
{
    return ".code kvl_Script_init\n" + KvlText_SetInt("global.$" + name + "$", 0) + KvlText_Op("exit.i");
}

// variable = variable + 1.
inline std::string KvlText_AddOne(const std::string& variable)
{
    return KvlText_Op("push.v", variable) + KvlText_Op("push.i.e", "1") + KvlText_Op("add.i.v") +
           KvlText_Op("pop.v.v", variable);
}

// A frame counter: variable = variable + 1, then to label once it reaches
// limit.
inline std::string KvlText_CountTo(const std::string& variable, int limit, const std::string& label)
{
    return KvlText_AddOne(variable) + KvlText_Op("push.v", variable) + KvlText_Op("push.i.e", std::to_string(limit)) +
           KvlText_Op("set.i.v", "LT") + KvlText_Op("bf", label);
}

// game_end(code).
inline std::string KvlText_GameEnd(int code)
{
    return KvlText_PushInt(code) + KvlText_Op("call.i", "game_end(1)") + KvlText_Op("popz.v");
}

