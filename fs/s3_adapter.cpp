/*
 * Shows the buckets of an S3 account, or of another endpoint given as the location's address, as
 * the location's top level. Connect and CollectDirectoryEntries both go through RefreshBucketList,
 * which hands FetchBucketNames to RefreshTopLevel as a callback. That callback sends one signed
 * request with the location's key and secret and either returns the bucket names or throws
 * CloudStorageError.
 */
#include "fs/s3_adapter.h"

#include <memory>

#include "fs/adapter_list.h"
#include "fs/cloud_endpoint.h"
#include "fs/cloud_xml.h"

namespace taliq {

namespace {

// SHA-256 of the empty body: S3 wants the payload hash in a header of its own.
constexpr const char* kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace

std::string S3ListBucketsUrl(std::string_view address) {
  if (address.empty()) return "https://s3.amazonaws.com/";
  std::optional<CloudEndpoint> endpoint = ParseCloudEndpoint(address);
  if (!endpoint) throw CloudStorageError("The location's address is not a service endpoint");
  return endpoint->Origin() + "/";
}

tfs_amazon_adapter::tfs_amazon_adapter(AdapterHost* parent_fs, const AdapterSettings& settings)
    : tfs_cloud_adapter(parent_fs, settings, "amazon://") {}

tfs_amazon_adapter::~tfs_amazon_adapter() { Disconnect(); }

bool tfs_amazon_adapter::Serves(const std::string& location) const {
  return ServesAddressOrLocationUri(location);
}

void tfs_amazon_adapter::Connect() { RefreshBucketList(); }

// The arguments, the entry vector among them, are not used: the bucket names travel through
// RefreshTopLevel instead.
bool tfs_amazon_adapter::CollectDirectoryEntries(const std::string&, const std::string&,
                                                 std::vector<tfs_entry_information>&, bool,
                                                 const std::vector<std::string>&,
                                                 const std::string&) {
  RefreshBucketList();
  return true;
}

bool tfs_amazon_adapter::FileExists(const std::string&) {
  CheckConnection();
  return false;
}

bool tfs_amazon_adapter::DirectoryExists(const std::string&) {
  CheckConnection();
  return false;
}

void tfs_amazon_adapter::RefreshBucketList() {
  RefreshTopLevel([this] { return FetchBucketNames(); }, "Failed to connect to Amazon S3");
}

std::vector<std::string> tfs_amazon_adapter::FetchBucketNames() {
  CloudRequest request;
  request.url = S3ListBucketsUrl(fAddress);
  // The hash must match the body sent, so a request that carries a body could not use this
  // constant.
  request.headers = {std::string("x-amz-content-sha256: ") + kEmptyPayloadHash};
  request.auth = CloudAuth::kAwsSigV4;
  request.user = fKey;
  request.password = fSecret;
  request.aws_sigv4 = "aws:amz:us-east-1:s3";
  CloudAnswer answer = session_.Perform(request);
  // Any status but 200 throws, so an error answer is not parsed as a bucket list.
  if (answer.status != 200) throw CloudStorageError(CloudAnswerError("Amazon S3", answer));
  return XmlTextsAt(answer.body, {"ListAllMyBucketsResult", "Buckets", "Bucket", "Name"});
}

void RegisterAmazonAdapter() {
  // The lambda captures nothing; each call builds a new adapter from its two arguments.
  RegisterLocationAdapter(ltAmazon, [](AdapterHost* parent, const AdapterSettings& settings) {
    return std::make_shared<tfs_amazon_adapter>(parent, settings);
  });
}

}  // namespace taliq
