// The run settings shared by the benchmark programs, a reporter that keeps
// the median of every benchmark, and the table of ratios printed at the end.
#ifndef KINOFILES_BENCH_REPORT_H
#define KINOFILES_BENCH_REPORT_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kfbench {

// Runs the benchmarks registered so far: five repetitions of at least 0.25 s
// each, or with `--short` (or BENCH_SHORT set in the environment) two short
// ones, so that CI only checks that everything builds and runs. Arguments
// of Google Benchmark pass through and win. Returns the process status.
class Table;
int run_benchmarks(int argc, char **argv, Table &table);

// Prints every console line as Google Benchmark does and keeps, per
// benchmark, the median of its repetitions (or its only run).
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override;
    // Median real time in nanoseconds per iteration; < 0 when not measured.
    double ns(const std::string &name) const;
    // A user counter of that run; < 0 when not measured.
    double counter(const std::string &name, const std::string &key) const;

  private:
    struct Entry {
        double ns = -1;
        std::map<std::string, double> counters;
    };
    std::map<std::string, Entry> runs_;
};

// The closing table: each row a ratio of two medians, a time or a counter,
// with the goal it is held against (or none).
class Table {
  public:
    enum class Goal { none, at_most, at_least };

    // num / den, e.g. a lookup against the parse of the same bytes.
    void ratio(const std::string &label, const std::string &num, const std::string &den,
               Goal goal = Goal::none, double bound = 0);
    // The median time of one benchmark, in nanoseconds.
    void time(const std::string &label, const std::string &name, Goal goal = Goal::none,
              double bound = 0);
    // The largest of scale * num / den over `nums` (one benchmark run with its
    // input at several placements), with the smallest printed beside it.
    // `dens` holds one denominator for all, or one for each numerator.
    void worst_ratio(const std::string &label, const std::vector<std::string> &nums,
                     const std::vector<std::string> &dens, Goal goal = Goal::none, double bound = 0,
                     double scale = 1);
    // A counter a benchmark reported, printed with `unit`.
    void counter(const std::string &label, const std::string &name, const std::string &key,
                 Goal goal = Goal::none, double bound = 0, const char *unit = "x");
    void section(const std::string &title);

    // Prints the table; returns the number of goals missed.
    int print(const MedianReporter &r) const;

  private:
    enum class Kind { section, ratio, worst_ratio, time, counter };
    struct Row {
        Kind kind;
        std::string label, a, b;
        Goal goal;
        double bound;
        const char *unit;
        std::vector<std::string> nums, dens;
        double scale;
    };
    std::vector<Row> rows_;
};

}  // namespace kfbench

#endif  // KINOFILES_BENCH_REPORT_H
