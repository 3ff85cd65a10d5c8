// Counts the heap bytes in use while a measurement asks for it, by standing in
// for the C allocator of the benchmark program (the library, yyjson and the C++
// runtime all allocate through it). Sizes are the usable sizes of the blocks,
// so what the allocator rounds up counts too. Without heap_track() only blocks
// allocated while a count runs are counted, so a free of an older block during
// it would be subtracted without having been added: a measurement that holds
// blocks from before (a table kept aside during a refresh) tracks from the
// start of its process instead. Not built with the sanitizers, which bring
// their own allocator.
#include <malloc.h>
#include <stddef.h>

#include "bench_alloc.h"

#ifdef KINOFILES_BENCH_COUNT_HEAP

extern "C" {
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t n);
void __libc_free(void *p);
void *__libc_memalign(size_t align, size_t n);
}

namespace {

bool g_on = false;
bool g_tracking = false;
long long g_live = 0;
long long g_peak = 0;

inline void grow(void *p) {
    if (!g_on || !p) return;
    g_live += static_cast<long long>(malloc_usable_size(p));
    if (g_live > g_peak) g_peak = g_live;
}

inline void shrink(void *p) {
    if (g_on && p) g_live -= static_cast<long long>(malloc_usable_size(p));
}

}  // namespace

namespace kfbench {

void heap_count_start() {
    if (!g_tracking) g_live = 0;
    g_peak = g_live;
    g_on = true;
}

long long heap_count_stop() {
    if (!g_tracking) g_on = false;
    return g_peak;
}

void heap_track() {
    g_live = 0;
    g_peak = 0;
    g_tracking = true;
    g_on = true;
}

long long heap_in_use() {
    return g_tracking ? g_live : -1;
}

bool heap_counting_built() {
    return true;
}

}  // namespace kfbench

extern "C" {

void *malloc(size_t n) {
    void *p = __libc_malloc(n);
    grow(p);
    return p;
}

void *calloc(size_t n, size_t size) {
    void *p = __libc_calloc(n, size);
    grow(p);
    return p;
}

void *realloc(void *p, size_t n) {
    if (p && n == 0) {
        shrink(p);
        return __libc_realloc(p, n);
    }
    const long long before = (g_on && p) ? static_cast<long long>(malloc_usable_size(p)) : 0;
    void *q = __libc_realloc(p, n);
    if (q && g_on) {
        g_live += static_cast<long long>(malloc_usable_size(q)) - before;
        if (g_live > g_peak) g_peak = g_live;
    }
    return q;
}

void free(void *p) {
    shrink(p);
    __libc_free(p);
}

void *memalign(size_t align, size_t n) {
    void *p = __libc_memalign(align, n);
    grow(p);
    return p;
}

void *aligned_alloc(size_t align, size_t n) {
    return memalign(align, n);
}

int posix_memalign(void **out, size_t align, size_t n) {
    void *p = memalign(align, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}

}  // extern "C"

#else  // sanitizer builds: no counting

namespace kfbench {

void heap_count_start() {}

long long heap_count_stop() {
    return -1;
}

void heap_track() {}

long long heap_in_use() {
    return -1;
}

bool heap_counting_built() {
    return false;
}

}  // namespace kfbench

#endif
