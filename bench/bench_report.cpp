/*
 * Runs the registered benchmarks in several rounds and prints a table that judges their times and
 * counters against goals. Table rows hold only benchmark names; run_benchmarks lets RoundReporter
 * collect one time per benchmark and round, and print then looks the names up, computes each row
 * per round and takes the median. The name is thus the sole link between a benchmark and its rows,
 * and a name without a time shows as "not measured". Rows must be added before run_benchmarks is
 * called, and next_round must separate the rounds, or a later round overwrites an earlier one.
 */
#include "bench_report.h"

#include <algorithm>

#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace kfbench {

// Prints through the base class, then stores at most one time per benchmark and round.
void RoundReporter::ReportRuns(const std::vector<Run> &runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
        if (r.error_occurred) continue;
        // With several repetitions the median aggregate is kept, and the mean, the deviation and
        // the single repetitions are passed over. With one repetition there is no aggregate, so
        // the plain run is taken.
        const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
        const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
        if (!median && !single) continue;
        // Keyed by the name as registered, without the run settings.
        std::string name = r.run_name.function_name;
        if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
        Entry &e = runs_[name];
        // Rounds in which the benchmark gave no time are filled with -1: if it first succeeds in
        // the third round, the vector becomes {-1, -1, t}.
        if (e.ns.size() <= static_cast<size_t>(round_)) e.ns.resize(round_ + 1, -1);
        // The adjusted time is per iteration in the benchmark's own unit and the multiplier is
        // units per second: 250 us / 1e6 * 1e9 = 250000 ns.
        e.ns[round_] =
            r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
        for (const auto &c : r.counters)
            e.counters[c.first] = c.second.value;
    }
}

// An unknown name, a round out of range and a round padded by ReportRuns all come back as -1.
double RoundReporter::ns(const std::string &name, int k) const {
    const auto it = runs_.find(name);
    if (it == runs_.end() || k < 0 || static_cast<size_t>(k) >= it->second.ns.size()) return -1;
    return it->second.ns[k];
}

double RoundReporter::counter(const std::string &name, const std::string &key) const {
    const auto it = runs_.find(name);
    if (it == runs_.end()) return -1;
    const auto c = it->second.counters.find(key);
    return c == it->second.counters.end() ? -1 : c->second;
}

namespace {

// Takes a copy, since it sorts. The vector must not be empty; print checks that before both calls.
// {3, 1, 2} gives 2, and {1, 4} gives 2.5.
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

void Table::ratio(const std::string &label, const std::string &num, const std::string &den,
                  Goal goal, double bound) {
    rows_.push_back({Kind::ratio, label, num, den, goal, bound, "x", {}, {}, 1, ""});
}

void Table::worst_ratio(const std::string &label, const std::vector<std::string> &nums,
                        const std::vector<std::string> &dens, Goal goal, double bound,
                        double scale) {
    rows_.push_back({Kind::worst_ratio, label, "", "", goal, bound, "x", nums, dens, scale, ""});
}

void Table::time(const std::string &label, const std::string &name, Goal goal, double bound) {
    rows_.push_back({Kind::time, label, name, "", goal, bound, "ns", {}, {}, 1, ""});
}

void Table::counter(const std::string &label, const std::string &name, const std::string &key,
                    Goal goal, double bound, const char *unit) {
    rows_.push_back({Kind::counter, label, name, key, goal, bound, unit, {}, {}, 1, ""});
}

void Table::section(const std::string &title) {
    rows_.push_back({Kind::section, title, "", "", Goal::none, 0, "", {}, {}, 1, ""});
}

// Without any row the call does nothing.
void Table::on_chart(const std::string &bar) {
    if (!rows_.empty()) rows_.back().bar = bar;
}

bool Table::value(const RoundReporter &r, const Row &row, int k, double *v, double *best) const {
    *v = -1;
    *best = -1;
    if (row.kind == Kind::ratio) {
        const double a = r.ns(row.a, k), b = r.ns(row.b, k);
        // Negative means not measured; refusing a zero divisor as well keeps infinity out of the
        // medians.
        if (a < 0 || b <= 0) return false;
        *v = a / b;
        return true;
    }
    if (row.kind == Kind::time) {
        *v = r.ns(row.a, k);
        return *v >= 0;
    }
    if (row.kind == Kind::counter) {
        *v = r.counter(row.a, row.b);
        // Since -1 marks a missing counter, a counter with a negative value also reads as not
        // measured.
        return *v >= 0;
    }
    // Every placement must have been measured in the round, or its worst is
    // unknown.
    const bool paired = row.dens.size() == row.nums.size();
    // Three numerators go with three denominators, pair by pair, or with one shared by all; two
    // would be refused.
    if (row.nums.empty() || (!paired && row.dens.size() != 1)) return false;
    for (size_t i = 0; i < row.nums.size(); i++) {
        const double a = r.ns(row.nums[i], k), b = r.ns(row.dens[paired ? i : 0], k);
        if (a < 0 || b <= 0) return false;
        // With scale 1, times of 300 and 200 over a shared 100 give quotients 3 and 2, so *v ends
        // as 3 and *best as 2.
        const double q = row.scale * a / b;
        if (q > *v) *v = q;
        if (*best < 0 || q < *best) *best = q;
    }
    return true;
}

// Changes neither the table nor the reporter, so it can be called again for another stream, as
// run_benchmarks does.
int Table::print(const RoundReporter &r, FILE *out, FILE *chart) const {
    int missed = 0;
    fprintf(out, "\n%-58s %12s %10s  %s\n", "median of the rounds", "value", "goal",
            "verdict, spread over the rounds");
    fprintf(out, "%s\n", std::string(100, '-').c_str());
    for (const Row &row : rows_) {
        if (row.kind == Kind::section) {
            fprintf(out, "%s\n", row.label.c_str());
            continue;
        }
        // A counter is measured once (it is the same in every round).
        std::vector<double> vs, bests;
        const int rounds = row.kind == Kind::counter ? 1 : r.rounds();
        for (int k = 0; k < rounds; k++) {
            double v, best;
            // A round without a value is left out, so the median and spread rest on the remaining
            // rounds.
            if (!value(r, row, k, &v, &best)) continue;
            vs.push_back(v);
            // Only worst_ratio rows set best to 0 or more, so the "best placement" note appears
            // for them alone.
            if (best >= 0) bests.push_back(best);
        }
        const double v = vs.empty() ? -1 : median_of(vs);
        const char *unit = row.unit;
        std::string note;
        if (vs.size() > 1) {
            char t[64];
            snprintf(t, sizeof t, "  %.2f-%.2f", *std::min_element(vs.begin(), vs.end()),
                     *std::max_element(vs.begin(), vs.end()));
            note += t;
        }
        if (!bests.empty()) {
            char t[48];
            snprintf(t, sizeof t, " (best placement %.2fx)", median_of(bests));
            note += t;
        }
        char goal[32] = "";
        if (row.goal != Goal::none)
            snprintf(goal, sizeof goal, "%s %g%s",
                     row.goal == Goal::at_most ? "<=" : ">=", row.bound, unit);
        const char *verdict = "";
        // Tested before the goals: otherwise the -1 would pass as "met" under an at_most goal.
        // Such a row is not counted as missed.
        if (v < 0) {
            verdict = "not measured";
        } else if (row.goal == Goal::at_most) {
            verdict = v <= row.bound ? "met" : "MISSED";
        } else if (row.goal == Goal::at_least) {
            verdict = v >= row.bound ? "met" : "MISSED";
        }
        if (strcmp(verdict, "MISSED") == 0) missed++;
        if (v < 0) {
            fprintf(out, "  %-56s %12s %10s  %s\n", row.label.c_str(), "-", goal, verdict);
            continue;
        }
        fprintf(out, "  %-56s %10.2f%-2s %10s  %s%s\n", row.label.c_str(), v, unit, goal, verdict,
                note.c_str());
        // Rows with no value have already been skipped, so vs holds at least one element for the
        // minimum and maximum.
        if (chart && !row.bar.empty())
            fprintf(chart, "\"%s\" %.4f %.4f %.4f %d\n", row.bar.c_str(), v,
                    *std::min_element(vs.begin(), vs.end()),
                    *std::max_element(vs.begin(), vs.end()), chart_group_);
    }
    fprintf(out, "%s\n%d goal(s) missed\n", std::string(100, '-').c_str(), missed);
    return missed;
}

// Reads the program's own options in a first pass over the arguments and forwards the others in a
// second, because Google Benchmark would report them as unrecognized.
int run_benchmarks(int argc, char **argv, Table &table, const char *name) {
    // Unset, empty or "0" leaves the long run; any other value shortens it.
    bool short_run = getenv("BENCH_SHORT") && getenv("BENCH_SHORT")[0] &&
                     strcmp(getenv("BENCH_SHORT"), "0") != 0;
    bool cold = false;
    const char *results = nullptr;
    std::vector<char *> args;
    args.push_back(argv[0]);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--short") == 0) short_run = true;
        if (strcmp(argv[i], "--cold") == 0) cold = true;
        if (strcmp(argv[i], "--results") == 0 && i + 1 < argc) results = argv[i + 1];
    }
    // Warm memory: the C allocator keeps what is freed and hands it out again,
    // so that a measurement of large answers is not one of the kernel's page
    // faults (each fresh mapping of tens of MiB costs thousands of them).
    // --cold leaves the allocator as it is.
    if (!cold) {
        // With no mmap allowed, glibc serves large blocks from the heap too, and the trim
        // threshold below keeps freed heap from going back to the kernel.
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
    }
    const int rounds = short_run ? 2 : 5;
    printf("memory: %s; %d rounds\n",
           cold ? "cold (allocator defaults)" : "warm (freed memory is reused)", rounds);
    // Defaults first: an explicit flag later on the line overrides them.
    static char time_long[] = "--benchmark_min_time=0.25";
    static char time_short[] = "--benchmark_min_time=0.001";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.push_back(short_run ? time_short : time_long);
    args.push_back(aggregates);
    for (int i = 1; i < argc; i++) {
        // Skips the directory along with the option. A --results at the very end has no directory:
        // the first pass ignored it, and here it is merely dropped.
        if (strcmp(argv[i], "--results") == 0) {
            i++;
            continue;
        }
        if (strcmp(argv[i], "--short") != 0 && strcmp(argv[i], "--cold") != 0)
            args.push_back(argv[i]);
    }
    // Counted before the closing null pointer is added, as argc does not include it.
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    // Initialize removes the flags it knows and lowers n, so whatever is left is a mistyped option
    // and ends the program before any measuring.
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
    RoundReporter reporter;
    for (int k = 0; k < rounds; k++) {
        // Called between rounds only, so that the reporter's rounds() equals the number of rounds
        // run.
        if (k > 0) reporter.next_round();
        printf("\n== round %d of %d\n", k + 1, rounds);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    table.print(reporter, stdout, nullptr);
    if (results) {
        const std::string base = std::string(results) + "/" + name;
        // fopen creates the files but not the directory, which must exist already.
        FILE *t = fopen((base + "-table.txt").c_str(), "w");
        FILE *c = fopen((base + "-chart.dat").c_str(), "w");
        // The table is written only when both files could be opened; each is still closed on its
        // own below.
        if (t && c) {
            fprintf(t, "memory: %s; %d rounds\n", cold ? "cold" : "warm", rounds);
            table.print(reporter, t, c);
        } else {
            fprintf(stderr, "bench: cannot write under %s\n", results);
        }
        if (t) fclose(t);
        if (c) fclose(c);
    }
    benchmark::Shutdown();
    // Benchmarks report; they do not fail the run.
    return 0;
}

}  // namespace kfbench
