/*
 * Runs the registered benchmarks and holds their medians against goals. run_benchmarks settles the
 * allocator and the default flags, then hands control to Google Benchmark with a MedianReporter,
 * whose ReportRuns fills a map from benchmark name to time and counters. The rows queued in the
 * Table beforehand hold names, not results; print looks them up in that map once the runs are
 * over. A row whose benchmark did not run is therefore shown as not measured, and it does not
 * count as a missed goal.
 */
#include "bench_report.h"

#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace kfbench {

void MedianReporter::ReportRuns(const std::vector<Run> &runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
        if (r.error_occurred) continue;
        // With repetitions, the library reports aggregates such as mean and median, and only the
        // median is kept. A benchmark run once has no aggregates, so its single iteration run
        // stands in.
        const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
        const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
        if (!median && !single) continue;
        // Keyed by the name as registered, without the run settings.
        std::string name = r.run_name.function_name;
        // A function named parse with the argument 64 is stored as parse/64, which is the spelling
        // the table rows have to use.
        if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
        Entry &e = runs_[name];
        // The adjusted time is per iteration in the run's own unit. Dividing by the unit's
        // multiplier gives seconds: 2.5 ms becomes 2.5 / 1e3 * 1e9 = 2500000 ns.
        e.ns = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
        for (const auto &c : r.counters)
            e.counters[c.first] = c.second.value;
    }
}

double MedianReporter::ns(const std::string &name) const {
    const auto it = runs_.find(name);
    // No real time is negative, so -1 can mark an absent benchmark; print tests for it with v < 0.
    return it == runs_.end() ? -1 : it->second.ns;
}

double MedianReporter::counter(const std::string &name, const std::string &key) const {
    const auto it = runs_.find(name);
    if (it == runs_.end()) return -1;
    const auto c = it->second.counters.find(key);
    return c == it->second.counters.end() ? -1 : c->second;
}

void Table::ratio(const std::string &label, const std::string &num, const std::string &den,
                  Goal goal, double bound) {
    rows_.push_back({Kind::ratio, label, num, den, goal, bound, "x", {}, {}, 1});
}

void Table::worst_ratio(const std::string &label, const std::vector<std::string> &nums,
                        const std::vector<std::string> &dens, Goal goal, double bound,
                        double scale) {
    rows_.push_back({Kind::worst_ratio, label, "", "", goal, bound, "x", nums, dens, scale});
}

void Table::time(const std::string &label, const std::string &name, Goal goal, double bound) {
    rows_.push_back({Kind::time, label, name, "", goal, bound, "ns", {}, {}, 1});
}

void Table::counter(const std::string &label, const std::string &name, const std::string &key,
                    Goal goal, double bound, const char *unit) {
    // Here b carries the counter's key rather than a second benchmark. The row keeps the unit
    // pointer and not a copy, so the text must outlive the table.
    rows_.push_back({Kind::counter, label, name, key, goal, bound, unit, {}, {}, 1});
}

void Table::section(const std::string &title) {
    rows_.push_back({Kind::section, title, "", "", Goal::none, 0, "", {}, {}, 1});
}

int Table::print(const MedianReporter &r) const {
    int missed = 0;
    printf("\n%-58s %12s %10s  %s\n", "ratios of medians", "value", "goal", "");
    printf("%s\n", std::string(90, '-').c_str());
    for (const Row &row : rows_) {
        if (row.kind == Kind::section) {
            printf("%s\n", row.label.c_str());
            continue;
        }
        double v = -1;
        const char *unit = row.unit;
        std::string note;
        if (row.kind == Kind::ratio) {
            const double a = r.ns(row.a), b = r.ns(row.b);
            // A zero denominator leaves v at -1, so the row reads as not measured instead of
            // infinite.
            if (a >= 0 && b > 0) v = a / b;
        } else if (row.kind == Kind::worst_ratio) {
            // Every placement must have been measured, or the worst is unknown.
            const bool paired = row.dens.size() == row.nums.size();
            double best = -1;
            // Either the two lists pair up by index or one denominator serves all numerators; any
            // other count leaves the row unmeasured.
            bool all = !row.nums.empty() && (paired || row.dens.size() == 1);
            for (size_t i = 0; all && i < row.nums.size(); i++) {
                const double a = r.ns(row.nums[i]), b = r.ns(row.dens[paired ? i : 0]);
                if (a < 0 || b <= 0) {
                    all = false;
                    break;
                }
                const double q = row.scale * a / b;
                // With numerators of 200 and 300 ns over a single 100 ns and scale 1, v ends at 3
                // and best at 2, printed as 3.00x (best 2.00x).
                if (q > v) v = q;
                if (best < 0 || q < best) best = q;
            }
            if (!all) {
                v = -1;
            } else {
                char b_text[48];
                snprintf(b_text, sizeof b_text, " (best %.2fx)", best);
                note = b_text;
            }
        } else if (row.kind == Kind::time) {
            v = r.ns(row.a);
        } else {
            v = r.counter(row.a, row.b);
        }
        char goal[32] = "";
        if (row.goal != Goal::none)
            snprintf(goal, sizeof goal, "%s %g%s",
                     row.goal == Goal::at_most ? "<=" : ">=", row.bound, unit);
        const char *verdict = "";
        if (v < 0) {
            verdict = "not measured";
        } else if (row.goal == Goal::at_most) {
            // The bound itself counts as met, for both kinds of goal.
            verdict = v <= row.bound ? "met" : "MISSED";
        } else if (row.goal == Goal::at_least) {
            verdict = v >= row.bound ? "met" : "MISSED";
        }
        if (strcmp(verdict, "MISSED") == 0) missed++;
        if (v < 0) {
            printf("  %-56s %12s %10s  %s\n", row.label.c_str(), "-", goal, verdict);
        } else {
            printf("  %-56s %10.2f%-2s %10s  %s%s\n", row.label.c_str(), v, unit, goal, verdict,
                   note.c_str());
        }
    }
    printf("%s\n%d goal(s) missed\n", std::string(90, '-').c_str(), missed);
    return missed;
}

int run_benchmarks(int argc, char **argv, Table &table) {
    // An empty BENCH_SHORT or the value 0 counts as not set.
    bool short_run = getenv("BENCH_SHORT") && getenv("BENCH_SHORT")[0] &&
                     strcmp(getenv("BENCH_SHORT"), "0") != 0;
    bool cold = false;
    std::vector<char *> args;
    args.push_back(argv[0]);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--short") == 0) short_run = true;
        if (strcmp(argv[i], "--cold") == 0) cold = true;
    }
    // Warm memory: the C allocator keeps what is freed and hands it out again,
    // so that a measurement of large answers is not one of the kernel's page
    // faults (each fresh mapping of tens of MiB costs thousands of them).
    // --cold leaves the allocator as it is.
    if (!cold) {
        // The first setting serves large blocks from the heap instead of fresh mappings, the
        // second stops free from handing the heap's top back to the kernel.
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
    }
    printf("memory: %s\n", cold ? "cold (allocator defaults)" : "warm (freed memory is reused)");
    // Defaults first: an explicit flag later on the line overrides them.
    static char reps_long[] = "--benchmark_repetitions=5";
    // Initialize takes mutable char pointers, hence arrays and not string literals.
    static char reps_short[] = "--benchmark_repetitions=2";
    static char time_long[] = "--benchmark_min_time=0.25";
    static char time_short[] = "--benchmark_min_time=0.001";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.push_back(short_run ? reps_short : reps_long);
    args.push_back(short_run ? time_short : time_long);
    args.push_back(aggregates);
    for (int i = 1; i < argc; i++) {
        // The two flags of this program are dropped here, since Google Benchmark would report them
        // as unrecognized.
        if (strcmp(argv[i], "--short") != 0 && strcmp(argv[i], "--cold") != 0)
            args.push_back(argv[i]);
    }
    // Counted before the closing null is added, so that args has the shape of main's argv.
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    // Initialize removes the flags it knows and lowers n; anything left over ends the program with
    // status 2 before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    table.print(reporter);
    benchmark::Shutdown();
    // Benchmarks report; they do not fail the run.
    return 0;
}

}  // namespace kfbench
