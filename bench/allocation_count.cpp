// Replacements of the global allocation functions that count every
// allocation. They live in a file of their own: inlined into the callers of
// new and delete, the compiler saw free() applied to memory from operator
// new and warned (-Wmismatched-new-delete), although both ends are these
// replacements and agree.
#include "allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> count{0};
}

long allocation_count() { return count.load(std::memory_order_relaxed); }

void *operator new(std::size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
