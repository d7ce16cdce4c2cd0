/*
 * Builds the signed GET request for one page of an account's container list.
 * AzureListContainersRequest checks the account name, picks origin and path, and uses the same
 * path, query, date and version for the request and for the string to sign. AzureCanonicalResource
 * and AzureStringToSign form that text, and AzureSharedKeySignature turns it into the
 * Authorization value. The service computes the signature again from what it receives, so a
 * difference between the two sides makes it refuse the request.
 */
#include "fs/azure_shared_key.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "foundation/encodings.h"
#include "foundation/text_clean.h"
#include "fs/cloud_endpoint.h"

namespace taliq {

namespace {

// Checks length, alphabet and padding before the key is decoded. "QQ==" passes with two padding
// characters; in "Q===" the count stops at two, so the remaining "=" reaches the alphabet test and
// fails.
bool IsStrictBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool IsValidAzureAccountName(std::string_view name) {
  if (name.size() < 3 || name.size() > 24) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::string AzureCanonicalResource(std::string_view account, std::string_view url_path,
                                   std::vector<std::pair<std::string, std::string>> query) {
  // With account "acct" and path "/", the query comp=list gives "/acct/" and then the line
  // "comp:list". With the path "/acct/" of a custom address the account stands twice, as
  // "/acct/acct/".
  std::string resource = "/" + std::string(account) + std::string(url_path);
  // Lowering comes before sorting because upper-case letters sort before lower-case ones in ASCII;
  // the other order could leave the lines out of sequence.
  for (auto& [name, value] : query) name = AsciiLower(name);
  std::sort(query.begin(), query.end());
  for (const auto& [name, value] : query) resource += "\n" + name + ":" + value;
  return resource;
}

std::string AzureStringToSign(std::string_view verb,
                              std::vector<std::pair<std::string, std::string>> ms_headers,
                              std::string_view canonical_resource) {
  // Content-Encoding, -Language, -Length, -MD5, -Type, Date, If-Modified-Since,
  // If-Match, If-None-Match, If-Unmodified-Since, Range: all empty here.
  std::string text = std::string(verb) + "\n" + std::string(11, '\n');
  for (auto& [name, value] : ms_headers) name = AsciiLower(name);
  std::sort(ms_headers.begin(), ms_headers.end());
  // Each header ends its own line, so the resource follows directly with no separator added.
  for (const auto& [name, value] : ms_headers) text += name + ":" + value + "\n";
  text += canonical_resource;
  return text;
}

std::optional<std::string> AzureSharedKeySignature(std::string_view account_key,
                                                   std::string_view string_to_sign) {
  if (!IsStrictBase64(account_key)) return std::nullopt;
  const std::string key = DecodeBase64(account_key);
  // The buffer is sized for the largest digest OpenSSL offers; SHA-256 fills 32 bytes, and length
  // limits the encoding to those.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(string_to_sign.data()), string_to_sign.size(),
           digest, &length) == nullptr) {
    return std::nullopt;
  }
  return EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest), length));
}

CloudRequest AzureListContainersRequest(std::string_view address, std::string_view account,
                                        std::string_view account_key, std::string_view marker,
                                        std::time_t now) {
  if (!IsValidAzureAccountName(account)) {
    throw CloudStorageError("The storage account name is not valid");
  }
  std::string origin;
  std::string path;
  if (address.empty()) {
    origin = "https://" + std::string(account) + ".blob.core.windows.net";
    path = "/";
  } else {
    std::optional<CloudEndpoint> endpoint = ParseCloudEndpoint(address);
    if (!endpoint) throw CloudStorageError("The location's address is not a service endpoint");
    origin = endpoint->Origin();
    path = "/" + std::string(account) + "/";
  }
  std::vector<std::pair<std::string, std::string>> query = {{"comp", "list"}};
  std::string url = origin + path + "?comp=list";
  if (!marker.empty()) {
    // The marker is signed in its decoded form but sent percent-encoded in the URL.
    query.emplace_back("marker", std::string(marker));
    url += "&marker=" + CloudPercentEncode(marker, false);
  }
  // Formatted once, since the signed date and the x-ms-date header must be the same text.
  const std::string date = CloudHttpDate(now);
  const std::string to_sign =
      AzureStringToSign("GET", {{"x-ms-date", date}, {"x-ms-version", kAzureServiceVersion}},
                        AzureCanonicalResource(account, path, query));
  std::optional<std::string> signature = AzureSharedKeySignature(account_key, to_sign);
  if (!signature) throw CloudStorageError("The account key is not valid Base64");
  CloudRequest request;
  request.url = url;
  request.headers = {"x-ms-date: " + date, std::string("x-ms-version: ") + kAzureServiceVersion,
                     "Authorization: SharedKey " + std::string(account) + ":" + *signature};
  return request;
}

}  // namespace taliq
