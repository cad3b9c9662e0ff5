// A small game used by several tests: one script whose code reads and writes
// user and built-in variables, calls a built-in and takes a reference to a
// second script.
#pragma once
#include "tests/support/GameWriter.h"

// Word indices of the operands the tests inspect.
enum SampleWord : uint32_t {
    kPushA = 1, kPopB = 3, kCall = 5, kPushAAgain = 7, kPushX = 9, kPushRef = 12, kSampleWords = 14
};
constexpr uint32_t kVarFlags = 0xA0000000u;   // no index, instance code in the immediate

inline CGameWriter SampleGame(int version)
{
    using W = CGameWriter;
    CGameWriter w(version);
    GameWriterCode main;
    main.name = "kvl_Script_main";
    main.locals = 1;
    main.words = {
        0xC0000000u | (5u << 16) | 0xFFFFu, kVarFlags,          // push.v self.a
        0x45000000u | (5u << 20) | (5u << 16) | 0xFFFFu, kVarFlags,  // pop.v.v self.b
        0xD9000000u | (2u << 16) | 1u, 0,                       // call.i show_debug_message(1)
        0xC0000000u | (5u << 16) | 0xFFFFu, kVarFlags,          // push.v self.a
        0xC0000000u | (5u << 16) | 0xFFFFu, kVarFlags,          // push.v self.x
        0x9E000000u | (5u << 16),                               // popz.v
        0xFF000000u | (2u << 16) | 0xFFF5u, 0,                  // pushref helper
        W::Op(29, 2) | 0x80000000u,                             // exit.i
    };
    main.variables = {{kPushA - 1, "a"}, {kPopB - 1, "b"}, {kPushAAgain - 1, "a"}, {kPushX - 1, "x"}};
    main.functions = {{kCall - 1, "show_debug_message"}, {kPushRef - 1, "kvl_Script_helper"}};
    int mainCode = w.AddCode(main);
    GameWriterCode helper;
    helper.name = "kvl_Script_helper";
    helper.words = {W::Op(29, 2) | 0x80000000u};
    int helperCode = w.AddCode(helper);
    w.AddScript("kvl_Script_main", mainCode);
    w.AddScript("kvl_Script_helper", helperCode);
    // No rooms, so an empty room order: an order naming a room the file
    // does not hold is a damaged file.
    w.header.roomOrder = {};
    return w;
}
