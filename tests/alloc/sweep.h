// The machinery of the allocation-failure sweeps (tests/alloc/sweep.cpp): a
// counting allocator that the linker puts in front of malloc, calloc and
// realloc of one test program (-Wl,--wrap), and the sweep over a scenario.
#ifndef KINOFILES_ALLOC_SWEEP_H
#define KINOFILES_ALLOC_SWEEP_H

#include <string.h>

#include <functional>
#include <string>

namespace kfsweep {

// While armed, every call is counted, and the call numbered fail_at (from 1)
// gets NULL; with `from_then_on`, every later call too.
struct Counter {
    bool armed = false;
    unsigned long seen = 0;
    unsigned long fail_at = 0;
    bool from_then_on = false;
    bool failed = false;
};
extern Counter g_alloc;

// One scenario: `setup` (not counted) installs what the call needs and the
// table of an earlier successful call; `call` is swept and gives a result
// code; `check` judges one run, with `hit` telling whether the refused
// allocation was reached. Everything goes away in `teardown`.
struct Scenario {
    std::function<void()> setup;
    std::function<int()> call;
    std::function<void(int rc, bool hit, const std::string &why)> check;
    std::function<void()> teardown;
};

// Sweeps a scenario and returns N, the allocations of the successful call:
// each allocation is refused alone, then together with every one after it.
// In the sanitizer build every run must also leave nothing leaked.
unsigned long sweep(const char *name, const Scenario &s, bool allocates = true);
// The same for a call that may or may not allocate: one that reaches SQLite
// allocates or not by how SQLite was built and what its caches hold already.
unsigned long sweep_any(const char *name, const Scenario &s);

inline bool starts_with(const char *s, const char *prefix) {
    return s && strncmp(s, prefix, strlen(prefix)) == 0;
}

}  // namespace kfsweep

#endif  // KINOFILES_ALLOC_SWEEP_H
