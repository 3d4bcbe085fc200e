/*
 * Replaces the global allocation operators of the whole binary with malloc and free, plus a
 * per-thread switch that FailingAllocations sets and clears. Other threads keep allocating
 * normally.
 */
#include "failing_allocation.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace torvanel::test {
namespace {
thread_local AllocationFailure t_failure = AllocationFailure::kNone;
}  // namespace

FailingAllocations::FailingAllocations(AllocationFailure failure) { t_failure = failure; }
// Goes back to kNone, not to an earlier value, so the end of an inner object also ends an outer
// one's failures.
FailingAllocations::~FailingAllocations() { t_failure = AllocationFailure::kNone; }

}  // namespace torvanel::test

using torvanel::test::AllocationFailure;
using torvanel::test::t_failure;

void* operator new(std::size_t size) {
  if (t_failure == AllocationFailure::kBadAlloc) throw std::bad_alloc();
  if (t_failure == AllocationFailure::kLengthError) {
    t_failure = AllocationFailure::kNone;  // the exception's own text is allocated
    std::length_error error("too long");
    t_failure = AllocationFailure::kLengthError;
    throw error;
  }
  // malloc(0) may return null, which would look like exhausted memory, so one byte is requested
  // instead.
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
