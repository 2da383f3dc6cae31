// zelprotobuf beside protozero, libprotobuf, protobuf-c and nanopb, case by case,
// in one process. Every case is checked first (same bytes written, same values
// read, same checksums); then Google Benchmark times the variants, named
// <case>/<direction>/<library> so that bench/report can put them side by side.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "cases.h"

namespace {

struct BenchmarkRegistrar {
    template <class F> void add(const std::string &name, int fields, size_t bytes, F op) {
        benchmark::RegisterBenchmark(name.c_str(), [op, fields,
                                                    bytes](benchmark::State &state) mutable {
            for (auto _ : state) {
                op();
            }
            state.counters["fields"] = fields;
            state.counters["msg_bytes"] = static_cast<double>(bytes);
            state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
        })->Unit(benchmark::kNanosecond);
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    zelbench::steady_heap();
    const size_t live = slab_live_blocks();
    {
        zelbench::Cases cases;
        cases.each([](auto &c) { c.verify(); });

        BenchmarkRegistrar registrar;
        cases.each([&](auto &c) { c.ops(registrar); });
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();

        uint64_t residue = 0;
        cases.each([&](auto &c) { residue += c.residue(); });
        zelbench::keep(residue);
    }
    // Whatever the timings did, every block went back.
    if (slab_live_blocks() != live) {
        slab_report_live(stderr);
        std::fprintf(stderr, "blocks leaked by the benchmarks\n");
        return 1;
    }
    return 0;
}
