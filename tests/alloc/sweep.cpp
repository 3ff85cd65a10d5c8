// The counting allocator and the sweep of tests/alloc/sweep.h.
#include "alloc/sweep.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KFTEST_LEAK_CHECK 1
#endif

namespace kfsweep {
Counter g_alloc;
}

extern "C" {
void *__real_malloc(size_t n);
void *__real_calloc(size_t n, size_t size);
void *__real_realloc(void *p, size_t n);
}

namespace {

using kfsweep::g_alloc;

// Requests are numbered from 1, and only while armed. With fail_at 3, requests 1 and 2 pass and 3
// is refused; 4 passes unless from_then_on is set. A fail_at of 0 only counts.
bool refuse() {
    if (!g_alloc.armed) return false;
    ++g_alloc.seen;
    if (g_alloc.fail_at == 0 || g_alloc.seen < g_alloc.fail_at) return false;
    if (g_alloc.seen > g_alloc.fail_at && !g_alloc.from_then_on) return false;
    g_alloc.failed = true;
    return true;
}

}  // namespace

extern "C" {
// The linker's --wrap option sends calls to malloc here and binds __real_malloc to the C library's
// own.
void *__wrap_malloc(size_t n) {
    return refuse() ? nullptr : __real_malloc(n);
}
void *__wrap_calloc(size_t n, size_t size) {
    return refuse() ? nullptr : __real_calloc(n, size);
}
// On refusal the old block is left untouched and still belongs to the caller, as with a real
// failed realloc.
void *__wrap_realloc(void *p, size_t n) {
    return refuse() ? nullptr : __real_realloc(p, n);
}
}

namespace kfsweep {

namespace {

enum class Expect { some, none, any };

unsigned long run_sweep(const char *name, const Scenario &s, Expect expect) {
    auto once = [&](unsigned long fail_at, bool from_then_on, const std::string &why) {
        s.setup();
        // Reset after the setup, so that its allocations don't shift the numbering.
        g_alloc = Counter{};
        g_alloc.fail_at = fail_at;
        g_alloc.from_then_on = from_then_on;
        g_alloc.armed = true;
        const int rc = s.call();
        // Disarmed before the check, whose own allocations must be neither counted nor refused.
        g_alloc.armed = false;
        s.check(rc, g_alloc.failed, why);
        s.teardown();
#ifdef KFTEST_LEAK_CHECK
        // Comes after the teardown, so that memory released there is not reported.
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << why << ": leaked";
#endif
        return g_alloc.seen;
    };
    // This run's count sets the range of k below; at 0 the loop is skipped.
    const unsigned long n = once(0, false, std::string(name) + ", no allocation refused");
    if (expect == Expect::some) {
        EXPECT_GT(n, 0u) << name;
    } else if (expect == Expect::none) {
        EXPECT_EQ(n, 0u) << name;
    }
    for (unsigned long k = 1; k <= n && !::testing::Test::HasFailure(); k++) {
        const std::string at = std::to_string(k) + " of " + std::to_string(n);
        once(k, false, std::string(name) + ", allocation " + at + " refused");
        once(k, true, std::string(name) + ", allocations from " + at + " on refused");
    }
    printf("sweep %-40s N=%lu\n", name, n);
    ::testing::Test::RecordProperty(name, static_cast<int>(n));
    return n;
}

}  // namespace

unsigned long sweep(const char *name, const Scenario &s, bool allocates) {
    return run_sweep(name, s, allocates ? Expect::some : Expect::none);
}

unsigned long sweep_any(const char *name, const Scenario &s) {
    return run_sweep(name, s, Expect::any);
}

}  // namespace kfsweep
