// Games whose global initialiser is a list of built-in calls, for the
// flexpanel tests: run by the vantor program, with each "label=value" line
// they print collected.
#pragma once
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// A JSON text as a script string argument (see FlexScript's arguments).
inline std::string FlexJson(const std::string& json)
{
    std::string out = "'";
    for (char c : json) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Script text, one built-in call per line. Arguments: a number, 'text' (a
// string, its quotes escaped for the assembler), $name (a global variable),
// or =undefined.
class FlexScript {
public:
    // name(args) stored in global $var$.
    FlexScript& Set(const std::string& var, const std::string& fn, const std::vector<std::string>& args)
    {
        call(fn, args);
        text_ += "    pop.v.v global.$" + var + "$\n";
        return *this;
    }
    FlexScript& Do(const std::string& fn, const std::vector<std::string>& args)
    {
        call(fn, args);
        text_ += "    popz.v\n";
        return *this;
    }
    // Prints "label=<result of name(args)>".
    FlexScript& Print(const std::string& label, const std::string& fn, const std::vector<std::string>& args)
    {
        call(fn, args);
        say(label);
        return *this;
    }
    // Prints "label=<member of the struct in $var>".
    FlexScript& Member(const std::string& label, const std::string& var, const std::string& member)
    {
        return Print(label, "variable_struct_get", {var, "'" + member + "'"});
    }
    // The body inside a script try block; the message of an error it raises
    // is printed as "label=<message>", and the script goes on.
    FlexScript& Try(const std::function<void(FlexScript&)>& body, const std::string& label)
    {
        const std::string n = std::to_string(blocks_++);
        text_ += "    push.i.e -1\n    conv.i.v\n    push.i @caught" + n + "\n    conv.i.v\n    call.i @@try_hook@@(2)\n    popz.v\n";
        body(*this);
        text_ += "    call.i @@try_unhook@@(0)\n    popz.v\n    b done" + n + "\n";
        text_ += "caught" + n + ":\n    pop.v.v global.$caught$\n    call.i @@try_unhook@@(0)\n    popz.v\n";
        text_ += "    call.i @@finish_catch@@(0)\n    popz.v\n";
        Member(label, "$caught", "message");
        text_ += "done" + n + ":\n";
        return *this;
    }
    // Assembly lines as they are.
    FlexScript& Raw(const std::string& text)
    {
        text_ += text;
        return *this;
    }
    // Another code entry (a script the calls can name), after the initialiser.
    FlexScript& Entry(const std::string& text)
    {
        entries_ += text;
        return *this;
    }
    // The calls as an event's code entry that ends the game.
    std::string EventText(const std::string& entry) const
    {
        return ".code " + entry + "\n" + text_ + KvlText_GameEnd(0) + KvlText_Op("exit.i");
    }
    std::string Text() const
    {
        return ".code kvl_Script_init\n" + text_ + KvlText_GameEnd(0) + KvlText_Op("exit.i") + entries_;
    }

private:
    void push(const std::string& a)
    {
        if (a == "=undefined") text_ += "    push.v builtin.$undefined$\n";
        else if (a[0] == '$') text_ += "    push.v global.$" + a.substr(1) + "$\n";
        else if (a[0] == '\'') text_ += "    push.s \"" + a.substr(1, a.size() - 2) + "\"\n    conv.s.v\n";
        else text_ += "    push.d " + a + "\n    conv.d.v\n";
    }
    void call(const std::string& fn, const std::vector<std::string>& args)
    {
        for (auto a = args.rbegin(); a != args.rend(); ++a) push(*a);
        text_ += "    call.i " + fn + "(" + std::to_string(args.size()) + ")\n";
    }
    void say(const std::string& label)
    {
        text_ += "    push.s \"" + label + "={0}\"\n    conv.s.v\n    call.i show_debug_message(2)\n    popz.v\n";
    }
    std::string text_;
    std::string entries_;
    int blocks_ = 0;
};

class FlexPanelGame : public VantorGameTest {
protected:
    VantorRunResult result;
    std::map<std::string, std::string> printed;
    std::vector<WriterObject> objects;   // the game's objects, from index 0

    void Run(const FlexScript& script)
    {
        CGameWriter w;
        Vantor_AddInit(w, script.Text());
        Vantor_AddOneRoom(w, objects);
        result = run({"-game", saveGame(w), "-headless"});
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos && line.find(' ') > eq) printed[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }

    // Every expected line printed as given.
    void Expect(const std::vector<std::pair<std::string, std::string>>& rows)
    {
        for (const auto& [label, value] : rows) {
            const auto found = printed.find(label);
            if (found == printed.end()) ADD_FAILURE() << label << " not printed";
            else EXPECT_EQ(found->second, value) << label;
        }
    }
};
