// Makes the test binary's operator new fail on demand, so that the conversions' answers to a
// failed allocation can be tested: std::bad_alloc as when memory runs out, or std::length_error
// as std::string throws when it would grow past its max_size() (which only a 32-bit process
// reaches in practice).
#ifndef TORVANEL_TESTS_UTF8_FAILING_ALLOCATION_H
#define TORVANEL_TESTS_UTF8_FAILING_ALLOCATION_H

namespace torvanel::test {

enum class AllocationFailure { kNone, kBadAlloc, kLengthError };

// Every allocation on this thread fails as given while the object lives.
class FailingAllocations {
 public:
  explicit FailingAllocations(AllocationFailure failure);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace torvanel::test

#endif
