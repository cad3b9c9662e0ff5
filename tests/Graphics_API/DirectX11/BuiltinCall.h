// Calling the GPU state, matrix and light built-ins as the interpreter does,
// with the script engine up so that their runtime errors arrive as script
// exceptions; arguments are numbers or arrays of numbers.
#pragma once
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Exception.h"
#include "Files/Script/Script.h"
#include "tests/support/BuiltinInvoke.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

// A script argument: a number, or an array of numbers.
struct Arg {
    std::vector<double> numbers;
    bool array = false;
    Arg(double d) : numbers{d} {}
    static Arg Array(std::vector<double> v)
    {
        Arg a(0);
        a.numbers = std::move(v);
        a.array = true;
        return a;
    }
};

struct Outcome {
    std::vector<double> numbers;   // the result: one number, or an array's elements
    bool isArray = false;
    bool undefined = false;
    std::string error;             // the runtime error raised, if any
};

class BuiltinCallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Script_Module().init(RuntimeSettings{.headless = true});
        Variable_GetOrAddSlot("__test__");
        g_Errors.suppressed = false;
        Matrix_InitFunctions();
    }
    // The engine's own shutdown, as the end of a pass does: it also empties
    // the built-in table, so the next suite registers its built-ins anew.
    static void TearDownTestSuite() { Script_Module().shutdown(); }
    void SetUp() override
    {
        g_Errors.aborting = false;
        RenderStateManager::ResetDefaults();
        // The blend operations keep what was applied last; start them at add.
        RenderStateManager::SetRenderState(36, 0);
        RenderStateManager::SetRenderState(37, 0);
    }

    static RValue ArrayValue(const std::vector<double>& numbers)
    {
        RValue v = RValue_Undefined();
        RValue_InitArray(&v);
        for (size_t i = numbers.size(); i-- > 0;) {
            RValue n = RValue_Number(numbers[i]);
            RValue_ArraySet(&v, &n, nullptr, int(i));
        }
        return v;
    }
    static RValue Value(const Arg& a) { return a.array ? ArrayValue(a.numbers) : RValue_Number(a.numbers[0]); }
    // The numbers of an array value (NaN for elements that are no number).
    static std::vector<double> Numbers(const RValue& v)
    {
        std::vector<double> out;
        if (v.Kind() != VALUE_ARRAY || !v.arr) return out;
        for (int i = 0; i < v.arr->length; ++i)
            out.push_back(v.arr->elements[i].Kind() == VALUE_NUMBER ? v.arr->elements[i].real : std::nan(""));
        return out;
    }

    static Outcome Call(const char* name, const std::vector<Arg>& args = {})
    {
        std::vector<RValue> values;
        for (const Arg& a : args) values.push_back(Value(a));
        Outcome out = CallValues(name, values);
        FreeValues(values);
        return out;
    }
    // The values stay the caller's (an out array can be read afterwards).
    static Outcome CallValues(const char* name, std::vector<RValue>& values)
    {
        Outcome out;
        RValue result;
        out.error = Builtin_Invoke(name, values, &result);
        out.undefined = result.Kind() == VALUE_UNDEFINED;
        if (result.Kind() == VALUE_ARRAY) {
            out.isArray = true;
            out.numbers = Numbers(result);
        } else if (result.Kind() == VALUE_NUMBER) {
            out.numbers.push_back(result.real);
        }
        ValueFree(&result);
        return out;
    }
    static void FreeValues(std::vector<RValue>& values)
    {
        for (RValue& v : values) ValueFree(&v);
        values.clear();
    }
};
