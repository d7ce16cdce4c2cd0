// The facade scenario shared by the cloud adapters' tests: a signed-in
// account whose only location is one cloud store, listed through a real
// facade and its listing thread.
#ifndef TALIQ_TESTS_FS_FACADE_LISTING_H_
#define TALIQ_TESTS_FS_FACADE_LISTING_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/process.h"
#include "fs/adapter_list.h"
#include "fs/tfs.h"
#include "platform/main_thread.h"
#include "tests/fs/account_fakes.h"

namespace taliq::test {

// Lists the store's root `endpoint` and its container "photos" through a
// facade whose only location is `row`, served by the adapter that
// `register_adapter` registers for `type`; each listing must end and bring
// the items "backup" and "photos". Leaves no registration or identity
// behind.
inline void ExpectFacadeListsBackupAndPhotos(const std::string& endpoint,
                                             std::map<std::string, std::string> row,
                                             TZEMLocationType type, void (*register_adapter)()) {
  CurrentApplicationID = 0;
  platform::PlainLoop loop;
  platform::ScopedMainThread installed(loop);
  process().uid = std::make_unique<FakeIdentity>();
  Rows rows;
  row["uri"] = endpoint;
  rows.rows = {row};
  InstallAccountLocations(&rows);
  register_adapter();
  {
    tfs facade;
    std::vector<std::string> items;
    facade.OnNewRemoteItemAvailable = [&](const RemoteItemNotice& notice) {
      items.push_back(notice.filename);
    };
    facade.DoUpdateRemoteServices();
    EXPECT_EQ(facade.AvailAdapters().size(), 1u);
    if (facade.AvailAdapters().size() == 1) {
      for (const std::string& location : {endpoint, endpoint + "/photos"}) {
        items.clear();
        facade.SetPath(location);
        EXPECT_TRUE(loop.RunUntil([&] { return facade.RefreshList().empty(); },
                                  std::chrono::seconds(20)))
            << location;
        EXPECT_EQ(items, (std::vector<std::string>{"backup", "photos"})) << location;
      }
      EXPECT_TRUE(facade.AvailAdapters()[0]->Connected());
    }
  }
  RegisterLocationAdapter(type, nullptr);
  InstallAccountLocations(nullptr);
  process().uid.reset();
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_FS_FACADE_LISTING_H_
