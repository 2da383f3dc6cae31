// Times every library's encode and decode of every case with Google Benchmark,
// after checking them all. The names are <case>/<direction>/<library>, which
// bench/report reads.
#include <benchmark/benchmark.h>

#include <string>

#include "cases.h"

namespace {

// One block of storage, sized and aligned for the largest case's struct, serves as the decode
// target of every case.
union Message {
    struct record record;
    struct wide wide;
    struct deep deep;
    struct strings strings;
};

// Filled by main before any benchmark runs; only the first input_len[c] bytes of a row are the
// message.
uint8_t inputs[CASE_COUNT][MOST_BYTES];
size_t input_len[CASE_COUNT];

void encode(benchmark::State &state, const library *l, bench_case c) {
    struct output out = {nullptr, 0, 0, 0};
    const void *message = case_message(c);
    for (auto _ : state) {
        if (l->encode[c](message, &out) != 0) {
            state.SkipWithError("the encode failed");
        }
    }
    // Using the sum after the loop keeps the optimiser from treating the encodes' result as
    // unused.
    benchmark::DoNotOptimize(out.sum);
}

void decode(benchmark::State &state, const library *l, bench_case c) {
    // Being static, it is not cleared between iterations or libraries, so a decode starts on what
    // the previous one left.
    static Message into;
    for (auto _ : state) {
        if (l->decode[c](inputs[c], input_len[c], &into) != 0) {
            state.SkipWithError("the decode failed");
        }
        // Makes the compiler assume the decoded struct is read, so its stores are not dropped.
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (int i = 0; i < CASE_COUNT; ++i) {
        const auto c = static_cast<bench_case>(i);
        check_case(c);
        // One encoder writes the input, so all libraries decode identical bytes.
        struct output out = {inputs[c], sizeof inputs[c], 0, 0};
        ours_library.encode[c](case_message(c), &out);
        input_len[c] = out.len;
        for (const library *const *l = libraries; *l != nullptr; ++l) {
            const std::string name = std::string(case_names[c]) + "/";
            benchmark::RegisterBenchmark((name + "encode/" + (*l)->name).c_str(), encode, *l, c);
            benchmark::RegisterBenchmark((name + "decode/" + (*l)->name).c_str(), decode, *l, c);
        }
    }
    // Registration only queued the benchmarks; timing starts here, with every input ready.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
