// Script text for a game's code, one built-in call per line, for games
// whose initialiser (or an event) is a list of built-in calls.
#pragma once
#include "tests/support/KvlText.h"

#include <functional>
#include <string>
#include <vector>

// Arguments: a number, 'text' (a string, its quotes escaped for the
// assembler), $name (a global variable), or =undefined.
class Script {
public:
    // name(args) stored in global $var$.
    Script& Set(const std::string& var, const std::string& fn, const std::vector<std::string>& args)
    {
        call(fn, args);
        text_ += "    pop.v.v global.$" + var + "$\n";
        return *this;
    }
    // name(args), its result dropped.
    Script& Do(const std::string& fn, const std::vector<std::string>& args)
    {
        call(fn, args);
        text_ += "    popz.v\n";
        return *this;
    }
    // Prints "label=<result of name(args)>" on a line of its own.
    Script& Print(const std::string& label, const std::string& fn, const std::vector<std::string>& args)
    {
        call(fn, args);
        text_ += "    push.s \"" + label + "={0}\"\n    conv.s.v\n    call.i show_debug_message(2)\n    popz.v\n";
        return *this;
    }
    // Prints "label=<member of the struct in $var>".
    Script& Member(const std::string& label, const std::string& var, const std::string& member)
    {
        return Print(label, "variable_struct_get", {var, "'" + member + "'"});
    }
    // The calls of another script (one without try blocks) after these.
    Script& Append(const Script& other)
    {
        text_ += other.text_;
        return *this;
    }
    // The calls of body inside a script try block. An error one of them
    // raises leaves the block; with a label, "label=<the error's message>" is
    // printed on a line of its own. The script goes on after the block
    // either way.
    Script& Try(const std::function<void(Script&)>& body, const std::string& label = "")
    {
        const std::string n = std::to_string(blocks_++);
        text_ += "    push.i.e -1\n    conv.i.v\n    push.i @caught" + n + "\n    conv.i.v\n    call.i @@try_hook@@(2)\n    popz.v\n";
        body(*this);
        text_ += "    call.i @@try_unhook@@(0)\n    popz.v\n    b done" + n + "\n";
        text_ += "caught" + n + ":\n    pop.v.v global.$caught$\n    call.i @@try_unhook@@(0)\n    popz.v\n";
        text_ += "    call.i @@finish_catch@@(0)\n    popz.v\n";
        if (!label.empty()) Member(label, "$caught", "message");
        text_ += "done" + n + ":\n";
        return *this;
    }
    // Assembly lines as they are.
    Script& Raw(const std::string& text)
    {
        text_ += text;
        return *this;
    }
    // Another code entry (a script the calls can name), after the initialiser.
    Script& Entry(const std::string& text)
    {
        entries_ += text;
        return *this;
    }
    // The calls as the global initialiser; the game ends once they have run.
    std::string Text() const
    {
        return ".code kvl_Script_init\n" + text_ + KvlText_GameEnd(0) + KvlText_Op("exit.i") + entries_;
    }
    // The calls as an event's code entry, which ends the game unless asked
    // not to.
    std::string EventText(const std::string& entry, bool endsGame = true) const
    {
        return ".code " + entry + "\n" + text_ + (endsGame ? KvlText_GameEnd(0) : "") + KvlText_Op("exit.i");
    }

private:
    void call(const std::string& fn, const std::vector<std::string>& args)
    {
        for (auto a = args.rbegin(); a != args.rend(); ++a) {
            if (*a == "=undefined") text_ += "    push.v builtin.$undefined$\n";
            else if ((*a)[0] == '$') text_ += "    push.v global.$" + a->substr(1) + "$\n";
            else if ((*a)[0] == '\'') text_ += "    push.s \"" + a->substr(1, a->size() - 2) + "\"\n    conv.s.v\n";
            else text_ += "    push.d " + *a + "\n    conv.d.v\n";
        }
        text_ += "    call.i " + fn + "(" + std::to_string(args.size()) + ")\n";
    }
    std::string text_;
    std::string entries_;
    int blocks_ = 0;
};
