// HTTP GET against python3's http.server: a body with status 200, a 404
// answer with its HTML body, an empty file, and a port nobody listens on.
// Each completion runs once, on the main thread, inside the asynchronous
// pass; its cleanup follows; a failure logs "HttpError:" only while error
// logging is on.
#include "Files/Host/Async.h"
#include "Files/Network/Network.h"
#include "tests/support/HttpServerPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace http_test {
namespace {

std::vector<std::string> g_lines;
const std::thread::id g_mainThread = std::this_thread::get_id();
void CaptureLine(const char* line) { g_lines.push_back(line); }

struct Seen {
    int calls = 0, cleanups = 0;
    bool onMainThread = false;
    std::string url;
    int32_t status = -99;
    std::string body;
    int64_t size = -99;
};

int Done(AsyncRequest* request, void* user, int* mapId)
{
    const HttpResponse r = Http_ResponseOf(request);
    Seen& s = *static_cast<Seen*>(user);
    ++s.calls;
    s.onMainThread = std::this_thread::get_id() == g_mainThread;
    s.url = r.url;
    s.status = r.status;
    s.size = r.size;
    s.body.assign(reinterpret_cast<const char*>(r.data ? r.data : reinterpret_cast<const uint8_t*>("")), size_t(r.size > 0 ? r.size : 0));
    *mapId = -1;
    return -1;
}
void Cleanup(AsyncRequest* request) { ++static_cast<Seen*>(request->userData)->cleanups; }

class HttpTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = TestFolder_Make("http");
        ASSERT_FALSE(dir.empty());
        std::ofstream(dir + "/hello.bin", std::ios::binary) << std::string("hello\0world", 11);
        std::ofstream(dir + "/empty.bin", std::ios::binary);
        g_lines.clear();
        LogCapture_Set(CaptureLine);
    }
    void TearDown() override
    {
        Network_Module().shutdown();
        LogCapture_Set(nullptr);
        (void)std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Runs the asynchronous pass until every download has been completed.
    static void Pump(const std::vector<Seen>& seen)
    {
        for (int i = 0; i < 3000; ++i) {
            AsyncEvents_Process();
            bool all = true;
            for (const Seen& s : seen) all = all && s.cleanups > 0;
            if (all) return;
            usleep(10 * 1000);
        }
    }
};

TEST_F(HttpTest, AnswersBodiesAndFailuresReachTheCompletionOnTheMainThread)
{
    HttpServerPeer server(dir);
    ASSERT_GT(server.Port(), 0);
    struct Row {
        std::string url;
        int32_t status;
        std::string body;     // "<html" : an HTML error page
        bool logged;          // "HttpError:" with logging on
    };
    const std::vector<Row> rows = {
        {server.Url("hello.bin"), 200, std::string("hello\0world", 11), false},
        {server.Url("missing.png"), 404, "<html", false},
        {server.Url("empty.bin"), 200, "", false},
        // Nobody listens on port 1: no answer (the status stays 200), no body.
        {"http://127.0.0.1:1/x.png", 200, "", true},
    };
    for (const bool logging : {true, false}) {
        SCOPED_TRACE(logging ? "error logging on" : "error logging off");
        g_lines.clear();
        Http_SetErrorLogging(logging);
        std::vector<Seen> seen(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_GE(Http_Get(rows[i].url.c_str(), Done, Cleanup, &seen[i]), 0);
        // Nothing completes outside the pass.
        for (const Seen& s : seen) EXPECT_EQ(s.calls, 0);
        Pump(seen);
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].url);
            EXPECT_EQ(seen[i].calls, 1);
            EXPECT_TRUE(seen[i].onMainThread);
            EXPECT_EQ(seen[i].cleanups, 1);
            EXPECT_EQ(seen[i].url, rows[i].url);
            EXPECT_EQ(seen[i].status, rows[i].status);
            if (rows[i].body == "<html") {
                EXPECT_NE(seen[i].body.find("404"), std::string::npos) << seen[i].body;
            } else {
                EXPECT_EQ(seen[i].body, rows[i].body);
            }
            EXPECT_EQ(seen[i].size, int64_t(seen[i].body.size()));
        }
        int errors = 0;
        for (const std::string& l : g_lines) errors += l.rfind("HttpError:InternetConnect: ", 0) == 0 && l.back() == '\n';
        EXPECT_EQ(errors, logging ? 1 : 0) << ::testing::PrintToString(g_lines);
    }
}

// Nine at once: eight threads run, the ninth waits for a free slot and is
// started by the pass when one ends; every one completes with its body.
TEST_F(HttpTest, NineAtOnceAllCompleteThroughEightThreads)
{
    std::ofstream(dir + "/nine.bin", std::ios::binary) << std::string(1000, 'n');
    HttpServerPeer server(dir);
    ASSERT_GT(server.Port(), 0);
    std::vector<Seen> seen(9);
    for (Seen& s : seen) EXPECT_GE(Http_Get(server.Url("nine.bin").c_str(), Done, Cleanup, &s), 0);
    Pump(seen);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.calls, 1);
        EXPECT_EQ(s.status, 200);
        EXPECT_EQ(s.body, std::string(1000, 'n'));
    }
}

} // namespace
} // namespace http_test
