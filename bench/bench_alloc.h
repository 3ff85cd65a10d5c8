// Heap counting for the peak-memory measurement (bench_alloc.cpp).
#ifndef KINOFILES_BENCH_ALLOC_H
#define KINOFILES_BENCH_ALLOC_H

namespace kfbench {

// Starts counting from zero the bytes of blocks allocated from now on.
void heap_count_start();
// Stops counting and returns the largest number of counted bytes that were
// in use at one time.
long long heap_count_stop();
// False in builds without the counting allocator (sanitizer builds).
bool heap_counting_built();

}  // namespace kfbench

#endif  // KINOFILES_BENCH_ALLOC_H
