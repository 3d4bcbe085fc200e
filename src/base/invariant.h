// TORVANEL_ASSERT(condition): a check of an invariant that the code around it relies on and
// that no input can break, only a mistake in the plug-in. Where it is on (Debug builds and the
// sanitizer builds, TORVANEL_ASSERTIONS=1) a false condition prints the condition and its place
// on stderr and aborts; elsewhere (Release, the shipped plug-in) it compiles to nothing and its
// condition is not evaluated, so it may be costly but must have no effect.
#ifndef TORVANEL_BASE_INVARIANT_H
#define TORVANEL_BASE_INVARIANT_H

#if TORVANEL_ASSERTIONS

#include <cstdio>
#include <cstdlib>

namespace torvanel {

[[noreturn]] inline void invariantBroken(const char* condition, const char* file,
                                         int line) noexcept {
  std::fprintf(stderr, "torvanel: invariant broken at %s:%d: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace torvanel

#define TORVANEL_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::torvanel::invariantBroken(#condition, __FILE__, __LINE__))

#else

#define TORVANEL_ASSERT(condition) static_cast<void>(0)

#endif

#endif
