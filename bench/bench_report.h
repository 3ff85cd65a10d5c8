// The run settings shared by the benchmark programs, a reporter that keeps
// the median of every benchmark, and the table of ratios printed at the end.
#ifndef KINOFILES_BENCH_REPORT_H
#define KINOFILES_BENCH_REPORT_H

#include <benchmark/benchmark.h>

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

namespace kfbench {

// Runs the benchmarks registered so far in rounds: every benchmark once per
// round (at least 0.25 s), five rounds, so that each getter and its floor are
// measured alternately and a drift of the machine reaches both alike; with
// `--short` (or BENCH_SHORT set in the environment) two short rounds, so that
// CI only checks that everything builds and runs. `--results DIR` also writes
// the table to DIR/NAME-table.txt and the rows of the chart to
// DIR/NAME-chart.dat. Arguments of Google Benchmark pass through. Returns the
// process status.
class Table;
int run_benchmarks(int argc, char **argv, Table &table, const char *name);

// Prints every console line as Google Benchmark does and keeps, per
// benchmark, its time in every round (the median of the repetitions when a
// round has several) and its counters.
class RoundReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override;
    void next_round() { round_++; }
    int rounds() const { return round_ + 1; }
    // Real time in nanoseconds per iteration in round k; < 0 when not measured.
    double ns(const std::string &name, int k) const;
    // A user counter of the last round that reported it; < 0 when not measured.
    double counter(const std::string &name, const std::string &key) const;

  private:
    struct Entry {
        std::vector<double> ns;
        std::map<std::string, double> counters;
    };
    std::map<std::string, Entry> runs_;
    int round_ = 0;
};

// The closing table: each row a ratio of two times, a time or a counter,
// with the goal it is held against (or none). A ratio is taken within each
// round; the table gives the median of the rounds and their spread (the
// smallest and the largest).
class Table {
  public:
    enum class Goal { none, at_most, at_least };

    // num / den, e.g. a lookup against the parse of the same bytes.
    void ratio(const std::string &label, const std::string &num, const std::string &den,
               Goal goal = Goal::none, double bound = 0);
    // The time of one benchmark, in nanoseconds.
    void time(const std::string &label, const std::string &name, Goal goal = Goal::none,
              double bound = 0);
    // The largest of scale * num / den over `nums` (one benchmark run with its
    // input at several placements), with the median of the smallest printed
    // beside it. `dens` holds one denominator for all, or one for each numerator.
    void worst_ratio(const std::string &label, const std::vector<std::string> &nums,
                     const std::vector<std::string> &dens, Goal goal = Goal::none, double bound = 0,
                     double scale = 1);
    // A counter a benchmark reported, printed with `unit`.
    void counter(const std::string &label, const std::string &name, const std::string &key,
                 Goal goal = Goal::none, double bound = 0, const char *unit = "x");
    void section(const std::string &title);
    // Puts the row added last on the chart, under `bar` (a short name).
    void on_chart(const std::string &bar);

    // The chart group of this table's bars: 1 the library, 2 its peers.
    void chart_group(int g) { chart_group_ = g; }

    // Prints the table to `out` (and its chart rows, "bar median low high
    // group", to `chart` when not NULL); returns the number of goals missed.
    int print(const RoundReporter &r, FILE *out, FILE *chart) const;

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
        std::string bar;
    };
    // The row's value in round k, and for a worst_ratio the best placement;
    // false when something was not measured.
    bool value(const RoundReporter &r, const Row &row, int k, double *v, double *best) const;
    std::vector<Row> rows_;
    int chart_group_ = 1;
};

}  // namespace kfbench

#endif  // KINOFILES_BENCH_REPORT_H
