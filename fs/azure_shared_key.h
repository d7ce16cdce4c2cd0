// Azure blob storage requests signed with Shared Key: the request that lists
// a storage account's containers, with its canonical resource, string to
// sign and HMAC-SHA256 signature.
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_FS_AZURE_SHARED_KEY_H_
#define TALIQ_FS_AZURE_SHARED_KEY_H_

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/cloud_http.h"

namespace taliq {

// The service version the requests ask for.
inline constexpr const char* kAzureServiceVersion = "2021-12-02";

// Whether `name` can be a storage account name: 3 to 24 lower-case letters
// and digits (it becomes part of a host name or a path).
bool IsValidAzureAccountName(std::string_view name);

// The canonicalized resource: "/" account, the URL's path, then one line
// "\nname:value" per query parameter, names in lower case and sorted,
// values decoded.
std::string AzureCanonicalResource(std::string_view account, std::string_view url_path,
                                   std::vector<std::pair<std::string, std::string>> query);

// The string to sign of a request without body: the verb, eleven empty
// standard header lines, the "x-ms-" headers (lower-case names, sorted,
// "name:value" each on its line) and the canonicalized resource.
std::string AzureStringToSign(std::string_view verb,
                              std::vector<std::pair<std::string, std::string>> ms_headers,
                              std::string_view canonical_resource);

// Base64 of HMAC-SHA256 of `string_to_sign` under the Base64 account key;
// none when the key is not strict Base64.
std::optional<std::string> AzureSharedKeySignature(std::string_view account_key,
                                                   std::string_view string_to_sign);

// The signed request for one page of the container list of `account` at
// the endpoint `address` (empty: the public endpoint
// "https://ACCOUNT.blob.core.windows.net/"; otherwise the account is the
// first segment of the path, as emulators serve it), continuing at `marker`
// when not empty, dated `now`. Throws CloudStorageError for an invalid
// address, account name or key.
CloudRequest AzureListContainersRequest(std::string_view address, std::string_view account,
                                        std::string_view account_key, std::string_view marker,
                                        std::time_t now);

}  // namespace taliq

#endif  // TALIQ_FS_AZURE_SHARED_KEY_H_
