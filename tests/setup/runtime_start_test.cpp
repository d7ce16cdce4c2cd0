// The runtime's start under the setup program: what the program's first lines make ahead of it
// is what the start goes on with.
#include "setup/runtime_start.h"

#include <gtest/gtest.h>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "foundation/tos.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq::setup {
namespace {

class RuntimeStartTest : public test::TempHomeTest {
 protected:
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
};

// The OS helper made first thing is the one the started runtime keeps, with this process's
// parameters; a second early call keeps it too, and the stop ends it as it ends its own.
TEST_F(RuntimeStartTest, TheStartKeepsTheOsHelperMadeAhead) {
  CurrentApplicationID = kSetupApplicationID;
  MakeOsHelperEarly();
  const tos* early = process().os.get();
  ASSERT_NE(early, nullptr);
  MakeOsHelperEarly();
  EXPECT_EQ(process().os.get(), early);
  ASSERT_EQ(StartRuntime(), "");
  EXPECT_EQ(process().os.get(), early);
  EXPECT_EQ(process().os->ZEMEnvironmentParameters(), tos().ZEMEnvironmentParameters());
  StopRuntime();
  EXPECT_FALSE(process().os);
}

}  // namespace
}  // namespace taliq::setup
