// Test support: the expression records a debugger sends to be evaluated
// (watches, breakpoint conditions), made from the assembler's output.
#pragma once
#include "tests/support/Assembler.h"
#include "tests/support/BytePut.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// An expression record as the debugger sends it: the text, the bytecode,
// the places of variable slots {name, kind, offset}, of function indices
// and of undefined pushes, and the texts of the code.
struct WatchCode {
    std::string text;
    std::vector<uint8_t> code;
    struct Var {
        std::string name;
        uint32_t kind;
        uint32_t offset;
    };
    std::vector<Var> variables;
    std::vector<std::pair<std::string, uint32_t>> functions;
    std::vector<std::string> texts;
    std::vector<uint32_t> undefineds;

    // From the first code of an assembled module: its variable and
    // function references give the places (slot ids sit in the operand
    // word after the instruction).
    static WatchCode FromAssembly(const std::string& text, const AssembledModule& module, uint32_t kind = 1)
    {
        WatchCode w;
        w.text = text;
        const AssembledCode& c = module.codes.at(0);
        w.code = c.bytes;
        for (const AssembledRef& r : c.variableRefs) w.variables.push_back({r.name, kind, uint32_t(r.offset)});
        for (const AssembledRef& r : c.functionRefs) w.functions.push_back({r.name, uint32_t(r.offset + 4)});
        return w;
    }

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out;
        auto str = [&](const std::string& s) {
            Put32(out, uint32_t(s.size() + 1));
            out.insert(out.end(), s.begin(), s.end());
            out.push_back(0);
        };
        str(text);
        Put32(out, uint32_t(code.size()));
        out.insert(out.end(), code.begin(), code.end());
        // One group per name, in the order first met.
        std::vector<std::string> names;
        for (const Var& v : variables)
            if (std::find(names.begin(), names.end(), v.name) == names.end()) names.push_back(v.name);
        Put32(out, uint32_t(names.size()));
        for (const std::string& n : names) {
            str(n);
            uint32_t m = 0;
            for (const Var& v : variables) m += v.name == n;
            Put32(out, m);
            for (const Var& v : variables)
                if (v.name == n) {
                    Put32(out, v.kind);
                    Put32(out, v.offset);
                }
        }
        Put32(out, uint32_t(functions.size()));
        for (const auto& f : functions) {
            str(f.first);
            Put32(out, 1);
            Put32(out, f.second);
        }
        Put32(out, uint32_t(texts.size()));
        for (const std::string& t : texts) str(t);
        Put32(out, uint32_t(undefineds.size()));
        for (uint32_t u : undefineds) Put32(out, u);
        return out;
    }

    std::string Hex() const
    {
        static const char* digits = "0123456789abcdef";
        std::string s;
        for (uint8_t b : Bytes()) {
            s.push_back(digits[b >> 4]);
            s.push_back(digits[b & 15]);
        }
        return s;
    }
};
