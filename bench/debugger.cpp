// What the debugger link costs the interpreter, in one run three ways on the
// same programs (recursive fib(30), a 10^7-iteration loop, filling and
// summing a 10^6-element array, a struct member updated 10^6 times, 10^6
// built-in calls):
//   detached  no link: the plain interpreter (the peer);
//   attached  the link open with a client connected over loopback, polling
//             the status every 100 ms, no breakpoints;
//   profiled  the same client with IDE profiling on (status flag bit 0).
// Each program runs as one frame of the link's tools (frame begin and end
// around it); the median of the repetitions is compared. Prints attached /
// detached per program (target at most 1.05) and profiled / detached with
// its geometric mean (target at most 1.3).
#include "Files/Debug/DebugTools.h"
#include "Files/GameData/GameData.h"
#include "Files/Network/NetTags.h"
#include "Files/Script/Script.h"
#include "bench/KvlAndLua.h"
#include "bench/KvlPrograms.h"
#include "tests/support/NetPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

const std::string kKvl = Bench_VmCoreSource() + ".code builtins locals=2\n" +
                        Bench_SumSource("1000000", "    push.l.v   local.$i$\n    call.i     bench_identity(1)\n");

const char* const kPrograms[] = {"fib30", "loop", "array", "member", "builtins"};
constexpr int kRepetitions = 7;

void F_GrowingArray(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_InitArray(&result);
    if (result.arr) result.arr->flags |= ARRAY_FLAG_GROW;
}

void F_Identity(RValue& result, CInstance*, CInstance*, int, RValue* args) { result = RValue_Number(Arg_GetReal(args, 0)); }

// The IDE's end: the handshake, then a status request every 100 ms (the
// flags say whether it profiles); replies are read and dropped.
class PollingClient {
public:
    explicit PollingClient(int port) : m_thread([this, port] { Run(port); }) {}
    ~PollingClient()
    {
        m_stop = true;
        m_thread.join();
    }
    bool Connected() const { return m_connected; }
    void SetFlags(int32_t flags) { m_flags = flags; }
    int Replies() const { return m_replies; }

private:
    void Run(int port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        char greeting[18];
        if (!Exact(fd, greeting, sizeof greeting)) return;
        const uint32_t answer[4] = {kHandshakeAnswerTagA, kHandshakeAnswerTagB, 16, 0};
        send(fd, answer, sizeof answer, 0);
        uint32_t reply[3];
        if (!Exact(fd, reply, sizeof reply) || reply[0] != kHandshakeReplyTagA) return;
        const uint32_t breakpoints[5] = {kDebugPacketMagic, kDebugPacketWord, 20, 9, 0};
        send(fd, breakpoints, sizeof breakpoints, 0);
        m_connected = true;
        while (!m_stop) {
            const uint32_t status[6] = {kDebugPacketMagic, kDebugPacketWord, 24, 1, 0x1234, uint32_t(m_flags.load())};
            send(fd, status, sizeof status, 0);
            char drain[65536];
            for (ssize_t n; (n = recv(fd, drain, sizeof drain, MSG_DONTWAIT)) > 0;) m_replies += int(n > 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        close(fd);
    }
    static bool Exact(int fd, void* out, size_t n)
    {
        auto* p = static_cast<char*>(out);
        for (size_t got = 0; got < n;) {
            const ssize_t k = recv(fd, p + got, n - got, 0);
            if (k <= 0) return false;
            got += size_t(k);
        }
        return true;
    }
    std::atomic<bool> m_stop{false}, m_connected{false};
    std::atomic<int32_t> m_flags{0};
    std::atomic<int> m_replies{0};
    std::thread m_thread;
};

struct Env {
    std::unique_ptr<LoadedProgram> program;
    CScriptObject* self = nullptr;
};

double RunOnce(Env& env, const char* name, double* result)
{
    const DebugTools& tools = DebugTools_Selected();
    RValue r = RValue_Undefined();
    auto* self = reinterpret_cast<CInstance*>(env.self);
    // Every run starts from a collected heap: no way inherits another's
    // garbage.
    GC_CollectFull();
    const auto t0 = std::chrono::steady_clock::now();
    tools.profilerBeginFrame();
    VM_Execute(env.program->Find(name), self, self, &r, nullptr, 0, nullptr);
    tools.profilerEndFrame();
    const auto t1 = std::chrono::steady_clock::now();
    *result = RValue_ToReal(&r);
    ValueFree(&r);
    // Between frames the link is served, as the frame loop does.
    tools.debuggerService();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Median milliseconds of each program; false when a result differs from
// the detached run's.
bool Measure(Env& env, std::vector<double>* times, std::vector<double>* results)
{
    bool same = true;
    for (size_t p = 0; p < std::size(kPrograms); ++p) {
        std::vector<double> t;
        double result = 0;
        for (int k = 0; k < kRepetitions; ++k) t.push_back(RunOnce(env, kPrograms[p], &result));
        std::sort(t.begin(), t.end());
        times->push_back(t[t.size() / 2]);
        if (results->size() <= p) results->push_back(result);
        else same = same && (*results)[p] == result;
    }
    return same;
}

// Serves the link until the client's state holds, for at most 5 s.
template <class Ready>
bool ServeUntil(Ready ready)
{
    for (int i = 0; i < 500 && !ready(); ++i) {
        DebugTools_Selected().debuggerService();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

} // namespace

int main()
{
    Script_Module().init(RuntimeSettings{.headless = true});
    // Headless turns the collector off; the programs run with it on, as in a game.
    g_GC.enabled = true;
    Variable_GetOrAddSlot("__bench__");
    Interpreter_InitFunctions();
    Function_Add("bench_growing_array", F_GrowingArray, 0);
    Function_Add("bench_identity", F_Identity, 1);
    g_GlobalInstance = Struct_New();
    Env env{Bench_LoadKvl(kKvl), Struct_New()};

    std::vector<double> detached, attached, profiled, results;
    DebugTools_Select(DebugTools_None());
    // One pass first, so that no way pays for the first runs' allocations.
    std::vector<double> warm, warmResults;
    Measure(env, &warm, &warmResults);
    Measure(env, &detached, &results);

    // The link as a game file that allows debugging opens it.
    g_GameHeader.debugFlag = 0;
    g_GameHeader.bytecodeVersion = 17;
    g_GameHeader.debuggerPort = NetPeer_FreePort();
    DebugTools_Module().init(RuntimeSettings{.headless = false});
    DebugTools_Selected().profilerStart(nullptr, 0);
    PollingClient client(g_GameHeader.debuggerPort);
    if (!ServeUntil([&] { return client.Connected(); })) {
        std::fprintf(stderr, "the client did not connect\n");
        return 1;
    }
    bool same = Measure(env, &attached, &results);
    client.SetFlags(1);
    ServeUntil([] {
        const bool on = DebugTools_Selected().profilerBeginFrame();
        DebugTools_Selected().profilerEndFrame();
        return on;
    });
    same = Measure(env, &profiled, &results) && same;
    if (!same) {
        std::fprintf(stderr, "a program's result differs with the link\n");
        return 1;
    }
    std::printf("%-10s %12s %12s %12s %10s %10s\n", "program", "detached ms", "attached ms", "profiled ms", "att/det", "prof/det");
    double logSum = 0;
    for (size_t p = 0; p < std::size(kPrograms); ++p) {
        const double a = attached[p] / detached[p], q = profiled[p] / detached[p];
        logSum += std::log(q);
        std::printf("%-10s %12.2f %12.2f %12.2f %10.3f %10.3f\n", kPrograms[p], detached[p], attached[p], profiled[p], a, q);
    }
    std::printf("attached / detached per program: target at most 1.05\n");
    std::printf("profiled / detached geometric mean: %.3f (target at most 1.3)\n", std::exp(logSum / double(std::size(kPrograms))));
    std::printf("status replies read by the client: %d\n", client.Replies());
    DebugTools_Module().shutdown();
    return 0;
}
