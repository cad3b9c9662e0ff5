// Assembly text of expressions for game-level tests (see Assembler.h): each
// helper leaves one value on the stack, or stores or drops one.
#pragma once
#include <sstream>
#include <string>
#include <vector>

namespace KvlExpr {

// The number d.
inline std::string Num(double d)
{
    std::ostringstream s;
    s.precision(17);
    s << "push.d " << d << "\nconv.d.v\n";
    return s.str();
}
inline std::string Str(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
inline std::string Global(const std::string& name) { return "push.v global.$" + name + "$\n"; }
inline std::string View(const std::string& variable, int index) { return "push.i.e " + std::to_string(index) + "\npush.v builtin.$" + variable + "$[]\n"; }
// function(args...).
inline std::string Call(const std::string& function, const std::vector<std::string>& args = {})
{
    std::string s;
    for (auto a = args.rbegin(); a != args.rend(); ++a) s += *a;   // the last argument is pushed first
    return s + "call.i " + function + "(" + std::to_string(args.size()) + ")\n";
}
// The value, dropped.
inline std::string Do(const std::string& value) { return value + "popz.v\n"; }
// A statement calling a built-in with number arguments.
inline std::string DoNums(const std::string& function, const std::vector<double>& args)
{
    std::vector<std::string> pushed;
    for (double a : args) pushed.push_back(Num(a));
    return Do(Call(function, pushed));
}
inline std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global.$" + name + "$\n"; }
inline std::string SetView(const std::string& variable, int index, const std::string& value)
{
    return value + "push.i.e " + std::to_string(index) + "\npop.v.v builtin.$" + variable + "$[]\n";
}
// show_debug_message("<label> {0}", value)
inline std::string Print(const std::string& label, const std::string& value) { return Do(Call("show_debug_message", {Str(label + " {0}"), value})); }
} // namespace KvlExpr
