// main() for the JVM test executables: the VM is started before the first test runs.
// An executable that defines its own main() does not get this one.
#include <gtest/gtest.h>

#include "test_jvm.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new testjvm::Environment);
  return RUN_ALL_TESTS();
}
