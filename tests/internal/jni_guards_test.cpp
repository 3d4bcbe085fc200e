// The JNI guards against a stand-in JNIEnv whose functions only record what they were given:
// each reference a guard owns is deleted once, when it lets it go; a reset to the reference it
// already holds deletes nothing and keeps it; a released or borrowed reference is never
// deleted.
#include "jni/jni_guards.h"

#include <gtest/gtest.h>
#include <jni.h>

#include <cstdint>
#include <vector>

namespace {

using torvanel::ScopedLocalOrBorrowedRef;
using torvanel::ScopedLocalRef;

std::vector<jobject> g_deleted;

// A JNIEnv that has DeleteLocalRef only (a guard that calls anything else crashes the test).
class RecordingEnv {
 public:
  RecordingEnv() {
    functions_.DeleteLocalRef = [](JNIEnv*, jobject ref) { g_deleted.push_back(ref); };
    env_.functions = &functions_;
    g_deleted.clear();
  }
  JNIEnv* get() { return &env_; }

 private:
  JNINativeInterface_ functions_{};
  JNIEnv env_{};
};

jstring fakeRef(uintptr_t n) { return reinterpret_cast<jstring>(n * 16); }

using Deleted = std::vector<jobject>;

TEST(ScopedLocalRef, DeletesWhatItHoldsOnceWhenItLetsItGo) {
  RecordingEnv env;
  {
    ScopedLocalRef<jstring> ref(env.get(), fakeRef(1));
    ref.reset(fakeRef(2));
    EXPECT_EQ(Deleted{fakeRef(1)}, g_deleted);
    ScopedLocalRef<jstring> moved(std::move(ref));
    EXPECT_EQ(nullptr, ref.get());
    EXPECT_EQ(fakeRef(2), moved.get());
  }
  EXPECT_EQ((Deleted{fakeRef(1), fakeRef(2)}), g_deleted);
}

TEST(ScopedLocalRef, ResetToTheReferenceItHoldsDeletesNothing) {
  RecordingEnv env;
  {
    ScopedLocalRef<jstring> ref(env.get(), fakeRef(1));
    ref.reset(ref.get());
    EXPECT_EQ(Deleted{}, g_deleted);
    EXPECT_EQ(fakeRef(1), ref.get());
    ScopedLocalRef<jstring> none(env.get(), nullptr);
    none.reset();
    none.reset(nullptr);
  }
  EXPECT_EQ(Deleted{fakeRef(1)}, g_deleted) << "deleted once, by the destructor";
}

TEST(ScopedLocalRef, ReleasedReferenceIsTheCallersAndNotDeleted) {
  RecordingEnv env;
  jstring released = nullptr;
  {
    ScopedLocalRef<jstring> ref(env.get(), fakeRef(1));
    released = ref.release();
    EXPECT_FALSE(ref);
  }
  EXPECT_EQ(fakeRef(1), released);
  EXPECT_EQ(Deleted{}, g_deleted);
}

TEST(ScopedLocalOrBorrowedRef, DeletesALocalReferenceAndNeverABorrowedOne) {
  RecordingEnv env;
  {
    auto local = ScopedLocalOrBorrowedRef<jstring>::local(env.get(), fakeRef(1));
    auto borrowed = ScopedLocalOrBorrowedRef<jstring>::borrowed(env.get(), fakeRef(2));
    EXPECT_TRUE(local.owned());
    EXPECT_FALSE(borrowed.owned());
    EXPECT_EQ(fakeRef(1), local.get());
    EXPECT_EQ(fakeRef(2), borrowed.get());
    auto moved = std::move(local);
    EXPECT_FALSE(local);
    borrowed.reset();
    EXPECT_FALSE(borrowed);
    EXPECT_EQ(Deleted{}, g_deleted);
  }
  EXPECT_EQ(Deleted{fakeRef(1)}, g_deleted) << "the local one, once";

  g_deleted.clear();
  {
    auto local = ScopedLocalOrBorrowedRef<jstring>::local(env.get(), fakeRef(3));
    local.reset();
    EXPECT_EQ(Deleted{fakeRef(3)}, g_deleted);
    auto none = ScopedLocalOrBorrowedRef<jstring>::local(env.get(), nullptr);
    EXPECT_FALSE(none);
  }
  EXPECT_EQ(Deleted{fakeRef(3)}, g_deleted);
}

}  // namespace
