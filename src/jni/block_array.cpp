#include "jni/block_array.h"

#include "base/memory_errors.h"
#include "base/scratch_string.h"

namespace torvanel {

jbyteArray newTableBlockArray(lua_State* L, JNIEnv* env, int first, int last,
                              BlockWriteError& error) {
  ScratchString block(g_blockScratch);
  bool accepted = false;
  if (!grewWithinMemory([&] { accepted = writeBlockValues(L, first, last, block.get(), error); })) {
    error.kind = BlockWriteError::Kind::kNone;
    return nullptr;
  }
  if (!accepted) return nullptr;
  return newBlockArray(env, block.get());
}

}  // namespace torvanel
