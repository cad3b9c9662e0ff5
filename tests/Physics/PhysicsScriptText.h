// Short forms of the assembly text the physics game tests write their
// events and room code in.
#pragma once
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlText.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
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

// The number the game printed as "label=<value>"; a failure naming the
// label (with the game's output) when it printed none.
inline double PrintedNumber(const std::string& output, const std::map<std::string, std::string>& printed,
                            const std::string& label)
{
    const auto it = printed.find(label);
    EXPECT_TRUE(it != printed.end()) << label << "\n" << output;
    return it == printed.end() ? 0 : std::atof(it->second.c_str());
}

// try { body } catch (e) { caught }, e stored in `store`; label names the
// block's labels.
inline std::string TryCatch(const std::string& body, const std::string& label, const std::string& store,
                            const std::string& caught)
{
    return KvlText_PushInt(-1) + KvlText_Op("push.i", "@catch" + label) + KvlText_Op("conv.i.v") +
           KvlText_Op("call.i", "@@try_hook@@(2)") + KvlText_Op("popz.v") + body + KvlText_Op("call.i", "@@try_unhook@@(0)") +
           KvlText_Op("popz.v") + KvlText_Op("b", "done" + label) + "catch" + label + ":\n" + KvlText_Op("pop.v.v", store) +
           KvlText_Op("call.i", "@@try_unhook@@(0)") + KvlText_Op("popz.v") + KvlText_Op("call.i", "@@finish_catch@@(0)") +
           KvlText_Op("popz.v") + caught + "done" + label + ":\n";
}
// The message of the caught value in `store`.
inline std::string Message(const std::string& store) { return Call("variable_struct_get", {Var(store), Text("message")}); }

// with (object) { body }; label names the block's labels.
inline std::string With(int object, const std::string& body, const std::string& label)
{
    return KvlText_Op("push.i.e", std::to_string(object)) + KvlText_Op("pushenv", "end" + label) + "top" + label + ":\n" +
           body + "end" + label + ":\n" + KvlText_Op("popenv", "top" + label);
}

// An object of sprite 0 with a polygon physics shape.
inline WriterObject Body(const char* name, float density, std::vector<std::pair<float, float>> shape)
{
    WriterObject o;
    o.name = name;
    o.sprite = 0;
    o.usesPhysics = true;
    o.density = density;
    o.shapeKind = 1;
    o.shape = std::move(shape);
    return o;
}

} // namespace physics_text
