#include "jni/lua_answer.h"

#include <charconv>
#include <cstring>
#include <string>

#include "base/memory_errors.h"
#include "base/scratch_string.h"
#include "jni/block_array.h"
#include "jni/java_report.h"
#include "jni/jni_guards.h"
#include "marshal/parameter_block.h"
#include "state/global_state.h"
#include "state/lua_asks.h"

namespace torvanel {

namespace {

// The failure texts a block carries to Java; the texts of what cannot cross are call's.
ScratchSlot g_failureScratch;

void appendDecimal(std::string& out, size_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The block of one string made of `count` pieces.
struct Piece {
  const char* bytes;
  size_t length;
};
void writeFailureBlock(std::string& block, const Piece* pieces, size_t count) {
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += pieces[i].length;
  block.assign("1#S");
  appendDecimal(block, total);
  block += '*';
  for (size_t i = 0; i < count; ++i) block.append(pieces[i].bytes, pieces[i].length);
  block += '#';
}

void handFailurePieces(JNIEnv* env, jclass cls, uint64_t token, const Piece* pieces, size_t count) {
  ScratchString block(g_failureScratch);
  jbyteArray array = nullptr;
  if (grewWithinMemory([&] { writeFailureBlock(block.get(), pieces, count); })) {
    array = newBlockArray(env, block.get());
    clearPendingException(env);
  }
  // Without the text (memory ran out), Java says the answer could not be handed over.
  ScopedLocalRef<jbyteArray> owned(env, array);
  handLuaAnswer(env, cls, token, array != nullptr, array);
}

Piece text(const char* bytes) { return Piece{bytes, std::strlen(bytes)}; }

}  // namespace

bool answerTarget(JNIEnv*& env, jclass& cls) noexcept {
  cls = g_javaClass.load(std::memory_order_acquire);
  if (cls == nullptr || g_javaVM == nullptr) return false;
  void* found = nullptr;
  if (g_javaVM->GetEnv(&found, JNI_VERSION_1_6) != JNI_OK) return false;
  env = static_cast<JNIEnv*>(found);
  return true;
}

void handLuaAnswer(JNIEnv* env, jclass cls, uint64_t token, bool failed,
                   jbyteArray block) noexcept {
  // luaAnswered's id was found when the class was bound.
  jvalue arguments[3];
  arguments[0].j = static_cast<jlong>(token);
  arguments[1].z = failed ? JNI_TRUE : JNI_FALSE;
  arguments[2].l = block;
  env->CallStaticVoidMethodA(cls, g_luaAnsweredMethod, arguments);
  clearPendingException(env);
}

void handLuaFailure(JNIEnv* env, jclass cls, uint64_t token, const char* head, const char* detail,
                    size_t detailLength, const char* tail) noexcept {
  const Piece pieces[] = {text(head), Piece{detail, detailLength}, text(tail)};
  handFailurePieces(env, cls, token, pieces, 3);
}

size_t handLuaResults(lua_State* L, JNIEnv* env, jclass cls, uint64_t token, const char* id,
                      size_t idLength, int first, int last) noexcept {
  if (holdsTable(L, first, last) && !lua_checkstack(L, kTableWriteSlots)) {
    const Piece pieces[] = {text("Torvanel -> requestLua(\""), Piece{id, idLength},
                            text("\"): no room on the Lua stack to write the results' tables")};
    handFailurePieces(env, cls, token, pieces, 3);
    return 0;
  }
  BlockWriteError error{};
  size_t blockLength = 0;
  ScopedLocalRef<jbyteArray> block(env,
                                   newTableBlockArray(L, env, first, last, error, &blockLength));
  if (block) {
    handLuaAnswer(env, cls, token, false, block.get());
    return blockLength;
  }
  clearPendingException(env);
  char detail[kBlockWriteErrorTextCapacity];
  size_t length = 0;
  if (error.kind == BlockWriteError::Kind::kOutOfMemory) {
    length = std::strlen(std::strcpy(detail, "memory error writing the results"));
  } else {
    length = describeBlockWriteError(error, detail, sizeof detail);
  }
  // The values are the callback's results, not arguments: "result 2 is a function".
  const char kArgument[] = "argument ";
  Piece what{detail, length};
  Piece word{"", 0};
  if (length >= sizeof kArgument - 1 && std::memcmp(detail, kArgument, sizeof kArgument - 1) == 0) {
    word = text("result ");
    what = Piece{detail + sizeof kArgument - 1, length - (sizeof kArgument - 1)};
  }
  const Piece pieces[] = {text("Torvanel -> requestLua(\""), Piece{id, idLength}, text("\"): "),
                          word, what};
  handFailurePieces(env, cls, token, pieces, 5);
  return 0;
}

void handDroppedReplies(JNIEnv* env, jclass cls) noexcept {
  const size_t count = g_droppedReplyCount;
  const uint64_t* tokens = droppedReplies();
  for (size_t i = 0; i < count; ++i) handLuaAnswer(env, cls, tokens[i], true, nullptr);
  clearDroppedReplies();
}

void closeLuaAsks(JNIEnv* env, jclass cls) noexcept {
  if (repliesDropped()) handDroppedReplies(env, cls);
  if (!takeAsksQueued()) return;
  env->CallStaticVoidMethod(cls, g_luaAsksClosedMethod);
  clearPendingException(env);
}

}  // namespace torvanel
