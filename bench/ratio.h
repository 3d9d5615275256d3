// What every benchmark here shares: each one is run several times (nine repetitions unless the
// command line says otherwise) and the shortest repetition counts, since on a machine shared with
// other work every longer figure measures the load as well; the closing ratios compare those.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace benchratio {

// Prints the run as usual and keeps the shortest time of each benchmark, by its name.
class MinTimeReporter : public benchmark::ConsoleReporter {
  public:
    MinTimeReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) {
                continue;
            }
            const double t = run.GetAdjustedRealTime();
            auto [it, added] = times_.emplace(run.run_name.function_name, t);
            if (!added) {
                it->second = std::min(it->second, t);
            }
        }
    }
    // The shortest time of a benchmark in its time unit; 0 when it did not run.
    double Time(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second;
    }

  private:
    std::map<std::string, double> times_;
};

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
