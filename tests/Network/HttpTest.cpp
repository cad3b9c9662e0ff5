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
#include <sys/resource.h>
#include <sys/wait.h>
#include <cstdlib>
#include <fstream>
#include <functional>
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
    bool complete = false;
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
    s.complete = r.complete;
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

// The ninth request of each kind waits while eight threads are busy (none
// of them ends until the peer is released) and then starts with its own
// method and body: it does not reach the peer before a slot comes free.
TEST_F(HttpTest, TheNinthOfEachKindWaitsForASlotAndStartsAsItself)
{
    auto server = HttpServerPeer::Special(dir);
    ASSERT_GT(server->Port(), 0);
    const std::string echo = server->Url("echo");
    struct Row {
        const char* kind;
        std::function<int(Seen*)> start;
        std::string body;
    };
    const std::vector<Row> rows = {
        {"GET", [&](Seen* s) { return Http_Get(echo.c_str(), Done, Cleanup, s); }, "GET 0 "},
        {"POST", [&](Seen* s) { return Http_PostString(echo.c_str(), "a=1&b=2", Done, Cleanup, s); }, "POST 7 a=1&b=2"},
        {"general",
         [&](Seen* s) {
             return Http_Request(echo.c_str(), "PUT", "X-A: b\r\n", reinterpret_cast<const uint8_t*>("abc"), 3, Done, Cleanup, s, 60000,
                                 false);
         },
         "PUT 3 abc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        (void)std::remove((dir + "/release").c_str());
        std::vector<Seen> seen(9);
        for (int i = 0; i < 8; ++i) EXPECT_GE(Http_Get(server->Url("hold").c_str(), Done, Cleanup, &seen[size_t(i)]), 0);
        EXPECT_GE(row.start(&seen[8]), 0);
        // An echo that had started would have answered by now.
        for (int i = 0; i < 40; ++i) {
            AsyncEvents_Process();
            usleep(10 * 1000);
        }
        for (const Seen& s : seen) EXPECT_EQ(s.calls, 0);
        std::ofstream(dir + "/release") << "go";
        Pump(seen);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[size_t(i)].body, "held");
        EXPECT_EQ(seen[8].calls, 1);
        EXPECT_EQ(seen[8].status, 200);
        EXPECT_EQ(seen[8].body, row.body);
    }
}

// A request whose thread the system refuses still ends: its completion runs
// at the next pass, incomplete with no body, and the failure is logged. The
// refusal is made by a process limit of one in a child process (under a
// user without privileges, when this one has them).
TEST_F(HttpTest, ARequestWhoseThreadIsRefusedStillEnds)
{
    HttpServerPeer server(dir);
    ASSERT_GT(server.Port(), 0);
    const std::string url = server.Url("hello.bin");
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        std::string report;
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) report = "could not leave root";
        const rlimit one{1, 1};
        if (report.empty() && setrlimit(RLIMIT_NPROC, &one) != 0) report = "no process limit";
        if (report.empty()) {
            Http_SetErrorLogging(true);
            Seen seen;
            const int id = Http_Get(url.c_str(), Done, Cleanup, &seen);
            const int before = seen.calls;
            AsyncEvents_Process();
            int refused = 0;
            for (const std::string& l : g_lines) refused += l.rfind("HttpError:Create Http Thread: ", 0) == 0;
            report = "id " + std::to_string(id >= 0) + " before " + std::to_string(before) + " calls " + std::to_string(seen.calls) +
                     " cleanups " + std::to_string(seen.cleanups) + " complete " + std::to_string(seen.complete) + " size " +
                     std::to_string(seen.size) + " refused " + std::to_string(refused);
        }
        (void)!write(pipeEnds[1], report.data(), report.size());
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string report;
    char chunk[256];
    for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) report.append(chunk, size_t(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(report, "id 1 before 0 calls 1 cleanups 1 complete 0 size 0 refused 1");
}

} // namespace
} // namespace http_test
