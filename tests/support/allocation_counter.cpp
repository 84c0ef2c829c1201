// Replacement operator new/delete (or the sanitizer malloc hook) that feed
// allocation_counter. A separate source file, not inline: a replacement
// operator new must be defined once per program, outside any header.

#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Plain integers: read and written from inside the allocator, so they must
// need no construction of their own.
thread_local long long t_allocations = 0;
std::atomic<long long> g_allocations{0};

void count_allocation()
{
    ++t_allocations;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GW_SANITIZER_ALLOCATOR
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GW_SANITIZER_ALLOCATOR
#endif

#ifdef GW_SANITIZER_ALLOCATOR
// The sanitizer runtime owns operator new; its allocator reports every allocation to a hook.
#include <sanitizer/allocator_interface.h>

namespace {

void on_malloc(const volatile void*, std::size_t)
{
    count_allocation();
}
void on_free(const volatile void*) {}

const bool hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;

}  // namespace

bool allocation_counter::counting()
{
    return hooks_installed;
}
#else
bool allocation_counter::counting()
{
    return true;
}

void* operator new(std::size_t size)
{
    count_allocation();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, std::align_val_t align)
{
    count_allocation();
    const std::size_t a = std::size_t(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align)
{
    return operator new(size, align);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#endif

long long allocation_counter::thread_count()
{
    return t_allocations;
}

long long allocation_counter::process_count()
{
    return g_allocations.load(std::memory_order_relaxed);
}
