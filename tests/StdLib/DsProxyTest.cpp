// Collector proxies: which stores make one, and what marking one visits.
#include "StdLibTestUtil.h"
#include "Files/Script/GC.h"
#include <set>

namespace ds_proxy_test {
namespace {

struct DsProxyFixture : ScriptErrors {
    static Val Struct()
    {
        Val s;
        s.v.kind = VALUE_OBJECT;
        s.v.flags = 0;
        s.v.obj = CScriptObject::Alloc();
        return s;
    }
    static Val Array()
    {
        Val a;
        RValue_InitArray(&a.v);
        return a;
    }
    // Marks the proxy in a fresh collection; which of the candidates it
    // queued on the collector's grey stack. The collector's state is reset
    // after, so that the next marking starts with nothing queued.
    static std::set<CScriptObject*> MarkProxy(CScriptObject* proxy, std::initializer_list<CScriptObject*> candidates)
    {
        ++g_GC.epoch;
        uint32_t bitmap[64] = {};
        EXPECT_TRUE(proxy->Mark(bitmap, 64 * 32));
        EXPECT_FALSE(proxy->Mark(bitmap, 64 * 32));   // only once per collection
        std::set<CScriptObject*> queued;
        for (CScriptObject* o : candidates)
            if (o->m_flags & OBJFLAG_GREY) queued.insert(o);
        GC_ShutdownState();
        return queued;
    }
};

TEST_F(DsProxyFixture, EveryKindMarksWhatItHolds)
{
    Val s = Struct(), a = Array(), n = Num(1), t = Text("t");
    CScriptObject* so = s.v.obj;
    CScriptObject* ah = a.v.arr->holder;
    using Set = std::set<CScriptObject*>;

    CDsList l;
    l.Add(&n);
    l.Add(&t);
    EXPECT_EQ(nullptr, l.proxy);
    l.Add(&s);
    l.Add(&a);
    ASSERT_NE(nullptr, l.proxy);
    EXPECT_EQ((Set{ so, ah }), MarkProxy(l.proxy, {so, ah}));

    CDsMap m;
    m.Add(&s, &n);   // a struct key
    m.Add(&t, &a);   // an array value
    ASSERT_NE(nullptr, m.proxy);
    EXPECT_EQ((Set{ so, ah }), MarkProxy(m.proxy, {so, ah}));

    CDsStack st;
    st.Push(&a);
    ASSERT_NE(nullptr, st.proxy);
    EXPECT_EQ((Set{ ah }), MarkProxy(st.proxy, {so, ah}));

    CDsQueue q;
    q.Enqueue(&s);
    q.Enqueue(&a);
    Val out;
    q.DequeueInto(&out);   // the dequeued struct is no longer the queue's
    ASSERT_NE(nullptr, q.proxy);
    EXPECT_EQ((Set{ ah }), MarkProxy(q.proxy, {so, ah}));

    CDsGrid g;
    g.SetSize(2, 2);
    g.SetCell(1, 1, &s);
    ASSERT_NE(nullptr, g.proxy);
    EXPECT_EQ((Set{ so }), MarkProxy(g.proxy, {so, ah}));

    CDsPriority p;
    p.Add(&n, &a);   // an array priority
    ASSERT_NE(nullptr, p.proxy);
    EXPECT_EQ((Set{ ah }), MarkProxy(p.proxy, {so, ah}));
}

TEST_F(DsProxyFixture, CopiesTakeAProxyAndClearsLetGo)
{
    Val s = Struct();
    CDsList src, dst;
    src.Add(&s);
    dst.Copy(&src);
    EXPECT_NE(nullptr, dst.proxy);
    CScriptObject* old = dst.proxy;
    dst.Clear();
    EXPECT_EQ(nullptr, dst.proxy);
    EXPECT_EQ(std::set<CScriptObject*>{}, MarkProxy(old, {s.v.obj}));   // let go of: marks nothing more

    CDsMap ms, md;
    ms.Add(&s, &s);
    md.Copy(ms);
    EXPECT_NE(nullptr, md.proxy);
    CDsGrid gs, gd;
    gs.SetSize(1, 1);
    gs.SetCell(0, 0, &s);
    gd.Copy(&gs);
    EXPECT_NE(nullptr, gd.proxy);
    CDsGrid region;
    region.SetSize(1, 1);
    region.ApplyGridRegion(DSGRID_SET, &gs, 0, 0, 0, 0, 0, 0);
    EXPECT_NE(nullptr, region.proxy);
    CDsStack ss, sd;
    ss.Push(&s);
    sd.Copy(&ss);
    EXPECT_NE(nullptr, sd.proxy);
    CDsQueue qs, qd;
    qs.Enqueue(&s);
    qd.Copy(&qs);
    EXPECT_NE(nullptr, qd.proxy);
    CDsPriority ps, pd;
    ps.Add(&s, &s);
    pd.Copy(&ps);
    EXPECT_NE(nullptr, pd.proxy);
    pd.Clear();
    EXPECT_EQ(nullptr, pd.proxy);
}

} // namespace
} // namespace ds_proxy_test
