// The asynchronous request list through a table of hooks that records what
// the pass does: ids, which event numbers are performed, when maps go, the
// order of posts made inside an event and from another thread, progress
// events of downloading requests.
#include "Files/Host/Async.h"
#include "Files/Host/Log.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace async_test {
namespace {

struct Record {
    std::vector<std::pair<int, int>> performed;   // (event, map)
    std::vector<int> destroyed;
    std::set<int> live;
    int nextMap = 100;
    std::vector<std::string> lines;
    std::function<void(int, int)> onPerform;
    // Deferred calls: the callables are ints standing for values here.
    std::vector<int> called;
    int holding = 0;
    std::function<void(int)> onCall;
};
Record* g_record = nullptr;

void Perform(int n, int map)
{
    g_record->performed.push_back({n, map});
    if (g_record->onPerform) g_record->onPerform(n, map);
}
int MapCreate()
{
    g_record->live.insert(g_record->nextMap);
    return g_record->nextMap++;
}
int ProgressMap(int id, const char*, int contentLength, int sizeDownloaded)
{
    (void)id;
    (void)contentLength;
    (void)sizeDownloaded;
    return MapCreate();
}
bool MapDestroy(int id)
{
    g_record->destroyed.push_back(id);
    return g_record->live.erase(id) == 1;
}
void Capture(const char* line) { g_record->lines.push_back(line); }
void* Hold(const RValue* callable)
{
    ++g_record->holding;
    return const_cast<void*>(static_cast<const void*>(callable));
}
void CallHeld(void* held)
{
    --g_record->holding;
    const int label = *static_cast<const int*>(held);
    g_record->called.push_back(label);
    // Events that the call performs show where it ran in the pass.
    g_record->performed.push_back({-label, -1});
    if (g_record->onCall) g_record->onCall(label);
}
const RValue* Callable(const int& label) { return reinterpret_cast<const RValue*>(&label); }

const AsyncHooks kHooks{.perform = Perform,
                        .mapCreate = MapCreate,
                        .progressMap = ProgressMap,
                        .mapDestroy = MapDestroy,
                        .bufferFree = nullptr,
                        .holdCallable = Hold,
                        .callHeld = CallHeld};

class AsyncTest : public ::testing::Test {
protected:
    Record record;
    void SetUp() override
    {
        g_record = &record;
        AsyncEvents_SetHooks(&kHooks);
        LogCapture_Set(Capture);
    }
    void TearDown() override
    {
        for (int i = 0; i < 4; ++i) AsyncEvents_Process();
        AsyncEvents_SetHooks(nullptr);
        LogCapture_Set(nullptr);
        g_record = nullptr;
    }
    // A posted event carrying a new map; the map's id.
    int Post(int event)
    {
        const int map = MapCreate();
        AsyncEvent_Post(map, event);
        return map;
    }
};

// Which numbers are performed; every map goes, performed or not.
TEST_F(AsyncTest, NumbersOutsideTheAsynchronousRangeAreDroppedWithTheirMaps)
{
    struct Row {
        int event;
        bool performed;
    };
    const std::vector<Row> rows = {{59, false}, {60, true}, {62, true}, {64, true}, {65, false}, {66, true}, {75, true},
                                   {76, false}, {77, false}, {79, false}, {80, true}, {81, false}};
    std::vector<int> maps;
    for (const Row& r : rows) maps.push_back(Post(r.event));
    AsyncEvents_Process();
    std::vector<std::pair<int, int>> want;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].performed) want.push_back({rows[i].event, maps[i]});
    EXPECT_EQ(record.performed, want);
    for (int m : maps) EXPECT_EQ(record.live.count(m), 0u) << m;
    EXPECT_TRUE(record.lines.empty());
}

// Ids come from one counter for every kind of request; each request gets a
// header map of its own, gone with it.
TEST_F(AsyncTest, IdsAreConsecutiveAcrossKindsAndHeaderMapsGoWithTheirRequests)
{
    AsyncRequest* posted = AsyncEvent_Post(-1, 70);
    const int32_t first = posted->id;
    AsyncRequest* own = new AsyncRequest;
    const int ownId = AsyncRequest_Construct(own, "http://x/", 16, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(ownId, first + 1);
    EXPECT_EQ(AsyncEvent_Post(-1, 70)->id, first + 2);
    EXPECT_EQ(own->bufferSize.load(), 16);
    ASSERT_NE(own->responseBuffer, nullptr);
    EXPECT_EQ(own->responseBuffer[15], 0xFF);
    EXPECT_EQ(own->httpStatus.load(), 200);
    EXPECT_EQ(own->contentLength.load(), -1);
    const int headers = own->headerMapId;
    EXPECT_EQ(record.live.count(headers), 1u);
    own->state.store(ASYNC_STATE_FINISHED);
    AsyncEvents_Process();
    EXPECT_EQ(record.live.count(headers), 0u);
}

// A script that destroyed async_load in its event: one line, no failure.
TEST_F(AsyncTest, AMapDestroyedByTheEventIsReportedOnce)
{
    record.onPerform = [](int, int map) { MapDestroy(map); };
    const int map = Post(62);
    AsyncEvents_Process();
    AsyncEvents_Process();
    int lines = 0;
    for (const std::string& l : record.lines)
        lines += l == "DestroyDsMap Attempting to destroy map that has already been destroyed " + std::to_string(map) + "\n";
    EXPECT_EQ(lines, 1);
}

// Posted by an event on the main thread: the same pass; posted from another
// thread while the pass runs: a later pass.
TEST_F(AsyncTest, PostsFromAnEventRunInTheSamePassPostsFromAThreadInALaterOne)
{
    std::thread poster;
    record.onPerform = [&](int n, int) {
        if (n == 60) {
            AsyncEvent_Post(MapCreate(), 61);
            poster = std::thread([] { AsyncEvent_Post(-1, 63); });
            // Give the thread time to reach the lock the pass holds.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    Post(60);
    AsyncEvents_Process();
    poster.join();
    std::vector<int> first;
    for (auto& p : record.performed) first.push_back(p.first);
    EXPECT_EQ(first, (std::vector<int>{60, 61}));
    AsyncEvents_Process();
    first.clear();
    for (auto& p : record.performed) first.push_back(p.first);
    EXPECT_EQ(first, (std::vector<int>{60, 61, 63}));
}

// A request in state 3 with a completion gets a progress event 62 on every
// pass, its map gone after it; finished, its own event.
TEST_F(AsyncTest, DownloadingRequestsReportProgressEveryPass)
{
    auto done = [](AsyncRequest*, void*, int* map) {
        *map = -1;
        return 62;
    };
    AsyncRequest* r = new AsyncRequest;
    AsyncRequest_Construct(r, "http://x/", 0, done, nullptr, nullptr, false);
    r->state.store(ASYNC_STATE_HEADERS);
    for (int i = 0; i < 3; ++i) AsyncEvents_Process();
    ASSERT_EQ(record.performed.size(), 3u);
    for (auto& p : record.performed) {
        EXPECT_EQ(p.first, 62);
        EXPECT_EQ(record.live.count(p.second), 0u);
    }
    r->state.store(ASYNC_STATE_FINISHED);
    AsyncEvents_Process();
    EXPECT_EQ(record.performed.size(), 4u);
    AsyncEvents_Process();
    EXPECT_EQ(record.performed.size(), 4u);
}

// Deferred calls run once each at the next pass, oldest first, before the
// requests' events; one queued by a deferred call waits for the pass after;
// one that throws is let go and leaves the rest for the next pass.
TEST_F(AsyncTest, DeferredCallsRunOnceInOrderBeforeThePassesEvents)
{
    static const int one = 1, two = 2, three = 3, four = 4;
    Post(70);
    DeferredCall_Add(Callable(one));
    DeferredCall_Add(Callable(two));
    EXPECT_TRUE(record.called.empty());
    record.onCall = [](int label) {
        if (label == 2) DeferredCall_Add(Callable(three));
    };
    AsyncEvents_Process();
    EXPECT_EQ(record.performed, (std::vector<std::pair<int, int>>{{-1, -1}, {-2, -1}, {70, 100}}));
    EXPECT_EQ(record.called, (std::vector<int>{1, 2}));
    AsyncEvents_Process();
    EXPECT_EQ(record.called, (std::vector<int>{1, 2, 3}));
    AsyncEvents_Process();
    EXPECT_EQ(record.called, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(record.holding, 0);

    record.onCall = [](int label) {
        if (label == 1) throw 1;
    };
    DeferredCall_Add(Callable(one));
    DeferredCall_Add(Callable(four));
    EXPECT_THROW(AsyncEvents_Process(), int);
    EXPECT_EQ(record.holding, 1);
    AsyncEvents_Process();
    EXPECT_EQ(record.called, (std::vector<int>{1, 2, 3, 1, 4}));
    EXPECT_EQ(record.holding, 0);
}

} // namespace
} // namespace async_test
