// Fixture for the core built-in tests: the value layer set up as in the
// Script tests, the core built-ins registered in their order, and calls
// by name through the built-in table the way the interpreter makes them.
#pragma once
#include "tests/Script/ValueFixture.h"

#include "Files/StdLib/ArrayBuiltins.h"
#include "Files/StdLib/Maths.h"
#include "Files/StdLib/StdLib.h"
#include "Files/StdLib/StringBuiltins.h"

#include "Platform/MemoryManager.h"
#include "tests/support/ValueText.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

class BuiltinTest : public ValueTest {
protected:
    void SetUp() override
    {
        ValueTest::SetUp();
        g_ScriptState.errorOnWarning = false;
        Math_InitFunctions();
    }
    void TearDown() override
    {
        for (RValue& v : m_held) Drop(&v);
        m_held.clear();
        g_ScriptState.errorOnWarning = false;
        ValueTest::TearDown();
    }

    // Releases a value; pointer values are only borrowed here (a variable
    // reference's flags word may carry the owned bit), so they are dropped.
    static void Drop(RValue* v)
    {
        if (v->Kind() == VALUE_PTR) *v = RValue_Undefined();
        else ValueFree(v);
    }

    // Calls the built-in with copies of args; the result is held by the
    // fixture (released at tear-down) and returned.
    RValue Call(const char* name, std::initializer_list<RValue> args)
    {
        return CallV(name, std::vector<RValue>(args));
    }
    RValue CallV(const char* name, std::vector<RValue> args)
    {
        int index = -1;
        EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
        if (index < 0) return RValue_Undefined();
        // The interpreter passes its own copies and releases them after the call.
        std::vector<RValue> copies(args.size() + 1);
        for (size_t i = 0; i < args.size(); ++i) ValueInitCopy(&copies[i], &args[i]);
        copies.back() = RValue_Undefined();
        RValue result = RValue_Undefined();
        const BuiltinFunction* saved = g_CurrentFunction;
        g_CurrentFunction = &g_Functions[index];
        struct Restore {
            const BuiltinFunction* saved;
            std::vector<RValue>& copies;
            ~Restore()
            {
                g_CurrentFunction = saved;
                for (RValue& c : copies) Drop(&c);
            }
        } restore{saved, copies};
        try {
            g_Functions[index].handler(result, nullptr, nullptr, (int)args.size(), copies.data());
        } catch (...) {
            Drop(&result);
            throw;
        }
        m_held.push_back(result);
        return result;
    }
    // The message of the error a call raises ("" when it raises none).
    std::string Error(const char* name, std::initializer_list<RValue> args)
    {
        std::vector<RValue> v(args);
        return Thrown([&] { CallV(name, v); });
    }
    // The warning a call prints (warnings raised as errors for the test).
    std::string Warning(const char* name, std::initializer_list<RValue> args)
    {
        g_ScriptState.errorOnWarning = true;
        std::vector<RValue> v(args);
        std::string w = Thrown([&] { CallV(name, v); });
        g_ScriptState.errorOnWarning = false;
        return w;
    }

    // Values held by the fixture.
    RValue S(const char* text)
    {
        RValue v = Str(text);
        m_held.push_back(v);
        return v;
    }
    static RValue N(double d) { return RValue_Number(d); }
    static RValue B(bool b) { return RValue_Bool(b); }
    RValue A(std::initializer_list<RValue> elements)
    {
        RValue v;
        RValue_InitArray(&v);
        for (const RValue& e : elements) Array_Push(v.arr, &e);
        m_held.push_back(v);
        return v;
    }
    RValue A(const std::vector<double>& numbers)
    {
        RValue v;
        RValue_InitArray(&v);
        Array_Reserve(v.arr, (int)numbers.size());
        for (double d : numbers) {
            RValue e = RValue_Number(d);
            Array_Push(v.arr, &e);
        }
        m_held.push_back(v);
        return v;
    }

    static double Real(const RValue& v)
    {
        EXPECT_TRUE(v.Kind() == VALUE_NUMBER || v.Kind() == VALUE_BOOL) << RValue_KindName(&v);
        return v.real;
    }
    static std::string Text(const RValue& v)
    {
        EXPECT_EQ(v.Kind(), VALUE_STRING) << RValue_KindName(&v);
        const char* t = v.Kind() == VALUE_STRING ? RValue_StringText(&v) : nullptr;
        return t ? t : "";
    }
    // The elements of an array of numbers (NaN marks an element that is not a number).
    static std::vector<double> Numbers(const RValue& v)
    {
        std::vector<double> out;
        EXPECT_EQ(v.Kind(), VALUE_ARRAY);
        if (v.Kind() != VALUE_ARRAY || !v.arr) return out;
        for (int i = 0; i < v.arr->length; ++i)
            out.push_back(v.arr->elements[i].Kind() == VALUE_NUMBER ? v.arr->elements[i].real : NAN);
        return out;
    }
    // A readable text of a value (arrays as [a,b], strings quoted).
    static std::string Show(const RValue& v) { return ValueText_Of(v); }

    std::vector<RValue> m_held;
};
