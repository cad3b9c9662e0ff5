// The managed-object table as data-structure proxies and every other
// collected object use it: slot order, growth, reuse, and the thread warning.
#include "StdLibTestUtil.h"
#include "Files/Script/GC.h"
#include <thread>

namespace managed_objects_test {
namespace {

struct ManagedObjects : ScriptErrors {};

// Needs the table as the process starts: checked in a freshly started copy
// of the test program.
TEST_F(ManagedObjects, StartUpOrderAndGrowth)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = g_GCObjects.live == 0;
            static int dummy[200];
            for (int i = 0; i < 128 && ok; ++i) ok = GCObjects_Register(reinterpret_cast<CScriptObject*>(&dummy[i])) == i;
            ok = ok && g_GCObjects.capacity == 128;
            ok = ok && GCObjects_Register(reinterpret_cast<CScriptObject*>(&dummy[128])) == 128;
            ok = ok && g_GCObjects.capacity == 193;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ManagedObjects, FreedSlotIsHandedOutNext)
{
    int objects[3];
    int a = GCObjects_Register(reinterpret_cast<CScriptObject*>(&objects[0]));
    int b = GCObjects_Register(reinterpret_cast<CScriptObject*>(&objects[1]));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    GCObjects_FreeSlot(a);
    EXPECT_EQ(0u, (g_GCObjects.bitmap[a >> 5] >> (a & 31)) & 1u);
    EXPECT_EQ(a, GCObjects_Register(reinterpret_cast<CScriptObject*>(&objects[2])));
    GCObjects_FreeSlot(a);
    GCObjects_FreeSlot(b);
}

TEST_F(ManagedObjects, ProxyOfAStructureIsRegisteredAndLetGo)
{
    CDsList l;
    Val s;
    s.v.kind = VALUE_OBJECT;
    s.v.flags = 0;
    s.v.obj = CScriptObject::Alloc();
    l.Add(&s);
    ASSERT_NE(nullptr, l.proxy);
    EXPECT_EQ(OBJKIND_NATIVE, l.proxy->m_kind);
    EXPECT_EQ(l.proxy, g_GCObjects.objects[l.proxy->m_tableIndex]);
    Val n = Num(1);
    CDsList numbers;
    numbers.Add(&n);
    EXPECT_EQ(nullptr, numbers.proxy);   // numbers and strings need none
    l.Clear();
    EXPECT_EQ(nullptr, l.proxy);
}

TEST_F(ManagedObjects, RegistrationOffTheMainThreadWarns)
{
    testing::internal::CaptureStdout();
    CDsMap* m = nullptr;
    // Debug builds assert on this fault; here the warning and the locked
    // registration are what is checked.
    const bool asserting = g_ScriptState.gcAssertMainThread;
    g_ScriptState.gcAssertMainThread = false;
    std::thread([&] {
        m = new CDsMap();
        Val k = Text("k");
        Val s;
        s.v.kind = VALUE_OBJECT;
        s.v.flags = 0;
        s.v.obj = nullptr;
        RValue arr;
        arr.flags = 0;
        RValue_InitArray(&arr);   // an array made on a worker thread
        m->Add(&k, &arr);
        ValueRelease(&arr);
    }).join();
    g_ScriptState.gcAssertMainThread = asserting;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n"
                                          "You are allocating a struct/array on a thread"))
        << out;
    delete m;
}

} // namespace
} // namespace managed_objects_test
