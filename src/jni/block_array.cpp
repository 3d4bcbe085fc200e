#include "jni/block_array.h"

#include "base/memory_errors.h"
#include "base/scratch_string.h"

namespace torvanel {

jbyteArray newTableBlockArray(lua_State* L, JNIEnv* env, int first, int last,
                              BlockWriteError& error, size_t* length) {
  ScratchString block(g_blockScratch);
  bool accepted = false;
  if (!grewWithinMemory([&] { accepted = writeBlockValues(L, first, last, block.get(), error); })) {
    error.kind = BlockWriteError::Kind::kOutOfMemory;
    return nullptr;
  }
  if (!accepted) return nullptr;
  jbyteArray array = newBlockArray(env, block.get());
  if (array == nullptr) error.kind = BlockWriteError::Kind::kOutOfMemory;
  if (length != nullptr) *length = block.get().size();
  return array;
}

}  // namespace torvanel
