// Counts heap allocations for tests and benchmarks that promise none in a hot
// path. Linking allocation_counter.cpp into an executable replaces its global
// operator new; under AddressSanitizer or ThreadSanitizer, whose runtimes own
// operator new, it counts through the sanitizer allocator's malloc hook
// instead (there malloc() is counted too, not only operator new).
// Any thread may call these; each allocation is counted for the thread that
// made it and for the process.
#pragma once

namespace allocation_counter {

// Whether allocations are counted in this build (false only if the
// sanitizer runtime refused the hook): a zero count means nothing otherwise.
bool counting();

// Allocations made so far by the calling thread.
long long thread_count();

// Allocations made so far by every thread of the process.
long long process_count();

}  // namespace allocation_counter
