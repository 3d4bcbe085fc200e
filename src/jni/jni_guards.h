// Move-only owners of the JNI resources that native code borrows: a local reference (or a
// reference that may be a borrowed one instead), the elements of a byte array that is only
// read, the modified UTF-8 characters of a string, and an object's monitor.
// Each gives its resource back in its destructor. They live only in frames that never call a
// Lua function that can raise (a longjmp would skip the destructor).
#ifndef TORVANEL_JNI_JNI_GUARDS_H
#define TORVANEL_JNI_JNI_GUARDS_H

#include <jni.h>

#include <utility>

namespace torvanel {

// A local reference, deleted by the destructor (null is allowed and deletes nothing).
template <typename T>
class ScopedLocalRef {
 public:
  ScopedLocalRef(JNIEnv* env, T ref) noexcept : env_(env), ref_(ref) {}
  ScopedLocalRef(ScopedLocalRef&& other) noexcept : env_(other.env_), ref_(other.release()) {}
  ScopedLocalRef& operator=(ScopedLocalRef&& other) noexcept {
    if (this != &other) {
      reset(other.release());
      env_ = other.env_;
    }
    return *this;
  }
  ScopedLocalRef(const ScopedLocalRef&) = delete;
  ScopedLocalRef& operator=(const ScopedLocalRef&) = delete;
  ~ScopedLocalRef() { reset(); }

  // Deletes the reference held, then holds `ref`. Resetting to the reference already held
  // does nothing (it stays held, undeleted).
  void reset(T ref = nullptr) noexcept {
    if (ref == ref_) return;
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    ref_ = ref;
  }

  // Gives the reference up without deleting it; the caller owns it now.
  [[nodiscard]] T release() noexcept { return std::exchange(ref_, nullptr); }

  T get() const noexcept { return ref_; }
  explicit operator bool() const noexcept { return ref_ != nullptr; }

 private:
  JNIEnv* env_;
  T ref_;
};

// A reference that is either a local one, owned and deleted by the destructor as
// ScopedLocalRef deletes it, or a borrowed one, which another owner keeps alive for longer than
// the guard (a global reference kept in a table) and which the guard never deletes. get() is
// used the same way for both.
template <typename T>
class ScopedLocalOrBorrowedRef {
 public:
  static ScopedLocalOrBorrowedRef local(JNIEnv* env, T ref) noexcept { return {env, ref, true}; }
  static ScopedLocalOrBorrowedRef borrowed(JNIEnv* env, T ref) noexcept {
    return {env, ref, false};
  }
  ScopedLocalOrBorrowedRef(ScopedLocalOrBorrowedRef&& other) noexcept
      : env_(other.env_), ref_(std::exchange(other.ref_, nullptr)), owned_(other.owned_) {}
  ScopedLocalOrBorrowedRef& operator=(ScopedLocalOrBorrowedRef&& other) noexcept {
    if (this != &other) {
      reset();
      env_ = other.env_;
      ref_ = std::exchange(other.ref_, nullptr);
      owned_ = other.owned_;
    }
    return *this;
  }
  ScopedLocalOrBorrowedRef(const ScopedLocalOrBorrowedRef&) = delete;
  ScopedLocalOrBorrowedRef& operator=(const ScopedLocalOrBorrowedRef&) = delete;
  ~ScopedLocalOrBorrowedRef() { reset(); }

  // Deletes the reference when it is owned; holds none afterwards.
  void reset() noexcept {
    if (owned_ && ref_ != nullptr) env_->DeleteLocalRef(ref_);
    ref_ = nullptr;
  }

  // Gives the reference up without deleting it; the caller deletes it when owned().
  [[nodiscard]] T release() noexcept { return std::exchange(ref_, nullptr); }

  T get() const noexcept { return ref_; }
  bool owned() const noexcept { return owned_; }
  explicit operator bool() const noexcept { return ref_ != nullptr; }

 private:
  ScopedLocalOrBorrowedRef(JNIEnv* env, T ref, bool owned) noexcept
      : env_(env), ref_(ref), owned_(owned) {}

  JNIEnv* env_;
  T ref_;
  bool owned_;
};

// The elements of a byte array that are only read: released with JNI_ABORT, so nothing is
// copied back over what another thread may have written into the array meanwhile. get() is
// null when GetByteArrayElements failed.
class ScopedByteArrayRO {
 public:
  ScopedByteArrayRO(JNIEnv* env, jbyteArray array) noexcept
      : env_(env), array_(array), elements_(env->GetByteArrayElements(array, nullptr)) {}
  ScopedByteArrayRO(ScopedByteArrayRO&& other) noexcept
      : env_(other.env_),
        array_(other.array_),
        elements_(std::exchange(other.elements_, nullptr)) {}
  ScopedByteArrayRO& operator=(ScopedByteArrayRO&&) = delete;
  ScopedByteArrayRO(const ScopedByteArrayRO&) = delete;
  ScopedByteArrayRO& operator=(const ScopedByteArrayRO&) = delete;
  ~ScopedByteArrayRO() { reset(); }

  void reset() noexcept {
    if (elements_ != nullptr) env_->ReleaseByteArrayElements(array_, elements_, JNI_ABORT);
    elements_ = nullptr;
  }

  const char* get() const noexcept { return reinterpret_cast<const char*>(elements_); }

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jbyte* elements_;
};

// The modified UTF-8 characters of a non-null string, NUL-terminated. c_str() is null when
// GetStringUTFChars failed.
class ScopedUtfChars {
 public:
  ScopedUtfChars(JNIEnv* env, jstring string) noexcept
      : env_(env), string_(string), chars_(env->GetStringUTFChars(string, nullptr)) {}
  ScopedUtfChars(ScopedUtfChars&& other) noexcept
      : env_(other.env_), string_(other.string_), chars_(std::exchange(other.chars_, nullptr)) {}
  ScopedUtfChars& operator=(ScopedUtfChars&&) = delete;
  ScopedUtfChars(const ScopedUtfChars&) = delete;
  ScopedUtfChars& operator=(const ScopedUtfChars&) = delete;
  ~ScopedUtfChars() { reset(); }

  void reset() noexcept {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
    chars_ = nullptr;
  }

  const char* c_str() const noexcept { return chars_; }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_;
};

// The monitor of an object, entered by the constructor (when MonitorEnter fails, the guard
// holds nothing) and left by exit() or by the destructor.
//
// A failed exit is treated the same way by every holder: it is a failure of the work done
// under the monitor, reported as that work's failures are (raised as the holder's exit text in
// Lua mode, with the exception that MonitorExit may have left cleared; thrown as a
// RuntimeException with the holder's exit text in Java mode), unless the work has failed
// already: then its own failure is reported, and the destructor leaves the monitor without
// looking at the outcome. So the normal exit is exit(), whose outcome is looked at, and every
// early return leaves through the destructor.
class [[nodiscard]] ScopedMonitor {
 public:
  ScopedMonitor() noexcept = default;
  ScopedMonitor(JNIEnv* env, jobject object) noexcept
      : env_(env), object_(env->MonitorEnter(object) == JNI_OK ? object : nullptr) {}
  ScopedMonitor(ScopedMonitor&& other) noexcept
      : env_(other.env_), object_(std::exchange(other.object_, nullptr)) {}
  ScopedMonitor& operator=(ScopedMonitor&& other) noexcept {
    if (this != &other) {
      reset();
      env_ = other.env_;
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ScopedMonitor(const ScopedMonitor&) = delete;
  ScopedMonitor& operator=(const ScopedMonitor&) = delete;
  ~ScopedMonitor() { reset(); }

  // Enters the monitor of `object`, in a guard that holds none, and returns whether it is held
  // now (MonitorEnter succeeded).
  bool enter(JNIEnv* env, jobject object) noexcept {
    env_ = env;
    if (env->MonitorEnter(object) != JNI_OK) return false;
    object_ = object;
    return true;
  }

  // Whether the monitor is held: entered and not left yet.
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // The normal exit: leaves the monitor, held, and returns whether MonitorExit succeeded. The
  // guard holds nothing afterwards, whatever the outcome.
  [[nodiscard]] bool exit() noexcept {
    return env_->MonitorExit(std::exchange(object_, nullptr)) == JNI_OK;
  }

  // Leaves the monitor, when held, without looking at the outcome.
  void reset() noexcept {
    if (object_ != nullptr) env_->MonitorExit(std::exchange(object_, nullptr));
  }

 private:
  JNIEnv* env_ = nullptr;
  jobject object_ = nullptr;
};

}  // namespace torvanel

#endif
