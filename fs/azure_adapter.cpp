/*
 * Lists the containers of an Azure storage account and presents them as the adapter's top-level
 * folder entries. Connect and the folder listing take the same path: RefreshContainerList hands
 * FetchContainerNames to the base class's RefreshTopLevel, which stores the names and sets the
 * state flags. FetchContainerNames signs and sends one request per page, carrying the marker of
 * one answer into the next request.
 */
#include "fs/azure_adapter.h"

#include <ctime>
#include <memory>

#include "fs/adapter_list.h"
#include "fs/azure_shared_key.h"
#include "fs/cloud_xml.h"

namespace taliq {

namespace {

// A service that keeps answering with markers would otherwise hold the
// listing thread for ever; 5000 containers per page make this ample.
constexpr int kMaxContainerPages = 1000;

}  // namespace

tfs_azure_adapter::tfs_azure_adapter(AdapterHost* parent_fs, const AdapterSettings& settings)
    : tfs_cloud_adapter(parent_fs, settings, "azure://") {}

tfs_azure_adapter::~tfs_azure_adapter() { Disconnect(); }

bool tfs_azure_adapter::Serves(const std::string& location) const {
  return ServesAddressOrLocationUri(location);
}

void tfs_azure_adapter::Connect() { RefreshContainerList(); }

bool tfs_azure_adapter::CollectDirectoryEntries(const std::string&, const std::string&,
                                                std::vector<tfs_entry_information>&, bool,
                                                const std::vector<std::string>&,
                                                const std::string&) {
  // The names go into DirectoryListing; the entries argument stays untouched, and path, masks and
  // recursion have no effect.
  RefreshContainerList();
  return true;
}

void tfs_azure_adapter::RefreshContainerList() {
  RefreshTopLevel([this] { return FetchContainerNames(); }, "Failed to connect to Azure");
}

std::vector<std::string> tfs_azure_adapter::FetchContainerNames() {
  std::vector<std::string> names;
  std::string marker;
  for (int page = 0; page < kMaxContainerPages; ++page) {
    CloudAnswer answer = session_.Perform(
        AzureListContainersRequest(fAddress, fKey, fSecret, marker, std::time(nullptr)));
    // Throwing on a later page also drops the names gathered so far, so a partial list never
    // replaces the earlier entries.
    if (answer.status != 200) throw CloudStorageError(CloudAnswerError("Azure", answer));
    for (std::string& name :
         XmlTextsAt(answer.body, {"EnumerationResults", "Containers", "Container", "Name"})) {
      names.push_back(std::move(name));
    }
    std::vector<std::string> next = XmlTextsAt(answer.body, {"EnumerationResults", "NextMarker"});
    // The last page may carry an empty NextMarker element or none at all; both end the loop.
    if (next.empty() || next.front().empty()) return names;
    marker = next.front();
  }
  throw CloudStorageError("Azure kept the container list going past its page limit");
}

void RegisterAzureAdapter() {
  RegisterLocationAdapter(ltAzure, [](AdapterHost* parent, const AdapterSettings& settings) {
    return std::make_shared<tfs_azure_adapter>(parent, settings);
  });
}

}  // namespace taliq
