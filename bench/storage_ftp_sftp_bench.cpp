// 200 MiB downloads and uploads through the FTP adapter (explicit TLS) and
// the SFTP adapter against local vsftpd and sshd, each beside its reference
// in the same run: the curl program over FTPS (--ssl-reqd) and over SFTP
// (the same libssh2, compression on as the adapter asks for it), with
// OpenSSH's sftp program reported beside. Each reference prints the ratio of
// the adapter's throughput to its own ("adapter_vs_ref"; 1.0 is as fast).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "foundation/encodings.h"
#include "fs/cloud_http.h"
#include "fs/ftp_adapter.h"
#include "fs/known_hosts.h"
#include "fs/local_adapter.h"
#include "fs/sftp_adapter.h"
#include "tests/fs/recording_host.h"
#include "tests/servers/ftps_server.h"
#include "tests/servers/sshd_server.h"

namespace {

using taliq::test::kFixturePassword;
using taliq::test::kFixtureUser;

constexpr uint64_t kFileBytes = uint64_t{200} << 20;

void WriteBigFile(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (uint64_t i = 0; i < kFileBytes / block.size(); ++i) out << block;
}

// Both servers, a 200 MiB file on each and one to upload, for the whole run.
class Servers {
 public:
  static Servers& Get() {
    static Servers servers;
    return servers;
  }

  taliq::test::FtpsServer ftps;
  taliq::test::SshdServer sshd;
  taliq::test::ScratchDir local;
  taliq::test::RecordingHost host;
  std::unique_ptr<taliq::tfs_local_adapter> local_adapter;
  std::string error;
  std::string sftp_fingerprint;  // base64 SHA-256 of the host key, as curl wants it

  std::string LocalFile() const { return local / "upload.bin"; }
  std::string FtpAddress() const { return "ftp://127.0.0.1:" + std::to_string(ftps.port()); }
  std::string SftpAddress() const { return "sftp://127.0.0.1:" + std::to_string(sshd.port()); }

 private:
  Servers() {
    error = ftps.Start();
    if (error.empty()) error = sshd.Start();
    if (!error.empty()) return;
    WriteBigFile(ftps.root() + "/big.bin");
    WriteBigFile(sshd.root() + "/big.bin");
    WriteBigFile(LocalFile());
    host.app_folder = local / "app/";
    taliq::InstallStorageCaFileReader([] { return taliq::test::FtpsServer::ca(); });
    local_adapter = std::make_unique<taliq::tfs_local_adapter>(&host, taliq::AdapterSettings());
    host.local = local_adapter.get();
    const std::string line = sshd.PublicKeyLine();
    const size_t first = line.find(' ');
    const std::string blob =
        taliq::DecodeBase64(line.substr(first + 1, line.find(' ', first + 1) - first - 1));
    error = taliq::KnownHostsFile(host.app_folder + "known_hosts")
                .TrustHostKey("127.0.0.1", sshd.port(), blob);
    sftp_fingerprint = taliq::HostKeyFingerprint(blob).substr(7);
    taliq::test::WriteTextFile(local / "askpass",
                               "#!/bin/sh\necho '" + std::string(kFixturePassword) + "'\n");
    std::filesystem::permissions(local / "askpass", std::filesystem::perms::owner_all);
  }
};

taliq::AdapterSettings Settings(const std::string& address) {
  taliq::AdapterSettings settings;
  settings.ID = "bench";
  settings.Address = address;
  settings.Key = kFixtureUser;
  settings.Secret = kFixturePassword;
  return settings;
}

template <typename Body>
void Measure(benchmark::State& state, const std::string& name, const Body& body) {
  Servers& servers = Servers::Get();
  if (!servers.error.empty()) return state.SkipWithError(servers.error.c_str());
  double total = 0;
  for (auto _ : state) {
    const double start = taliq::bench::Now(taliq::bench::Clock::kWall);
    if (std::string failure = body(servers); !failure.empty()) {
      return state.SkipWithError(failure.c_str());
    }
    total += taliq::bench::Now(taliq::bench::Clock::kWall) - start;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  taliq::bench::Record(name, total / static_cast<double>(state.iterations()));
}

// Sets the ratio counter on a reference benchmark and prints it.
void Compare(benchmark::State& state, const std::string& ours, const std::string& reference) {
  const double ratio =
      taliq::bench::ReportRatio(state, "adapter_vs_ref", reference, taliq::bench::Recorded(ours));
  if (ratio > 0) {
    std::printf("%s / %s throughput ratio: %.2f\n", ours.c_str(), reference.c_str(), ratio);
  }
}

std::string Curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"curl", "-sS", "--fail"};
  argv.insert(argv.end(), args.begin(), args.end());
  Servers& servers = Servers::Get();
  return taliq::test::RunCommand(argv, servers.local / "curl.log")
             ? ""
             : "curl failed: " + taliq::test::ReadTextFile(servers.local / "curl.log");
}

std::string Credentials() { return std::string(kFixtureUser) + ":" + kFixturePassword; }

void BM_FtpsDownload_Adapter(benchmark::State& state) {
  Measure(state, "ftps_down", [](Servers& s) -> std::string {
    taliq::tfs_ftp_adapter adapter(&s.host, Settings(s.FtpAddress()));
    try {
      adapter.Download(s.FtpAddress() + "/big.bin", s.local / "ftps_down.bin", 0, {});
    } catch (const std::exception& error) {
      return error.what();
    }
    return std::filesystem::file_size(s.local / "ftps_down.bin") == kFileBytes ? "" : "short";
  });
}

void BM_FtpsDownload_Curl(benchmark::State& state) {
  Measure(state, "ftps_down_curl", [](Servers& s) {
    return Curl({"--ssl-reqd", "--cacert", taliq::test::FtpsServer::ca(), "-u", Credentials(), "-o",
                 s.local / "curl_down.bin", s.FtpAddress() + "/big.bin"});
  });
  Compare(state, "ftps_down", "ftps_down_curl");
}

void BM_FtpsUpload_Adapter(benchmark::State& state) {
  Measure(state, "ftps_up", [](Servers& s) -> std::string {
    taliq::tfs_ftp_adapter adapter(&s.host, Settings(s.FtpAddress()));
    try {
      adapter.Upload(s.LocalFile(), s.FtpAddress() + "/up.bin", 0, {});
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  });
}

void BM_FtpsUpload_Curl(benchmark::State& state) {
  Measure(state, "ftps_up_curl", [](Servers& s) {
    return Curl({"--ssl-reqd", "--cacert", taliq::test::FtpsServer::ca(), "-u", Credentials(), "-T",
                 s.LocalFile(), s.FtpAddress() + "/up_curl.bin"});
  });
  Compare(state, "ftps_up", "ftps_up_curl");
}

void BM_SftpDownload_Adapter(benchmark::State& state) {
  Measure(state, "sftp_down", [](Servers& s) -> std::string {
    taliq::tfs_sftp_adapter adapter(&s.host, Settings(s.SftpAddress()));
    try {
      adapter.Download(s.SftpAddress() + "/big.bin", s.local / "sftp_down.bin", 0, {});
    } catch (const std::exception& error) {
      return error.what();
    }
    return std::filesystem::file_size(s.local / "sftp_down.bin") == kFileBytes ? "" : "short";
  });
}

void BM_SftpDownload_Curl(benchmark::State& state) {
  Measure(state, "sftp_down_curl", [](Servers& s) {
    return Curl({"--compressed-ssh", "--hostpubsha256", s.sftp_fingerprint, "-u", Credentials(),
                 "-o", s.local / "curl_sftp_down.bin", s.SftpAddress() + "/files/big.bin"});
  });
  Compare(state, "sftp_down", "sftp_down_curl");
}

void BM_SftpUpload_Adapter(benchmark::State& state) {
  Measure(state, "sftp_up", [](Servers& s) -> std::string {
    taliq::tfs_sftp_adapter adapter(&s.host, Settings(s.SftpAddress()));
    try {
      adapter.Upload(s.LocalFile(), s.SftpAddress() + "/up.bin", 0, {});
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  });
}

void BM_SftpUpload_Curl(benchmark::State& state) {
  Measure(state, "sftp_up_curl", [](Servers& s) {
    return Curl({"--compressed-ssh", "--hostpubsha256", s.sftp_fingerprint, "-u", Credentials(),
                 "-T", s.LocalFile(), s.SftpAddress() + "/files/up_curl.bin"});
  });
  Compare(state, "sftp_up", "sftp_up_curl");
}

// OpenSSH's own client, for scale: the password comes through SSH_ASKPASS.
std::string OpenSshSftp(Servers& s, const std::string& command) {
  ::setenv("SSH_ASKPASS", (s.local / "askpass").c_str(), 1);
  ::setenv("SSH_ASKPASS_REQUIRE", "force", 1);
  const bool ok = taliq::test::RunCommand(
      {"sftp", "-q", "-P", std::to_string(s.sshd.port()), "-o",
       "UserKnownHostsFile=" + s.host.app_folder + "known_hosts", "-o", "StrictHostKeyChecking=yes",
       std::string(kFixtureUser) + "@127.0.0.1"},
      s.local / "sftp.log", command + "\n");
  return ok ? "" : "sftp failed: " + taliq::test::ReadTextFile(s.local / "sftp.log");
}

void BM_SftpDownload_OpenSsh(benchmark::State& state) {
  Measure(state, "sftp_down_openssh", [](Servers& s) {
    return OpenSshSftp(s, "get /files/big.bin " + (s.local / "openssh_down.bin"));
  });
  Compare(state, "sftp_down", "sftp_down_openssh");
}

void BM_SftpUpload_OpenSsh(benchmark::State& state) {
  Measure(state, "sftp_up_openssh", [](Servers& s) {
    return OpenSshSftp(s, "put " + s.LocalFile() + " /files/up_openssh.bin");
  });
  Compare(state, "sftp_up", "sftp_up_openssh");
}

// One warm-up round of each, so that no pair starts cold.
void BM_WarmUp(benchmark::State& state) {
  Measure(state, "warm_up", [](Servers& s) {
    return Curl({"--ssl-reqd", "--cacert", taliq::test::FtpsServer::ca(), "-u", Credentials(), "-o",
                 s.local / "warm.bin", s.FtpAddress() + "/big.bin"});
  });
}

BENCHMARK(BM_WarmUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FtpsDownload_Adapter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FtpsDownload_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FtpsUpload_Adapter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FtpsUpload_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SftpDownload_Adapter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SftpDownload_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SftpDownload_OpenSsh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SftpUpload_Adapter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SftpUpload_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SftpUpload_OpenSsh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
