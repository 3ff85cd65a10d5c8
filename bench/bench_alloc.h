// Heap counting for the peak-memory measurement (bench_alloc.cpp).
#ifndef KINOFILES_BENCH_ALLOC_H
#define KINOFILES_BENCH_ALLOC_H

namespace kfbench {

// Starts counting from zero the bytes of blocks allocated from now on (or,
// once heap_track() has run, from the bytes already in use).
void heap_count_start();
// Stops counting and returns the largest number of counted bytes that were
// in use at one time since heap_count_start().
long long heap_count_stop();
// Counts every block allocated from now on for the rest of the process, and
// subtracts it when it is freed, also across heap_count_start/stop: a peak then
// includes what was held before the count started. For a process of its own
// that calls it first, before anything it measures is allocated.
void heap_track();
// The bytes in use in the blocks counted since heap_track() (-1 without it).
long long heap_in_use();
// False in builds without the counting allocator (sanitizer builds).
bool heap_counting_built();

}  // namespace kfbench

#endif  // KINOFILES_BENCH_ALLOC_H
