// Calls a registered built-in by name as the interpreter does: the handler
// runs with g_CurrentFunction set, and a raised error ends it.
#pragma once
#include "Files/Script/Exception.h"
#include "Files/Script/Script.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// The handler's result goes to *result; returns the message of the error it
// raised ("" when none). The arguments stay the caller's.
inline std::string Builtin_Invoke(const char* name, std::vector<RValue>& args, RValue* result)
{
    *result = RValue_Undefined();
    int index = -1;
    EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
    if (index < 0) return "";
    std::string error;
    g_CurrentFunction = &g_Functions[index];
    try {
        g_Functions[index].handler(*result, nullptr, nullptr, int(args.size()), args.data());
    } catch (const QVKVLException& e) {
        error = e.Message() ? e.Message() : "";
    }
    g_CurrentFunction = nullptr;
    return error;
}
