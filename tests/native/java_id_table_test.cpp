// callJava's id table itself (javaIdString), in the real VM: an id gets a Java string of its own
// bytes, also when the table holds an id that differs from it in one byte only, at any position
// and of any length the table keeps; ids up to the table's length limit are kept (a later call
// borrows the kept string), longer ones never are.
//
// The table's code runs here from the internal library linked into the test (its own copy of
// the table), in the real VM, next to the loaded plug-in, which is not used.
#include <gtest/gtest.h>
#include <jni.h>

#include <string>

#include "jni/java_id_cache.h"
#include "test_jvm.h"

namespace {

using torvanel::clearJavaIds;
using torvanel::javaIdString;
using torvanel::kMaxCachedIdLength;

class JavaIdTable : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    env_ = testjvm::env();
    clearJavaIds(env_);
  }
  void TearDown() override {
    clearJavaIds(env_);
    testjvm::Test::TearDown();
  }

  // The characters of the string javaIdString gives for `id`, and whether the table keeps it
  // (the string is borrowed from the table).
  struct Answer {
    std::string chars;
    bool kept;
  };
  Answer look(const std::string& id) {
    auto string = javaIdString(env_, id.c_str());
    if (!string) {
      ADD_FAILURE() << "no string for " << id;
      return {};
    }
    const char* chars = env_->GetStringUTFChars(string.get(), nullptr);
    Answer answer{chars, !string.owned()};
    env_->ReleaseStringUTFChars(string.get(), chars);
    return answer;
  }

  JNIEnv* env_ = nullptr;
};

// For every length the table keeps and every position: an id of "a"s and the same id with a
// "b" at that position, each looked up twice in turn. Ids that differ in one byte only have
// the same ends everywhere else, so they land in the same set; each must still get its own
// string. Leaving a byte out of the comparison (the middle one of a three-byte id, the one
// byte between the ends of a seventeen-byte id) gives one of them the other's string.
TEST_F(JavaIdTable, IdsOneByteApartGetTheirOwnStrings) {
  int wrong = 0;
  for (size_t length = 1; length <= kMaxCachedIdLength; ++length) {
    const std::string same(length, 'a');
    for (size_t position = 0; position < length; ++position) {
      std::string apart = same;
      apart[position] = 'b';
      const std::string* const ids[] = {&same, &apart};
      for (int round = 0; round < 2; ++round) {
        for (const std::string* id : ids) {
          const Answer answer = look(*id);
          if ((answer.chars != *id || !answer.kept) && ++wrong <= 10) {
            ADD_FAILURE() << "length " << length << ", position " << position << ", round " << round
                          << ": " << *id << " got " << answer.chars
                          << (answer.kept ? "" : " (not kept)");
          }
        }
      }
    }
  }
  EXPECT_EQ(0, wrong);
}

// Ids one byte shorter than the limit and of the limit are kept from their first call on; an
// id one byte longer gets a new string of its own each time.
TEST_F(JavaIdTable, IdsUpToTheLengthLimitAreKeptLongerOnesNever) {
  struct Case {
    size_t length;
    bool kept;
  };
  for (const Case c : {Case{kMaxCachedIdLength - 1, true}, Case{kMaxCachedIdLength, true},
                       Case{kMaxCachedIdLength + 1, false}}) {
    SCOPED_TRACE(c.length);
    std::string id(c.length, 'k');
    id.back() = 'z';  // the last byte counts too
    for (int call = 0; call < 2; ++call) {
      const Answer answer = look(id);
      EXPECT_EQ(id, answer.chars);
      EXPECT_EQ(c.kept, answer.kept);
    }
  }
  EXPECT_EQ(2u, torvanel::cachedJavaIdCount());
}

}  // namespace
