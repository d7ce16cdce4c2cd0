// The facade scenario shared by the cloud adapters' tests: a signed-in
// account whose only location is one cloud store, listed through a real
// facade and its listing thread.
#ifndef TALIQ_TESTS_FS_FACADE_LISTING_H_
#define TALIQ_TESTS_FS_FACADE_LISTING_H_

#include <chrono>
#include <functional>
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

// A signed-in account whose only location is `row` (its "uri" set to
// `endpoint`), served by the adapter that `register_adapter` registers for
// `type`, and a facade over it; `check` runs with the facade and the main
// loop. Leaves no registration or identity behind.
inline void WithCloudFacade(const std::string& endpoint, std::map<std::string, std::string> row,
                            TZEMLocationType type, void (*register_adapter)(),
                            const std::function<void(tfs&, platform::PlainLoop&)>& check) {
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
    facade.DoUpdateRemoteServices();
    EXPECT_EQ(facade.AvailAdapters().size(), 1u);
    if (facade.AvailAdapters().size() == 1) check(facade, loop);
  }
  RegisterLocationAdapter(type, nullptr);
  InstallAccountLocations(nullptr);
  process().uid.reset();
}

// Lists the store's root `endpoint` and its container "photos" through the
// facade of WithCloudFacade, by the endpoint and by the location's own URI
// `location_uri` (scheme and location id, which a location on the public
// endpoint is opened by); each listing must end and bring the items
// "backup" and "photos".
inline void ExpectFacadeListsBackupAndPhotos(const std::string& endpoint,
                                             std::map<std::string, std::string> row,
                                             TZEMLocationType type, void (*register_adapter)(),
                                             const std::string& location_uri) {
  WithCloudFacade(endpoint, std::move(row), type, register_adapter,
                  [&](tfs& facade, platform::PlainLoop& loop) {
    std::vector<std::string> items;
    facade.OnNewRemoteItemAvailable = [&](const RemoteItemNotice& notice) {
      items.push_back(notice.filename);
    };
    for (const std::string& location :
         {endpoint, endpoint + "/photos", location_uri, location_uri + "/photos"}) {
      items.clear();
      facade.SetPath(location);
      EXPECT_EQ(facade.Adapter(), facade.AvailAdapters()[0].get()) << location;
      EXPECT_TRUE(loop.RunUntil([&] { return facade.RefreshList().empty(); },
                                std::chrono::seconds(20)))
          << location;
      EXPECT_EQ(items, (std::vector<std::string>{"backup", "photos"})) << location;
    }
    EXPECT_TRUE(facade.AvailAdapters()[0]->Connected());
  });
}

// A listing whose connection fails (`row` holds wrong credentials) ends
// once the failure is reported, instead of polling the unconnected adapter
// until the user navigates away; the error reaches OnError once.
inline void ExpectFailedFacadeListingEnds(const std::string& endpoint,
                                          std::map<std::string, std::string> row,
                                          TZEMLocationType type, void (*register_adapter)(),
                                          const std::string& message) {
  WithCloudFacade(endpoint, std::move(row), type, register_adapter,
                  [&](tfs& facade, platform::PlainLoop& loop) {
    std::vector<std::string> errors;
    facade.OnError = [&](const std::string& text, const std::string&) { errors.push_back(text); };
    facade.SetPath(endpoint);
    EXPECT_TRUE(loop.RunUntil([&] { return facade.RefreshList().empty(); },
                              std::chrono::seconds(20)));
    loop.RunUntil([&] { return !errors.empty(); }, std::chrono::seconds(2));
    EXPECT_EQ(errors, std::vector<std::string>{message});
    EXPECT_FALSE(facade.AvailAdapters()[0]->Connected());
  });
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_FS_FACADE_LISTING_H_
