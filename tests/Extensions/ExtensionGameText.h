// Assembly pieces the extension game tests share: pushing texts and
// numbers, calls, printing "label value", globals, and a try block whose
// error prints "caught <label> <message>".
#pragma once
#include "tests/support/KvlText.h"

#include <string>
#include <vector>

namespace ext_game {

inline std::string Str(const std::string& t) { return KvlText_PushText(t); }
inline std::string Num(int n) { return KvlText_PushInt(n); }
inline std::string NumText(const std::string& n) { return KvlText_Op("push.d", n) + KvlText_Op("conv.d.v"); }
inline std::string Call(const std::string& f, const std::vector<std::string>& args = {}) { return KvlText_Call(f, args); }
inline std::string Show(const std::string& label, const std::string& value) { return KvlText_Show(label, value); }
inline std::string Global(const std::string& name) { return KvlText_Op("push.v", "global.$" + name + "$"); }
inline std::string SetGlobal(const std::string& name, const std::string& value)
{
    return value + KvlText_Op("pop.v.v", "global.$" + name + "$");
}
// Runs code inside a try block (the code entry needs locals=1).
inline std::string Try(const std::string& label, const std::string& code)
{
    const std::string unhook = KvlText_Op("call.i", "@@try_unhook@@(0)") + KvlText_Op("popz.v");
    return KvlText_PushInt(-1) + KvlText_Op("push.i", "@catch_" + label) + KvlText_Op("conv.i.v") +
           KvlText_Op("call.i", "@@try_hook@@(2)") + KvlText_Op("popz.v") + code + unhook + KvlText_Say("no error " + label) +
           KvlText_Op("b", "after_" + label) + "catch_" + label + ":\n" + KvlText_Op("pop.v.v", "local.$e$") + unhook +
           KvlText_Op("call.i", "@@finish_catch@@(0)") + KvlText_Op("popz.v") +
           Show("caught " + label, Call("struct_get", {KvlText_Op("push.l.v", "local.$e$"), Str("message")})) + "after_" + label +
           ":\n";
}

} // namespace ext_game
