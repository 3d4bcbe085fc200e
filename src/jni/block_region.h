// Copying a parameter block out of a Java byte array with GetByteArrayRegion, without an
// ExceptionCheck on the common path.
#ifndef TORVANEL_JNI_BLOCK_REGION_H
#define TORVANEL_JNI_BLOCK_REGION_H

#include <jni.h>

#include "base/invariant.h"

namespace torvanel {

// The first byte of the buffer before the copy: no parameter block starts with it (a block
// starts with its count).
constexpr char kBlockNotCopied = static_cast<char>(0xFF);

// Copies the first `length` (at least 1) bytes of `array` to `out`. False, with the exception
// pending, when the copy failed. A failed region copy writes nothing, so a first byte that no
// longer holds kBlockNotCopied tells of success without an ExceptionCheck; only bytes that
// really start with it pay for the check.
inline bool copyBlockRegion(JNIEnv* env, jbyteArray array, jsize length, char* out) {
  // With no byte to copy the first byte would keep kBlockNotCopied, and the check below would
  // ask for an exception that no copy threw.
  TORVANEL_ASSERT(length >= 1);
  out[0] = kBlockNotCopied;
  env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(out));
  return out[0] != kBlockNotCopied || !env->ExceptionCheck();
}

}  // namespace torvanel

#endif
