// Replaces malloc, free, calloc, realloc and the aligned allocators for the
// whole program (the way glibc lets a program supply its own allocator) and
// forwards each to glibc's own implementation. While counting, every block
// handed out is recorded in a fixed table with the size asked for, so free
// and realloc can subtract exactly what was added; blocks from before
// heap_count_begin are passed through untouched.
#include "heap_count.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

extern "C" {
void *__libc_malloc(size_t);
void __libc_free(void *);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
}

namespace {

// Open addressing over pointers; a decode holds a few hundred blocks at most.
constexpr size_t kSlots = size_t(1) << 16;
void *const kTombstone = reinterpret_cast<void *>(1);

struct Slot {
    void *block;
    size_t size;
};

Slot table[kSlots];
bool counting = false;
vellox_bench::HeapFigures figures;
bool overflowed = false;

size_t slot_of(void *p)
{
    return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 48;
}

void record(void *p, size_t size)
{
    if (!counting || p == nullptr)
        return;
    for (size_t i = slot_of(p), n = 0; n < kSlots; i = (i + 1) % kSlots, n++)
        if (table[i].block == nullptr || table[i].block == kTombstone) {
            table[i] = {p, size};
            figures.allocations++;
            figures.in_use += size;
            if (figures.in_use > figures.peak)
                figures.peak = figures.in_use;
            return;
        }
    overflowed = true;
}

void forget(void *p)
{
    if (p == nullptr)
        return;
    for (size_t i = slot_of(p), n = 0; n < kSlots && table[i].block != nullptr;
         i = (i + 1) % kSlots, n++)
        if (table[i].block == p) {
            figures.in_use -= table[i].size;
            table[i] = {kTombstone, 0};
            return;
        }
}

}  // namespace

namespace vellox_bench {

void heap_count_begin()
{
    std::memset(table, 0, sizeof table);
    figures = HeapFigures();
    overflowed = false;
    counting = true;
}

HeapFigures heap_count_end()
{
    counting = false;
    if (overflowed)
        figures.peak = SIZE_MAX;  // more live blocks than the table holds
    return figures;
}

}  // namespace vellox_bench

extern "C" {

void *malloc(size_t size)
{
    void *p = __libc_malloc(size);
    record(p, size);
    return p;
}

void free(void *p)
{
    forget(p);
    __libc_free(p);
}

void *calloc(size_t count, size_t size)
{
    void *p = __libc_calloc(count, size);
    record(p, count * size);
    return p;
}

void *realloc(void *old, size_t size)
{
    void *p = __libc_realloc(old, size);
    if (p != nullptr || size == 0) {
        forget(old);
        record(p, size);
    }
    return p;
}

void *memalign(size_t alignment, size_t size)
{
    void *p = __libc_memalign(alignment, size);
    record(p, size);
    return p;
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    record(p, size);
    *out = p;
    return 0;
}

}  // extern "C"
