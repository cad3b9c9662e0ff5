// Pieces of assembly text (see Assembler.h) that the game-level tests build
// their scripts and events from, laid out as the listings are: four spaces,
// the instruction padded to eleven columns, its operand.
#pragma once
#include <string>
#include <vector>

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

// To label unless the variable compares to n as asked ("EQ", "LT" ...).
inline std::string KvlText_Unless(const std::string& variable, const std::string& comparison, int n, const std::string& label)
{
    return KvlText_Op("push.v", variable) + KvlText_Op("push.i.e", std::to_string(n)) + KvlText_Op("set.i.v", comparison) +
           KvlText_Op("bf", label);
}

// A frame counter: variable = variable + 1, then to label once it reaches
// limit.
inline std::string KvlText_CountTo(const std::string& variable, int limit, const std::string& label)
{
    return KvlText_AddOne(variable) + KvlText_Unless(variable, "LT", limit, label);
}

// game_end(code).
inline std::string KvlText_GameEnd(int code)
{
    return KvlText_PushInt(code) + KvlText_Op("call.i", "game_end(1)") + KvlText_Op("popz.v");
}

// A counted loop, the shape for-loops are compiled to:
//   counter = 0; top: if (!(counter < bound)) goto done; body; counter += 1;
//   goto top; done:
struct KvlTextLoop {
    std::string counter = "local.$i$";
    std::string bound;                   // the line pushing the bound, as KvlText_Op gives it
    std::string compare = "set.i.v";     // set.v.v for a bound held in a variable
    std::string top = "top", done = "done";
    std::string pushZero = "push.i.e";   // the counter's start ("push.i.i" is the compiler's short form)
    std::string pushOne = "push.i.e";    // its step
};

inline std::string KvlText_Loop(const KvlTextLoop& loop, const std::string& body)
{
    return KvlText_Op(loop.pushZero, "0") + KvlText_Op("conv.i.v") + KvlText_Op("pop.v.v", loop.counter) + loop.top +
           ":\n" + KvlText_Op("push.l.v", loop.counter) + loop.bound + KvlText_Op(loop.compare, "LT") +
           KvlText_Op("bf", loop.done) + body + KvlText_Op("push.l.v", loop.counter) + KvlText_Op(loop.pushOne, "1") +
           KvlText_Op("add.i.v") + KvlText_Op("pop.v.v", loop.counter) + KvlText_Op("b", loop.top) + loop.done + ":\n";
}

// o.member = o.member + 1 with o held in the local, through the stack-top
// scope; one pushed by pushOne.
inline std::string KvlText_AddOneToMember(const std::string& local, const std::string& member,
                                          const std::string& pushOne = "push.i.e")
{
    return KvlText_Op("push.l.v", local) + KvlText_Op("push.v", "stacktop.$" + member + "$") + KvlText_Op(pushOne, "1") +
           KvlText_Op("add.i.v") + KvlText_Op("push.l.v", local) + KvlText_Op("pop.v.v", "stacktop.$" + member + "$");
}

// sum = sum + array[index], all three locals.
inline std::string KvlText_AddElement(const std::string& sum, const std::string& array, const std::string& index)
{
    return KvlText_Op("push.l.v", sum) + KvlText_Op("push.l.v", index) + KvlText_Op("conv.v.i") +
           KvlText_Op("push.v", array + "[]") + KvlText_Op("add.v.v") + KvlText_Op("pop.v.v", sum);
}

// Pushes the text as a value.
inline std::string KvlText_PushText(const std::string& text)
{
    return KvlText_Op("push.s", "\"" + text + "\"") + KvlText_Op("conv.s.v");
}

// A call of a built-in or script that leaves its result on the stack; each
// argument is the code pushing it, in call order (pushed last first).
inline std::string KvlText_Call(const std::string& function, const std::vector<std::string>& args = {})
{
    std::string code;
    for (auto a = args.rbegin(); a != args.rend(); ++a) code += *a;
    return code + KvlText_Op("call.i", function + "(" + std::to_string(args.size()) + ")");
}

// Prints "label value" for the value the code pushes.
inline std::string KvlText_Show(const std::string& label, const std::string& value)
{
    return value + KvlText_PushText(label + " {0}") + KvlText_Op("call.i", "show_debug_message(2)") +
           KvlText_Op("popz.v");
}

// array[index] = the value pushLines push; array a variable ("self.$a$",
// "local.$a$"), index a local.
inline std::string KvlText_SetElement(const std::string& array, const std::string& index, const std::string& pushLines)
{
    return pushLines + KvlText_Op("push.l.v", index) + KvlText_Op("conv.v.i") + KvlText_Op("pop.v.v", array + "[]");
}

// new constructor(argument): the struct is left on the stack. pushArgument
// pushes the argument; constructor is the constructor's function index.
inline std::string KvlText_New(int constructor, const std::string& pushArgument)
{
    return pushArgument + KvlText_PushInt(constructor) + KvlText_Op("call.i", "@@NewKVLObject@@(2)");
}

// A constructor script of one argument that keeps it as self.v.
inline std::string KvlText_HeldConstructor(const std::string& name = "Held")
{
    return ".code " + name + " constructor args=1\n" + KvlText_Op("push.v", "arg.$argument0$") +
           KvlText_Op("pop.v.v", "self.$v$") + KvlText_Op("exit.i");
}

// The script "keeper": its first call makes a struct of the constructor held
// (function index) with v = 7 and keeps it in a static; every call returns it.
inline std::string KvlText_StaticKeeper(int held)
{
    return ".code keeper\n" + KvlText_Op("isstaticok.e") + KvlText_Op("bt", "ready") +
           KvlText_New(held, KvlText_PushInt(7)) + KvlText_Op("pop.v.v", "static.$held$") + KvlText_Op("setstatic.e") +
           "ready:\n" + KvlText_Op("push.v", "static.$held$") + KvlText_Op("ret.v");
}
