// AzuriteServer: the blob service of the Azure storage emulator azurite
// 3.35.0 (npm, installed into tests/servers/node/ by scripts/install-deps;
// later versions ask for Node 21) on 127.0.0.1 and a port of its choosing,
// over http or, with the test CA's certificate (https_server.h), over
// https. Telemetry is off (it would contact an outside host); data lives in
// a temporary folder; it is stopped in the destructor (also when a test
// fails).
//
// It serves the well-known development account (kAzuriteAccount,
// kAzuriteKey) with the account as the first path segment, and checks
// Shared Key signatures.
//
// Thread safety: construct and destroy on the test's thread.
#ifndef TALIQ_TESTS_SERVERS_AZURITE_H_
#define TALIQ_TESTS_SERVERS_AZURITE_H_

#include <string>

#include "tests/servers/node_emulator.h"

namespace taliq::test {

inline constexpr const char* kAzuriteAccount = "devstoreaccount1";
inline constexpr const char* kAzuriteKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

class AzuriteServer : public NodeEmulator {
 public:
  struct Config {
    bool https = false;
  };

  // Starts azurite's blob service (stopping a running one) and waits for
  // its port. Returns an empty text or what went wrong.
  std::string Start(const Config& config) {
    const std::string scheme = config.https ? "https" : "http";
    return Launch("azurite-blob",
                  {"--blobHost", "127.0.0.1", "--blobPort", "0", "--location", data_dir(),
                   "--disableTelemetry", "--silent"},
                  config.https, /*cert_first=*/true,
                  "successfully listens on " + scheme + "://127.0.0.1:");
  }
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_AZURITE_H_
