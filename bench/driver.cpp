// Runs one benchmark variant a given number of times, for instruction counts under
// valgrind --tool=callgrind, where Google Benchmark's own loop would be counted too:
//   zelprotobuf_bench_driver record/encode/zelprotobuf 2000
// The difference between two counts divided by the difference of the repetitions is
// the cost of one message, with the set-up and the checks taken out. With no
// arguments it lists the variants.
//
// Run it with ZELPLATFORM_VALGRIND_POOL=1 in the environment, as bench/report does:
// the platform stand-in then keeps its pool on under valgrind, and the counts follow
// the pooled allocation path that the program takes natively.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "cases.h"

namespace {

struct DriverRegistrar {
    std::map<std::string, std::function<void()>> ops;
    template <class F> void add(const std::string &name, int, size_t, F op) { ops[name] = op; }
};

} // namespace

int main(int argc, char **argv) {
    zelbench::steady_heap();
    zelbench::Cases cases;
    DriverRegistrar registrar;
    cases.each([&](auto &c) { c.ops(registrar); });
    if (argc != 3) {
        for (const auto &op : registrar.ops) {
            std::printf("%s\n", op.first.c_str());
        }
        return argc == 1 ? 0 : 2;
    }
    const std::string name = argv[1];
    auto op = registrar.ops.find(name);
    if (op == registrar.ops.end()) {
        std::fprintf(stderr, "no variant %s\n", name.c_str());
        return 2;
    }
    // Only the case that runs is checked; the others would cost instructions in
    // both counts alike.
    cases.each([&](auto &c) {
        if (name.compare(0, c.name().size() + 1, c.name() + "/") == 0) {
            c.verify();
        }
    });
    const long repetitions = std::strtol(argv[2], nullptr, 10);
    for (long i = 0; i < repetitions; ++i) {
        op->second();
    }
    uint64_t residue = 0;
    cases.each([&](auto &c) { residue += c.residue(); });
    zelbench::keep(residue);
    return 0;
}
