// Repeated figures: a benchmark program run without --benchmark_repetitions runs each benchmark nine
// times, and its Collector (collector.h) keeps the shortest repetition for the closing ratios.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/collector.h"

namespace benchratio {

// The command line with nine short repetitions added unless it names repetitions itself.
inline std::vector<char*> WithRepetitions(int argc, char** argv) {
    static char repetitions[] = "--benchmark_repetitions=9";
    static char minTime[] = "--benchmark_min_time=0.1";
    std::vector<char*> args(argv, argv + argc);
    const bool given = std::any_of(args.begin(), args.end(), [](const char* a) {
        return std::strncmp(a, "--benchmark_repetitions", 23) == 0;
    });
    if (!given) {
        args.insert(args.begin() + 1, {repetitions, minTime});
    }
    args.push_back(nullptr);
    return args;
}

}  // namespace benchratio
