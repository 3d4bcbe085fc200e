// A library built as the device plug-in is, with one import an API level 19 device lacks, for
// the import check to find: the case is chosen by the definition it is compiled with (none, a
// trivially destructible thread_local, or dl_iterate_phdr with libdl.so needed: the library
// imports nothing the check refuses).
#include <cstdlib>

#if defined(SEED_NEWLOCALE)
#include <locale.h>
#endif
#if defined(SEED_DL_ITERATE_PHDR) || defined(SEED_DL_ITERATE_PHDR_WITH_LIBDL)
#include <link.h>
#endif

namespace {

#if defined(SEED_THREAD_LOCAL_DESTRUCTOR)
struct PerThread {
  ~PerThread() { count = 0; }
  volatile int count = 0;
};
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) int seeded_import(const char* text) {
#if defined(SEED_NEWLOCALE)
  // newlocale comes with API level 21.
  (void)text;
  locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const int found = locale != static_cast<locale_t>(0);
  if (found) freelocale(locale);
  return found;
#elif defined(SEED_THREAD_LOCAL_DESTRUCTOR)
  // A thread_local object with a destructor has it registered through
  // __cxa_thread_atexit_impl, which comes with API level 23.
  thread_local PerThread perThread;
  perThread.count = perThread.count + (text != nullptr ? 1 : 0);
  return perThread.count;
#elif defined(SEED_TRIVIAL_THREAD_LOCAL)
  // Emulated TLS (no __tls_get_addr) of a trivially destructible object: nothing past API 19.
  thread_local int perThread = 0;
  perThread = perThread + (text != nullptr ? 1 : 0);
  return perThread;
#elif defined(SEED_DL_ITERATE_PHDR) || defined(SEED_DL_ITERATE_PHDR_WITH_LIBDL)
  // dl_iterate_phdr is libdl's on a device: the library must need libdl.so (the build links it
  // for the second case only).
  (void)text;
  return dl_iterate_phdr([](dl_phdr_info*, size_t, void*) { return 1; }, nullptr);
#elif defined(SEED_UNLISTED)
  // glibc's secure_getenv, which bionic has at no level.
  return secure_getenv(text) != nullptr;
#else
  return std::atoi(text);
#endif
}
