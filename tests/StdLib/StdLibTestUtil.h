// Small helpers shared by the standard-library tests: values of every kind,
// a readable rendering of structure contents, and an error catcher.
#pragma once
#include "Files/Script/Error.h"
#include "tests/Script/ValueFixture.h"
#include "Files/Script/Object.h"
#include "Files/Script/Value.h"
#include "Files/StdLib/DataStructures.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

// Owns one value and releases it.
struct Val {
    RValue v;
    Val() { v = RValue_Undefined(); }
    explicit Val(const RValue& r) { ValueInitCopy(&v, &r); }
    Val(const Val& o) { ValueInitCopy(&v, &o.v); }
    Val& operator=(const Val& o) { ValueCopy(&v, &o.v); return *this; }
    ~Val() { ValueRelease(&v); }
    RValue* operator&() { return &v; }
    const RValue* operator&() const { return &v; }
};

inline Val Num(double d) { return Val(RValue_Number(d)); }
inline Val Text(const char* s)
{
    Val r;
    RValue_SetString(&r.v, s);
    return r;
}
inline Val I32(int32_t i) { return Val(RValue_Int32(i)); }
inline Val I64(int64_t i) { return Val(RValue_Int64(i)); }
inline Val Bool(bool b) { return Val(RValue_Bool(b)); }
inline Val Ref(int32_t tag, int32_t index) { return Val(RValue_Ref(tag, index)); }
inline Val Undef() { return Val(); }
inline Val Marked(double id, uint32_t mark)
{
    Val r = Num(id);
    r.v.kind |= mark;
    return r;
}

// Text of a value: numbers as %g, strings quoted, other kinds by name.
inline std::string Show(const RValue* v)
{
    char buf[64];
    switch (v->kind & VALUE_KIND_MASK) {
    case VALUE_NUMBER: std::snprintf(buf, sizeof buf, "%g", v->real); return buf;
    case VALUE_STRING: return std::string("\"") + (RValue_StringText(v) ? RValue_StringText(v) : "") + "\"";
    case VALUE_INT32: std::snprintf(buf, sizeof buf, "i%d", v->i32); return buf;
    case VALUE_INT64: std::snprintf(buf, sizeof buf, "l%lld", (long long)v->i64); return buf;
    case VALUE_BOOL: return v->real != 0 ? "true" : "false";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_ARRAY: return "array";
    case VALUE_OBJECT: return "struct";
    default: std::snprintf(buf, sizeof buf, "kind%u", v->kind & VALUE_KIND_MASK); return buf;
    }
}
inline std::string ShowRange(const RValue* v, int from, int to)
{
    std::string s = "[";
    for (int i = from; i < to; ++i) {
        if (i > from) s += ",";
        s += Show(&v[i]);
    }
    return s + "]";
}

// The value layer's test set-up (errors are thrown as script exceptions, so
// tests see them and their text); every structure is destroyed afterwards.
struct ScriptErrors : ValueTest {
    void TearDown() override
    {
        DS_FreeAll();
        ValueTest::TearDown();
    }
};

// Runs f and returns the message of the script error it raised ("" when none).
template <typename F>
std::string ErrorOf(F f)
{
    try {
        f();
    } catch (const QVKVLException& e) {
        return e.Message() ? e.Message() : "<no message>";
    }
    return "";
}
