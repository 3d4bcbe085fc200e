// torvanel.print in the real VM: what reaches the Java print sink (exact UTF-16 text), the
// cached method id, and every failure with its text, the order of the checks and a clean
// state afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"
#include "vantrix_host.h"

namespace {

using jnifaults::Call;
using nativetest::deinitialize;
using nativetest::failNextOf;
using nativetest::hostVM;
using nativetest::initialize;
using nativetest::nothing;
using nativetest::noVM;
using nativetest::ParamName;
using nativetest::PrintSink;
using nativetest::raised;
using nativetest::Texts;

// Shared by the whole file rather than held by the fixture, because the table of failures reaches
// it through plain function pointers. It keeps its collector between tests, and each SetUp
// replaces it.
PrintSink g_sink;

class Print : public testjvm::Test {
 protected:
  // The counts are reset last, so the look-ups that initialisation makes are left out and a test
  // counts from 0.
  void SetUp() override {
    testjvm::Test::SetUp();
    ASSERT_NO_FATAL_FAILURE(initialize());
    g_sink.collect();
    jnifaults::resetCounts();
  }
};

// --- What reaches Java --------------------------------------------------------------------

struct Delivery {
  const char* name;
  const char* argument;  // Lua expression
  std::u16string expected;
};

// GoogleTest finds this by the argument's namespace and prints the case's name in place of the
// struct's bytes.
void PrintTo(const Delivery& d, std::ostream* os) { *os << d.name; }

// The doubled backslashes leave the decimal escapes for Lua to read. Bytes that are not valid
// UTF-8 become one U+FFFD each: '\255' gives one, the two bytes of JavasTwoByteNul two, and the
// three of EncodedSurrogate three. A NUL ends the text, so 'a\0b' arrives as "a". NumericString
// stays "007", as a string is not converted to a number on the way.
const Delivery kDeliveries[] = {
    {"Text", "'hello'", u"hello"},
    {"Empty", "''", u""},
    {"Integer", "12", u"12"},
    {"Fraction", "0.5", u"0.5"},
    {"NumericString", "'007'", u"007"},
    {"TwoByteCharacter", "'\\195\\169t\\195\\169'", u"\u00E9t\u00E9"},
    {"Emoji", "'\\240\\159\\152\\128'", u"\U0001F600"},
    {"InvalidByte", "'\\255'", u"\uFFFD"},
    {"Mixed", "'x\\255y\\240\\159\\152\\128z'", u"x\uFFFDy\U0001F600z"},
    {"JavasTwoByteNul", "'a\\192\\128b'", u"a\uFFFD\uFFFDb"},
    {"EncodedSurrogate", "'\\237\\160\\128'", u"\uFFFD\uFFFD\uFFFD"},
    {"CutAtNul", "'a\\0b'", u"a"},
    {"NulFirst", "'\\0b'", u""},
};

class PrintDelivery : public Print, public ::testing::WithParamInterface<Delivery> {};

TEST_P(PrintDelivery, HandsJavaExactlyOneTextAndGivesLuaNothing) {
  // select('#') counts the results, so even a single returned nil would fail the assertion.
  EXPECT_EQ("", testjvm::run(std::string("assert(select('#', torvanel.print(") +
                             GetParam().argument + ")) == 0)"));
  EXPECT_EQ(Texts{GetParam().expected}, g_sink.take());
  // take() has already made JNI calls of its own by now, setPrintSink among them, but only the
  // plug-in's calls are counted.
  EXPECT_EQ(1, jnifaults::count(Call::CallStaticVoidMethod));
  EXPECT_EQ(1, jnifaults::count(Call::NewStringUTF));
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(EachText, PrintDelivery, ::testing::ValuesIn(kDeliveries), ParamName());

// --- The method id ------------------------------------------------------------------------

TEST_F(Print, MethodIdIsLookedUpOnceEvenWhenTheArgumentsThenFail) {
  // The look-up comes before the check of the arguments, so a call that fails for want of an
  // argument still fetches the id and keeps it for the three calls that follow.
  EXPECT_EQ(raised("Torvanel -> Missing 'text' parameter in print(text)!"),
            testjvm::run("torvanel.print()"));
  EXPECT_EQ(1, jnifaults::count(Call::GetStaticMethodID));
  EXPECT_EQ(raised("Torvanel -> 'text' parameter in print(text) must be a string or a number!"),
            testjvm::run("torvanel.print(true)"));
  EXPECT_EQ("", testjvm::run("torvanel.print('a') torvanel.print('b')"));
  EXPECT_EQ(1, jnifaults::count(Call::GetStaticMethodID));
  EXPECT_EQ((Texts{u"a", u"b"}), g_sink.take());
  testjvm::expectClean();
}

// A failed look-up is not remembered: the count goes from 1 to 2 with the next call and then stays
// there. The text 'lost' never reaches the sink.
TEST_F(Print, FailedLookupIsTriedAgainByTheNextCall) {
  jnifaults::failNext(Call::GetStaticMethodID);
  EXPECT_EQ(raised("Torvanel -> Error getting print(text) method!"),
            testjvm::run("torvanel.print('lost')"));
  EXPECT_EQ(1, jnifaults::count(Call::GetStaticMethodID));
  testjvm::expectClean();
  EXPECT_EQ("", testjvm::run("torvanel.print('a')"));
  EXPECT_EQ(2, jnifaults::count(Call::GetStaticMethodID));
  EXPECT_EQ("", testjvm::run("torvanel.print('b')"));
  EXPECT_EQ(2, jnifaults::count(Call::GetStaticMethodID));
  EXPECT_EQ((Texts{u"a", u"b"}), g_sink.take());
  testjvm::expectClean();
}

// The Lua state and the sink both outlive the restart, so `torvanel` needs no second require and
// one collector holds all three texts.
TEST_F(Print, MethodIdIsLookedUpAgainAfterDeinitialisation) {
  EXPECT_EQ("", testjvm::run("torvanel.print('a')"));
  ASSERT_EQ(0, vantrix_sendRequest(1, nullptr)) << vantrix_lastError();
  ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
  EXPECT_EQ("", testjvm::run("torvanel.print('b') torvanel.print('c')"));
  // print's twice, and those of shutdownReport, luaAnswered, luaAsksClosed, luaStats, traceBegin
  // and traceEnd once each, checked when initialisation binds the class again.
  EXPECT_EQ(8, jnifaults::count(Call::GetStaticMethodID));
  EXPECT_EQ((Texts{u"a", u"b", u"c"}), g_sink.take());
  testjvm::expectClean();
}

// --- Failures -----------------------------------------------------------------------------

void noEnvironment() {
  // Both are made to fail, so that attaching the thread cannot make up for the refused GetEnv.
  jnifaults::failNext(Call::GetEnv);
  jnifaults::failNext(Call::AttachCurrentThread);
}
void throwingSink() { g_sink.throwing(); }
void collectingSink() { g_sink.collect(); }

// One row of the failure table. Rows that deinitialise in setup make print bind the class itself,
// which is where a missing VM, class or global reference can strike. The rows follow the order of
// the checks: binding, monitor, look-up, arguments, then the conversion and the call.
struct Failure {
  const char* name;
  void (*setup)();  // before the counts are reset
  void (*arm)();
  void (*restore)();  // after the failing call
  const char* chunk;  // infrastructure failures use bad arguments: they are checked later
  const char* message;
  long javaCalls;  // CallStaticVoidMethod made
  Texts printed;   // what the sink took
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

// Expected whenever the number of arguments is not exactly one. The colon syntax falls under it
// too, as torvanel:print('a') passes the table and 'a'.
const char kMissing[] = "Torvanel -> Missing 'text' parameter in print(text)!";
// Expected for one argument of a wrong type. An explicit nil counts as an argument, so print(nil)
// gets this text and print() the other.
const char kNotAString[] =
    "Torvanel -> 'text' parameter in print(text) must be a string or a number!";

// clang-format off
const Failure kFailures[] = {
    {"NoVM", deinitialize, noVM, hostVM, "torvanel.print()",
     "Torvanel -> Error initializing Java VM in print(text) method!", 0, {}},
    {"NoEnvironment", nothing, noEnvironment, nothing, "torvanel.print()",
     "Torvanel -> Error initializing Java Environment in print(text) method!", 0, {}},
    {"ClassNotFound", deinitialize, failNextOf<Call::FindClass>, nothing, "torvanel.print()",
     "Torvanel -> Error finding Java class in print(text) method!", 0, {}},
    {"NoGlobalRef", deinitialize, failNextOf<Call::NewGlobalRef>, nothing, "torvanel.print()",
     "Torvanel -> Error creating global Java class reference in print(text) method!", 0, {}},
    {"MonitorEnterFailed", nothing, failNextOf<Call::MonitorEnter>, nothing, "torvanel.print()",
     "Torvanel -> Error synchronizing thread (enter) in print(text) method!", 0, {}},
    {"LookupFailed", nothing, failNextOf<Call::GetStaticMethodID>, nothing, "torvanel.print()",
     "Torvanel -> Error getting print(text) method!", 0, {}},
    {"NoArgument", nothing, nothing, nothing, "torvanel.print()", kMissing, 0, {}},
    {"TwoArguments", nothing, nothing, nothing, "torvanel.print('a', 'b')", kMissing, 0, {}},
    {"ColonSyntax", nothing, nothing, nothing, "torvanel:print('a')", kMissing, 0, {}},
    {"Boolean", nothing, nothing, nothing, "torvanel.print(true)", kNotAString, 0, {}},
    {"Nil", nothing, nothing, nothing, "torvanel.print(nil)", kNotAString, 0, {}},
    {"Table", nothing, nothing, nothing, "torvanel.print({})", kNotAString, 0, {}},
    {"MonitorExitFailed", nothing, failNextOf<Call::MonitorExit>, nothing, "torvanel.print('sent')",
     "Torvanel -> Error synchronizing thread (exit) in print(text) method!", 1, {u"sent"}},
    {"NoJavaString", nothing, failNextOf<Call::NewStringUTF>, nothing, "torvanel.print('text')",
     "Torvanel -> Memory error creating the text in print(text) method!", 0, {}},
    {"SinkThrows", nothing, throwingSink, collectingSink, "torvanel.print('text')",
     "Torvanel -> Java exception thrown by print(text) method!", 1, {}},
    {"FinalizerRaisesInTheConversion", nothing, nothing, nothing,
     NATIVETEST_RAISING_FINALIZER " finalizerRaisesAt(1) torvanel.print(12345.5)",
     "raised by a finalizer", 0, {}},
};
// clang-format on

class PrintFailure : public Print, public ::testing::WithParamInterface<Failure> {};

// Most checks fail before Java is called, but a failed MonitorExit comes after the call, so its
// row expects both the error and the delivered text. In the finalizer's row, turning 12345.5 into
// a string allocates, which runs the collector and lets the finalizer's error out through print.
TEST_P(PrintFailure, RaisesItsTextLeavesNothingBehindAndTheNextCallWorks) {
  const Failure& f = GetParam();
  f.setup();
  // Between setup and arm, so that the calls of a shutdown in setup are not counted.
  jnifaults::resetCounts();
  f.arm();
  // raised() puts "test:1: " in front, so each chunk must raise its error on its first line.
  EXPECT_EQ(raised(f.message), testjvm::run(f.chunk));
  EXPECT_EQ(f.javaCalls, jnifaults::count(Call::CallStaticVoidMethod));
  testjvm::expectClean();
  // Must come before the sink is read and print is called again: it brings back the VM, or
  // replaces the closed collector with one that collects.
  f.restore();
  EXPECT_EQ(f.printed, g_sink.take());

  // Rows that shut down in setup are not initialised again here, so this call also shows that
  // print can bind the class after a failed attempt.
  EXPECT_EQ("", testjvm::run("torvanel.print('next')"));
  EXPECT_EQ(Texts{u"next"}, g_sink.take());
  testjvm::expectClean();
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores, which
// binds the `name` of every new row.
INSTANTIATE_TEST_SUITE_P(EachRow, PrintFailure, ::testing::ValuesIn(kFailures), ParamName());

}  // namespace
