// 1,000,000 vertices of {position, colour, texture coordinate} built through
// the vertex builder's fast handlers and through its validating handlers,
// each called as the interpreter calls a built-in (an argument array of
// script values, the handler found in the built-in table), side by side with
// the same 20 bytes a vertex appended to a std::vector<uint8_t> by one
// out-of-line call per element. Prints fast / vector and validating / fast.
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Script.h"
#include "bench/BuiltinCall.h"
#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {
constexpr int kVertices = 1000000;

RValue Call(const char* name, std::vector<RValue> args)
{
    RValue result = RValue_Undefined();
    return bench::CallBuiltin(bench::Builtin(name), std::move(args));
}

struct Builder {
    RValue format, buffer;
    Builder()
    {
        Call("vertex_format_begin", {});
        Call("vertex_format_add_position", {});
        Call("vertex_format_add_colour", {});
        Call("vertex_format_add_texcoord", {});
        format = Call("vertex_format_end", {});
        buffer = Call("vertex_create_buffer", {});
    }
};
Builder& TheBuilder()
{
    static Builder b;
    return b;
}

// One frame's worth of vertices through whichever handlers the names are
// bound to now (looked up once, as a compiled call site would).
void Build(benchmark::State& state)
{
    Builder& b = TheBuilder();
    const BuiltinHandler begin = bench::Builtin("vertex_begin"), end = bench::Builtin("vertex_end");
    const BuiltinHandler position = bench::Builtin("vertex_position"), colour = bench::Builtin("vertex_colour"), texcoord = bench::Builtin("vertex_texcoord");
    RValue result = RValue_Undefined();
    RValue args[3] = {b.buffer, b.format, RValue_Undefined()};
    for (auto _ : state) {
        args[1] = b.format;
        begin(result, nullptr, nullptr, 2, args);
        for (int i = 0; i < kVertices; ++i) {
            args[1] = RValue_Number(i & 1023);
            args[2] = RValue_Number(i >> 10);
            position(result, nullptr, nullptr, 3, args);
            args[1] = RValue_Number(0xFF8040);
            args[2] = RValue_Number(1.0);
            colour(result, nullptr, nullptr, 3, args);
            args[1] = RValue_Number((i & 1023) / 1024.0);
            args[2] = RValue_Number(0.5);
            texcoord(result, nullptr, nullptr, 3, args);
        }
        end(result, nullptr, nullptr, 1, args);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

void BM_VertexFast(benchmark::State& state)
{
    Vertex_SetFastHandlers(true);
    Build(state);
}

void BM_VertexValidating(benchmark::State& state)
{
    Vertex_SetFastHandlers(false);
    Build(state);
}

// The peer: the same element values, read from script values the same way,
// appended by one out-of-line call per element.
__attribute__((noinline)) void Append(std::vector<uint8_t>& out, const void* bytes, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), p, p + n);
}

__attribute__((noinline)) void AppendFloats(std::vector<uint8_t>& out, const RValue* args)
{
    const float v[2] = {float(args[1].real), float(args[2].real)};
    Append(out, v, 8);
}

__attribute__((noinline)) void AppendColour(std::vector<uint8_t>& out, const RValue* args)
{
    const uint32_t c = (uint32_t(int64_t(args[1].real)) & 0xFFFFFF) | uint32_t(args[2].real >= 1.0 ? 255 : int(args[2].real * 255)) << 24;
    Append(out, &c, 4);
}

void BM_Vector(benchmark::State& state)
{
    std::vector<uint8_t> out;
    RValue args[3] = {RValue_Undefined(), RValue_Undefined(), RValue_Undefined()};
    for (auto _ : state) {
        out.clear();
        for (int i = 0; i < kVertices; ++i) {
            args[1] = RValue_Number(i & 1023);
            args[2] = RValue_Number(i >> 10);
            AppendFloats(out, args);
            args[1] = RValue_Number(0xFF8040);
            args[2] = RValue_Number(1.0);
            AppendColour(out, args);
            args[1] = RValue_Number((i & 1023) / 1024.0);
            args[2] = RValue_Number(0.5);
            AppendFloats(out, args);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

BENCHMARK(BM_Vector)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_VertexFast)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_VertexValidating)->Unit(benchmark::kMillisecond)->MinTime(1.0);
} // namespace

int main(int argc, char** argv)
{
    Script_SetMainThread();
    Error_Init();
    VertexFormat_InitFunctions();
    Vertex_InitFunctions();
    TheBuilder();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double vector = reporter.times["BM_Vector"], fast = reporter.times["BM_VertexFast"],
                 validating = reporter.times["BM_VertexValidating"];
    std::printf("\n1,000,000 vertices {position, colour, texcoord}, 20 bytes each\n");
    std::printf("fast / vector:       %.2f (target <= 2.50)\n", fast / vector);
    std::printf("validating / fast:   %.2f (target <= 2.00)\n", validating / fast);
    return 0;
}
