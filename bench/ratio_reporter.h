#pragma once

// The console report, keeping each benchmark's time per iteration for the closing ratios.
// Header only.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zvbench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Under a benchmark's name, and its arguments after a '/' when it has any ("BM_Read/4").
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions, the means (the other aggregates are no times).
            if (!run.aggregate_name.empty() && run.aggregate_name != "mean") continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            times_[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "LABEL = R", R the sum of the OVER times by the sum of the UNDER times; nothing
    // when one of them did not run.
    void PrintRatio(const std::string& label, const std::vector<std::string>& over,
                    const std::vector<std::string>& under) const {
        double top = 0, bottom = 0;
        for (const std::string& name : over) {
            if (!times_.count(name)) return;
            top += times_.at(name);
        }
        for (const std::string& name : under) {
            if (!times_.count(name)) return;
            bottom += times_.at(name);
        }
        std::printf("%s = %.3f\n", label.c_str(), top / bottom);
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace zvbench
