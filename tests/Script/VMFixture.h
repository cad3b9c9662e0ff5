// Shared set-up of the interpreter tests: on top of the value-layer fixture
// the interpreter's built-ins and the global instance are set up, programs are
// assembled from text and loaded as scripts, and everything is released
// afterwards.
#pragma once
#include "Files/Script/Args.h"
#include "Files/Script/Code.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Error.h"
#include "Files/Script/Exception.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Method.h"
#include "Files/Script/Object.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/Value.h"
#include "Files/Script/VarNames.h"
#include "Platform/MemoryManager.h"
#include "tests/support/Assembler.h"
#include "tests/support/ValueText.h"
#include "tests/Script/ValueFixture.h"
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// Programs loaded through Load, Run or RunEntry stay alive until TearDown, so pointers to them
// hold for the whole test.
class VMTest : public ValueTest {
protected:
    void SetUp() override
    {
        // The value layer comes first, because the built-ins and the global instance are made on
        // top of it.
        ValueTest::SetUp();
        Interpreter_InitFunctions();
        g_GlobalInstance = CScriptObject::Alloc(64, VALUE_UNSET, OBJKIND_STRUCT);
        g_GlobalInstance->m_className = "global";
    }
    void TearDown() override
    {
        // Takes things down in reverse: the scripts before the programs they came from, and the
        // value layer last.
        Script_Clear();
        programs.clear();
        Code_SetStrings(nullptr, nullptr, 0);
        Interpreter_Shutdown();
        // Only the pointer is cleared; the object itself goes with the engine shutdown in the base
        // class.
        g_GlobalInstance = nullptr;
        ValueTest::TearDown();
    }

    // Returns null after recording a test failure when the text does not assemble. The program
    // belongs to the fixture, so callers must not delete it.
    LoadedProgram* Load(const std::string& text)
    {
        AssembledModule m = Assembler_Assemble(text);
        EXPECT_TRUE(m.ok) << m.error;
        if (!m.ok) return nullptr;
        programs.push_back(Assembler_Load(m));
        return programs.back().get();
    }

    // Text of a value: "kind:text", e.g. "number:3", "string:abc", "bool:true".
    static std::string Describe(const RValue& v)
    {
        // Large enough for the shortest round-trip text of any double, which is at most 24
        // characters.
        char buf[64];
        std::string kind = RValue_KindName(&v);
        // The mask strips the high bits, so a kind word with extra bits is described like the
        // plain kind.
        switch (v.kind & VALUE_KIND_MASK) {
        case VALUE_NUMBER: {
            // NaN and infinity are written by hand, because to_chars would give nan and inf.
            if (std::isnan(v.real)) return kind + ":NaN";
            if (std::isinf(v.real)) return kind + (v.real > 0 ? ":Infinity" : ":-Infinity");
            auto r = std::to_chars(buf, buf + sizeof buf, v.real);
            return kind + ":" + std::string(buf, r.ptr);
        }
        case VALUE_BOOL: return kind + (v.real != 0 ? ":true" : ":false");
        case VALUE_INT32: return kind + ":" + std::to_string(v.i32);
        case VALUE_INT64: return kind + ":" + std::to_string(v.i64);
        // A string record may carry a null text, which is shown as nothing after the colon.
        case VALUE_STRING: return kind + ":" + (RValue_StringText(&v) ? RValue_StringText(&v) : "");
        case VALUE_UNDEFINED: return "undefined:undefined";
        default: return kind + ":" + ValueText_Of(v);
        }
    }

    // Runs code entry `entry` of the last loaded program with args on self;
    // returns the described result or "error: <message>".
    std::string Run(const std::string& text, const std::string& entry = "main", std::vector<RValue> args = {},
                    CScriptObject* self = nullptr)
    {
        LoadedProgram* p = Load(text);
        if (!p) return "assembly failed";
        return RunEntry(p, entry, args, self);
    }

    // Takes over the references in args and frees them after the call, even when the script
    // throws, so a caller must not free a string it passed.
    std::string RunEntry(LoadedProgram* p, const std::string& entry, std::vector<RValue> args = {},
                         CScriptObject* self = nullptr)
    {
        CCodeEntry* code = p->Find(entry);
        if (!code) return "no entry";
        // Starts as undefined so that there is a valid value to free when the script throws before
        // returning one.
        RValue result = RValue_Undefined();
        std::string out;
        try {
            // The same object serves as both instance arguments of the call; by default it is
            // null.
            auto* inst = reinterpret_cast<CInstance*>(self);
            VM_Execute(code, inst, inst, &result, nullptr, (int)args.size(), args.data());
            out = Describe(result);
        } catch (const QVKVLException& e) {
            out = std::string("error: ") + (e.Message() ? e.Message() : "<no message>");
        }
        ValueFree(&result);
        for (auto& a : args) ValueFree(&a);
        return out;
    }

    // Holding the programs by pointer keeps their addresses stable while the vector grows.
    std::vector<std::unique_ptr<LoadedProgram>> programs;
};
