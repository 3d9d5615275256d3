// A console reporter that also keeps the time of every benchmark, for the closing lines of a
// benchmark program (the ratios of our code to its reference). With repetitions
// (--benchmark_repetitions, see ratio.h) it keeps the shortest: on a machine shared with other work
// every longer figure measures the load as well.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class Collector : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                const double t = run.GetAdjustedRealTime();
                auto [it, added] = times_.emplace(run.run_name.function_name, t);
                if (!added) {
                    it->second = std::min(it->second, t);
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of a benchmark in its unit (the shortest repetition); 0 when it did not run.
    double Time(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second;
    }

  private:
    std::map<std::string, double> times_;
};
