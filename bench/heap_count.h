// Counting the heap a decode uses: malloc and its relatives replaced for the
// whole process (heap_count.cpp, linked into vellox-bench-heap only), the
// glibc allocator still doing the work. Only blocks allocated between begin
// and end are counted, at the size asked for.
#ifndef VELLOX_BENCH_HEAP_COUNT_H
#define VELLOX_BENCH_HEAP_COUNT_H

#include <cstddef>

namespace vellox_bench {

struct HeapFigures {
    size_t peak = 0;         // most bytes in use at once
    size_t allocations = 0;  // blocks allocated
    size_t in_use = 0;       // bytes still in use at the end
};

void heap_count_begin();
HeapFigures heap_count_end();

}  // namespace vellox_bench

#endif  // VELLOX_BENCH_HEAP_COUNT_H
