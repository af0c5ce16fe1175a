// Everything the receive handler computes for one 41-byte frame: decode, three
// factors from their box texts, three products written and aligned. The
// "allocs" counter is heap allocations per frame, counted by the global
// operator new below; it must stay 0.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "reading/frame.h"
#include "receive/receivepath.h"
#include "reading/values.h"

using namespace kolmir;

namespace {

std::atomic<long> g_allocations{0};

// Several frames in turn, so branch prediction cannot learn a single one.
const std::array<std::string_view, 4> kFrames = {
    "X   -1234.567       12.500        0.0003\n",
    "X    1234.500       -2.000        0.0000\n",
    "X   98765.432       -0.005   -12345.6787\n",
    "X       0.001        4.001       -4.0015\n",
};

void runPipeline(benchmark::State& state, std::string_view xunit, std::string_view yunit,
                 std::string_view zunit)
{
    std::size_t i = 0;
    const long before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        const FrameFields r = decodeFrame(kFrames[i++ & 3]);
        const double xres = resolutionFactor(xunit, false);
        const double yres = resolutionFactor(yunit, false);
        const double zres = resolutionFactor(zunit, true);
        std::string x = signAlign(scaleReading(r.x, xres));
        std::string y = signAlign(scaleReading(r.y, yres));
        std::string z = signAlign(scaleReading(r.z, zres));
        benchmark::DoNotOptimize(x.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(z.data());
        benchmark::DoNotOptimize(r.status.data());
    }
    const long allocations = g_allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocs"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

// The factors the window starts with.
void BM_FramePipeline(benchmark::State& state)
{
    runPipeline(state, "5", "5", "5");
}

// Fractional X and Y factors take the slower way to their decimal digits.
void BM_FramePipelineFractionalFactors(benchmark::State& state)
{
    runPipeline(state, "0.5", "1.25", "2.5");
}

// The window's receive path over a stream of whole frames, taken the given
// number at a time (one per turn at line rate; hundreds when the line floods):
// the resync check, decoding, the values, the history and the counts.
void BM_ReceivePath(benchmark::State& state)
{
    const auto perTurn = std::size_t(state.range(0));
    std::string stream;
    for (std::size_t i = 0; i < perTurn; ++i)
        stream += kFrames[i & 3];
    ReceivePath path;
    const Factors factors{resolutionFactor("5", false), resolutionFactor("5", false), resolutionFactor("5", true)};
    // The history reaches its full length before anything is counted.
    for (int i = 0; i < 16; ++i)
        path.take(stream, factors, true, ReceiveTime{});
    const long before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        // Not const: newer benchmark libraries deprecate DoNotOptimize on a const value.
        std::size_t used = path.take(stream, factors, true, ReceiveTime{});
        benchmark::DoNotOptimize(used);
    }
    const long allocations = g_allocations.load(std::memory_order_relaxed) - before;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(perTurn));
    state.counters["allocs"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

// The same over a line where every second frame lost a byte: each damaged
// read is shown and discarded, and the stream gets back in step at the next X.
void BM_ReceivePathEverySecondFrameShort(benchmark::State& state)
{
    constexpr std::size_t kFramesPerTurn = 256;
    std::string stream;
    for (std::size_t i = 0; i < kFramesPerTurn; ++i) {
        std::string f(kFrames[i & 3]);
        if (i % 2 == 1)
            f.erase((i * 7) % f.size(), 1);
        stream += f;
    }
    ReceivePath path;
    const Factors factors{resolutionFactor("5", false), resolutionFactor("5", false), resolutionFactor("5", true)};
    for (int i = 0; i < 16; ++i)
        path.take(stream, factors, true, ReceiveTime{});
    const long before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        std::size_t used = path.take(stream, factors, true, ReceiveTime{});
        benchmark::DoNotOptimize(used);
    }
    const long allocations = g_allocations.load(std::memory_order_relaxed) - before;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kFramesPerTurn));
    state.counters["allocs"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

} // namespace

// Kept out of line: inlined next to each other, GCC takes the malloc and the
// free for a mismatched pair.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

BENCHMARK(BM_FramePipeline);
BENCHMARK(BM_FramePipelineFractionalFactors);
BENCHMARK(BM_ReceivePath)->Arg(1)->Arg(256);
BENCHMARK(BM_ReceivePathEverySecondFrameShort);

BENCHMARK_MAIN();
