#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/folders.h"
#include "identity/account_keys.h"
#include "identity/tuid.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

class IdentityServiceTest : public test::TempHomeTest {
 protected:
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
};

TEST_F(IdentityServiceTest, TheProcessStartsTheStoreInItsSlotAndWaitsForIt) {
  CurrentApplicationID = 0;
  tprocess p;
  RegisterIdentityFactory(p);
  p.init();
  ASSERT_TRUE(p.uid);
  EXPECT_TRUE(p.uid->initialized());
  EXPECT_FALSE(p.uid->fauth());
  auto* uid = dynamic_cast<tuid*>(p.uid.get());
  ASSERT_NE(uid, nullptr);
  const std::string expected = identity::SettingsFilePath(folders::GetApplicationCacheFolder(),
                                                          p.os->DeviceUniqueID(0));
  EXPECT_EQ(uid->store().settings_file(), expected);
  EXPECT_TRUE(std::filesystem::exists(expected));
  EXPECT_EQ(uid->store().application_id(), 0);
  EXPECT_EQ(p.uid->PINToCache("/a/b"), identity::PINToCache("/a/b"));
  p.done();
  EXPECT_FALSE(p.uid);
}

}  // namespace
}  // namespace taliq
