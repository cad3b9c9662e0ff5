// Short forms of the assembly text the physics game tests write their
// events and room code in.
#pragma once
#include "tests/support/KvlText.h"

#include <string>
#include <vector>

namespace physics_text {

inline std::string Int(int n) { return KvlText_PushInt(n); }
inline std::string Text(const std::string& t) { return KvlText_PushText(t); }
inline std::string Var(const std::string& v) { return KvlText_Op("push.v", v); }
inline std::string Call(const std::string& f, const std::vector<std::string>& args) { return KvlText_Call(f, args); }
// A call whose result is dropped.
inline std::string Drop(const std::string& call) { return call + KvlText_Op("popz.v"); }
inline std::string Str(const std::string& value) { return Call("string", {value}); }
// The value with the given decimals.
inline std::string Fixed(const std::string& value, int decimals = 4) { return Call("string_format", {value, Int(1), Int(decimals)}); }
// Prints "label=<value>" with the value as string() gives it.
inline std::string Print(const std::string& label, const std::string& value)
{
    return Drop(Call("show_debug_message", {Text(label + "={0}"), Str(value)}));
}
// show_debug_message(format, values...).
inline std::string Show(const std::string& format, const std::vector<std::string>& values)
{
    std::vector<std::string> args{Text(format)};
    args.insert(args.end(), values.begin(), values.end());
    return Drop(Call("show_debug_message", args));
}

} // namespace physics_text
