#include "jni/java_upcall.h"

#include <cstring>

#include "base/fixed_text.h"

namespace torvanel {

Failure composedFailure(UpcallFailureText& text, const char* function, const char* id,
                        const char* tail, const char* detail, size_t detailLength) {
  FixedText composed(text.text, kUpcallTextCapacity);
  composed.append("Torvanel -> ").append(function).append("(\"");
  composed.appendCut(id, std::strlen(id), kUpcallIdShown).append("\")");
  composed.append(tail).append(detail, detailLength);
  text.length = composed.size();
  return Failure::composed("", text.text, text.length, "");
}

Failure JavaUpcall::tableParameters(lua_State* L, int first, int last, const char* id,
                                    UpcallFailureText& text) {
  BlockWriteError error{};
  JNIEnv* env = scope_.env();
  params_ = newTableBlockArray(L, env, first, last, error);
  if (params_ != nullptr) return Failure();
  if (error.kind == BlockWriteError::Kind::kOutOfMemory) {
    return Failure::text(texts_->parametersTooBig);
  }
  // Arguments are numbered as Lua numbers them: the id is argument 1.
  error.argument += first - 1;
  char detail[kUpcallTextCapacity];
  const size_t length = describeBlockWriteError(error, detail, sizeof detail);
  return composedFailure(text, texts_->function, id, ": ", detail, length);
}

}  // namespace torvanel
