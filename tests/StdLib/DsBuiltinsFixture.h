// Fixture of the data-structure built-in tests: the core built-ins and the
// data-structure built-ins registered, calls by name through the table, every
// structure destroyed afterwards.
#pragma once
#include "BuiltinFixture.h"
#include "Files/StdLib/Compare.h"
#include "Files/StdLib/DataStructures.h"
#include "Files/StdLib/DsBuiltins.h"

class DsBuiltinTest : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
        DsSetPrecision(1e-8);
        ResetPools();
        m_dsFirst = g_FunctionCount;
        DS_InitFunctions();
    }
    void TearDown() override
    {
        for (RValue& v : m_held) Drop(&v);
        m_held.clear();
        DS_FreeAll();
        BuiltinTest::TearDown();
    }

    // Every structure destroyed and every pool as if no id had been handed out.
    static void ResetPools()
    {
        DS_FreeAll();
        g_Ds.lists.count = g_Ds.maps.count = g_Ds.grids.count = 0;
        g_Ds.queues.count = g_Ds.stacks.count = g_Ds.priorities.count = 0;
    }

    static RValue Ref(int tag, int id) { return RValue_Ref(tag, id); }
    static int Id(const RValue& ref)
    {
        EXPECT_EQ(VALUE_REF, ref.Kind());
        return RValue_RefIndex(&ref);
    }
    // The readable text of a result: numbers as %g, strings quoted, bools,
    // undefined, references as family:id, arrays as [..].
    static std::string Fmt(const RValue& v)
    {
        char buf[64];
        switch (v.Kind()) {
        case VALUE_NUMBER: std::snprintf(buf, sizeof buf, "%g", v.real); return buf;
        case VALUE_BOOL: return v.real != 0 ? "true" : "false";
        case VALUE_STRING: return std::string("\"") + (RValue_StringText(&v) ? RValue_StringText(&v) : "") + "\"";
        case VALUE_UNDEFINED: return "undefined";
        case VALUE_INT32: std::snprintf(buf, sizeof buf, "i%d", v.i32); return buf;
        case VALUE_INT64: std::snprintf(buf, sizeof buf, "l%lld", (long long)v.i64); return buf;
        case VALUE_REF:
            std::snprintf(buf, sizeof buf, "%s:%d", RefType_GetName(RValue_RefTag(&v)), RValue_RefIndex(&v));
            return buf;
        case VALUE_ARRAY: {
            std::string s = "[";
            for (int i = 0; v.arr && i < v.arr->length; ++i) s += (i ? "," : "") + Fmt(v.arr->elements[i]);
            return s + "]";
        }
        default: return RValue_KindName(&v);
        }
    }
    std::string CallStr(const char* name, std::initializer_list<RValue> args) { return Fmt(Call(name, args)); }

    int m_dsFirst = 0;
};
