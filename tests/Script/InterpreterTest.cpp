// The interpreter: tables of small assembled programs with their results or
// error texts.
#include "tests/Script/VMFixture.h"

namespace {

const char* kFib = R"(
.code main
    push.i.e   20
    conv.i.v
    call.i     fib(1)
    ret.v
.code fib args=1
    push.v     arg.$argument0$
    push.i.e   2
    set.i.v    LT
    bf         recurse
    push.v     arg.$argument0$
    ret.v
recurse:
    push.v     arg.$argument0$
    push.i.e   1
    sub.i.v
    call.i     fib(1)
    push.v     arg.$argument0$
    push.i.e   2
    sub.i.v
    call.i     fib(1)
    add.v.v
    ret.v
)";

TEST_F(VMTest, RecursiveFibonacci)
{
    EXPECT_EQ(Run(kFib), "number:6765");
}

} // namespace
