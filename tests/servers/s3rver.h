// S3rverServer: the S3 emulator s3rver 3.7.1 (npm, installed into
// tests/servers/node/ by scripts/install-deps) on 127.0.0.1 and a port of
// its choosing, over http or, with the test CA's certificate
// (https_server.h), over https; its buckets are made at start in the given
// order, its data lives in a temporary folder, and it is stopped in the
// destructor (also when a test fails).
//
// s3rver knows one access key id, "S3RVER" (secret "S3RVER"); it checks the
// key id but not the signature.
//
// Thread safety: construct and destroy on the test's thread.
#ifndef TALIQ_TESTS_SERVERS_S3RVER_H_
#define TALIQ_TESTS_SERVERS_S3RVER_H_

#include <string>
#include <vector>

#include "tests/servers/node_emulator.h"

namespace taliq::test {

class S3rverServer : public NodeEmulator {
 public:
  struct Config {
    std::vector<std::string> buckets;
    bool https = false;
  };

  // Starts s3rver (stopping a running one) and waits for its port. Returns
  // an empty text or what went wrong.
  std::string Start(const Config& config) {
    std::vector<std::string> args = {"-d", data_dir(), "--address", "127.0.0.1", "--port", "0"};
    for (const std::string& bucket : config.buckets) {
      args.push_back("--configure-bucket");
      args.push_back(bucket);
    }
    return Launch("s3rver", std::move(args), config.https, /*cert_first=*/false,
                  "listening on 127.0.0.1:");
  }
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_S3RVER_H_
