// 200 MiB downloads and uploads through the FTP adapter (explicit TLS) and
// the SFTP adapter against local vsftpd and sshd, each round running the
// adapter and then its references on the same server, so that all meet the
// same load:
//   FTPS: the curl program (--ssl-reqd);
//   SFTP: OpenSSH's sftp program without compression and with it (-C).
// The data is random bytes, which no compression shrinks; the SFTP rows are
// repeated on text (the system's C headers, about 4:1 under zlib) to show
// what compression is worth there.
//
// Each row's time is the adapter's; its counters give the adapter's speed
// over each reference's in that round ("vs_curl", "vs_sftp", "vs_sftp_C";
// above 1 the adapter is faster) and the load average. Each round starts
// with the next contender in turn, so that none always follows the same
// one's writes on the server. The SFTP rows' labels name the cipher, MAC
// and compression that the adapter and OpenSSH's sftp agreed with the
// server. Bars: SFTP on random data at least 1.0 against sftp both ways; on
// text no slower against sftp -C than before.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "foundation/encodings.h"
#include "fs/cloud_http.h"
#include "fs/ftp_adapter.h"
#include "fs/known_hosts.h"
#include "fs/local_adapter.h"
#include "fs/sftp_adapter.h"
#include "fs/sftp_session.h"
#include "tests/fs/recording_host.h"
#include "tests/servers/ftps_server.h"
#include "tests/servers/sshd_server.h"

namespace {

namespace fs = std::filesystem;
using taliq::test::kFixturePassword;
using taliq::test::kFixtureUser;

constexpr uint64_t kFileBytes = uint64_t{200} << 20;

enum class Data { kRandom, kText };

const char* FileName(Data data) { return data == Data::kRandom ? "random.bin" : "text.bin"; }

// 200 MiB of random bytes.
void WriteRandomFile(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 draw(std::random_device{}());
  std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
  for (uint64_t done = 0; done < kFileBytes; done += block.size() * sizeof(uint64_t)) {
    for (uint64_t& word : block) word = draw();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * sizeof(uint64_t)));
  }
}

// 200 MiB of the system's C headers, one after the other (from the first
// again when they run out).
void WriteTextFile(const std::string& path) {
  std::vector<fs::path> headers;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator("/usr/include", fs::directory_options::skip_permission_denied)) {
    if (entry.is_regular_file() && !entry.is_symlink()) headers.push_back(entry.path());
  }
  std::sort(headers.begin(), headers.end());
  std::ofstream out(path, std::ios::binary);
  uint64_t written = 0;
  std::vector<char> bytes;
  for (size_t i = 0; written < kFileBytes && !headers.empty(); i = (i + 1) % headers.size()) {
    std::ifstream in(headers[i], std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    const uint64_t n = std::min<uint64_t>(bytes.size(), kFileBytes - written);
    out.write(bytes.data(), static_cast<std::streamsize>(n));
    written += n;
  }
}

void WriteData(Data data, const std::string& path) {
  if (data == Data::kRandom) {
    WriteRandomFile(path);
  } else {
    WriteTextFile(path);
  }
}

// Both servers, each holding both files, and the same files to upload, for
// the whole run.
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

  // "cipher/MAC/compression" of each client, client to server.
  std::string adapter_methods;
  std::string openssh_methods;

  std::string LocalFile(Data data) const { return local / FileName(data); }
  std::string FtpAddress() const { return "ftp://127.0.0.1:" + std::to_string(ftps.port()); }
  std::string SftpAddress() const { return "sftp://127.0.0.1:" + std::to_string(sshd.port()); }

 private:
  Servers() {
    error = ftps.Start();
    if (error.empty()) error = sshd.Start();
    if (!error.empty()) return;
    for (Data data : {Data::kRandom, Data::kText}) {
      WriteData(data, LocalFile(data));
      for (const std::string& root : {ftps.root(), sshd.root()}) {
        fs::copy_file(LocalFile(data), root + "/" + FileName(data),
                      fs::copy_options::overwrite_existing);
      }
    }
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
    taliq::test::WriteTextFile(local / "askpass",
                               "#!/bin/sh\necho '" + std::string(kFixturePassword) + "'\n");
    fs::permissions(local / "askpass", fs::perms::owner_all);
    if (error.empty()) LearnMethods();
  }

  void LearnMethods() {
    taliq::SftpSession::Login login;
    login.endpoint = {"127.0.0.1", sshd.port()};
    login.user = kFixtureUser;
    login.password = kFixturePassword;
    login.known_hosts = host.app_folder + "known_hosts";
    taliq::SftpSession session(std::move(login));
    try {
      session.Open();
      const taliq::SshMethods m = session.Methods();
      adapter_methods = m.cipher_out + "/" + m.mac_out + "/" + m.compression_out;
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    // OpenSSH names what it agreed in its verbose log: "kex: client->server
    // cipher: C MAC: M compression: Z".
    const std::string log = local / "sftp_methods.log";
    ::setenv("SSH_ASKPASS", (local / "askpass").c_str(), 1);
    ::setenv("SSH_ASKPASS_REQUIRE", "force", 1);
    taliq::test::RunCommand({"sftp", "-v", "-P", std::to_string(sshd.port()), "-o",
                             "UserKnownHostsFile=" + host.app_folder + "known_hosts", "-o",
                             "StrictHostKeyChecking=yes", std::string(kFixtureUser) + "@127.0.0.1"},
                            log, "bye\n");
    const std::string text = taliq::test::ReadTextFile(log);
    const size_t at = text.find("client->server cipher: ");
    if (at != std::string::npos) {
      std::string words = text.substr(at + 23, text.find('\n', at) - at - 23);
      for (const char* field : {" MAC: ", " compression: "}) {
        if (const size_t f = words.find(field); f != std::string::npos) {
          words.replace(f, std::strlen(field), "/");
        }
      }
      openssh_methods = words;
    }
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

// Wall seconds of `transfer`, or -1 with `error` set.
template <typename Transfer>
double Timed(const Transfer& transfer, std::string& error) {
  const double start = taliq::bench::Now(taliq::bench::Clock::kWall);
  error = transfer();
  return error.empty() ? taliq::bench::Now(taliq::bench::Clock::kWall) - start : -1;
}

std::string WholeFile(const std::string& path) {
  std::error_code ec;
  return fs::file_size(path, ec) == kFileBytes ? "" : "short transfer: " + path;
}

std::string Credentials() { return std::string(kFixtureUser) + ":" + kFixturePassword; }

std::string Curl(Servers& s, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"curl", "-sS", "--fail"};
  argv.insert(argv.end(), args.begin(), args.end());
  return taliq::test::RunCommand(argv, s.local / "curl.log")
             ? ""
             : "curl failed: " + taliq::test::ReadTextFile(s.local / "curl.log");
}

// OpenSSH's own client; the password comes through SSH_ASKPASS.
std::string OpenSshSftp(Servers& s, bool compressed, const std::string& command) {
  ::setenv("SSH_ASKPASS", (s.local / "askpass").c_str(), 1);
  ::setenv("SSH_ASKPASS_REQUIRE", "force", 1);
  std::vector<std::string> argv = {"sftp", "-q", "-P", std::to_string(s.sshd.port()), "-o",
                                   "UserKnownHostsFile=" + s.host.app_folder + "known_hosts", "-o",
                                   "StrictHostKeyChecking=yes"};
  if (compressed) argv.push_back("-C");
  argv.push_back(std::string(kFixtureUser) + "@127.0.0.1");
  const bool ok = taliq::test::RunCommand(argv, s.local / "sftp.log", command + "\n");
  return ok ? "" : "sftp failed: " + taliq::test::ReadTextFile(s.local / "sftp.log");
}

// One transfer of a round: its name in the counters, what it runs, and the untimed step before
// it. Every contender writes a file of its own, which the step removes first: replacing a
// 200 MiB file costs the receiving side a truncation and slower writes that say nothing about
// the client, and weigh on whichever contender happens to meet the disk's flush.
struct Contender {
  std::string counter;  // empty for the adapter
  std::function<std::string()> run;
  std::string target;  // the file the transfer writes
};

// Runs every contender once per round, each round starting with the next
// one in turn (the rounds of a row's repetitions count on); the row's time
// is the adapter's (the first contender), and each reference's counter its
// time over the adapter's.
void Rounds(benchmark::State& state, const std::vector<Contender>& contenders) {
  if (!Servers::Get().error.empty()) return state.SkipWithError(Servers::Get().error.c_str());
  static size_t round = 0;
  std::vector<double> totals(contenders.size(), 0);
  for (auto _ : state) {
    const size_t first = round++ % contenders.size();
    for (size_t k = 0; k < contenders.size(); ++k) {
      const size_t i = (first + k) % contenders.size();
      std::error_code ignored;
      fs::remove(contenders[i].target, ignored);
      std::string error;
      const double seconds = Timed(contenders[i].run, error);
      if (!error.empty()) return state.SkipWithError(error.c_str());
      totals[i] += seconds;
      if (i == 0) state.SetIterationTime(seconds);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  for (size_t i = 1; i < contenders.size(); ++i) {
    state.counters[contenders[i].counter] = totals[i] / totals[0];
  }
  taliq::bench::ReportLoad(state);
}

// "random" or "text", and what each SFTP client agreed with the server.
void SftpLabel(benchmark::State& state, Data data) {
  const Servers& s = Servers::Get();
  state.SetLabel(std::string(data == Data::kRandom ? "random" : "text") + " adapter " +
                 s.adapter_methods + ", sftp " + s.openssh_methods);
}

void BM_FtpsDownload(benchmark::State& state) {
  Servers& s = Servers::Get();
  const std::string remote = s.FtpAddress() + "/" + FileName(Data::kRandom);
  Rounds(state, {{"",
                  [&]() -> std::string {
                    taliq::tfs_ftp_adapter adapter(&s.host, Settings(s.FtpAddress()));
                    try {
                      adapter.Download(remote, s.local / "ftps_down.bin", 0, {});
                    } catch (const std::exception& error) {
                      return error.what();
                    }
                    return WholeFile(s.local / "ftps_down.bin");
                  },
                  s.local / "ftps_down.bin"},
                 {"vs_curl", [&] {
                    const std::string out = s.local / "curl_down.bin";
                    const std::string error =
                        Curl(s, {"--ssl-reqd", "--cacert", taliq::test::FtpsServer::ca(), "-u",
                                 Credentials(), "-o", out, remote});
                    return error.empty() ? WholeFile(out) : error;
                  },
                  s.local / "curl_down.bin"}});
}

void BM_FtpsUpload(benchmark::State& state) {
  Servers& s = Servers::Get();
  const std::string file = s.LocalFile(Data::kRandom);
  Rounds(state, {{"",
                  [&]() -> std::string {
                    taliq::tfs_ftp_adapter adapter(&s.host, Settings(s.FtpAddress()));
                    try {
                      adapter.Upload(file, s.FtpAddress() + "/up.bin", 0, {});
                    } catch (const std::exception& error) {
                      return error.what();
                    }
                    return WholeFile(s.ftps.root() + "/up.bin");
                  },
                  s.ftps.root() + "/up.bin"},
                 {"vs_curl", [&] {
                    return Curl(s, {"--ssl-reqd", "--cacert", taliq::test::FtpsServer::ca(), "-u",
                                    Credentials(), "-T", file, s.FtpAddress() + "/up_curl.bin"});
                  },
                  s.ftps.root() + "/up_curl.bin"}});
}

void BM_SftpDownload(benchmark::State& state) {
  const Data data = static_cast<Data>(state.range(0));
  Servers& s = Servers::Get();
  SftpLabel(state, data);
  const std::string name = FileName(data);
  const auto openssh = [&](bool compressed) {
    const std::string out = s.local / (compressed ? "openssh_c_down.bin" : "openssh_down.bin");
    const std::string error = OpenSshSftp(s, compressed, "get /files/" + name + " " + out);
    return error.empty() ? WholeFile(out) : error;
  };
  Rounds(state, {{"",
                  [&]() -> std::string {
                    taliq::tfs_sftp_adapter adapter(&s.host, Settings(s.SftpAddress()));
                    try {
                      adapter.Download(s.SftpAddress() + "/" + name, s.local / "sftp_down.bin", 0,
                                       {});
                    } catch (const std::exception& error) {
                      return error.what();
                    }
                    return WholeFile(s.local / "sftp_down.bin");
                  },
                  s.local / "sftp_down.bin"},
                 {"vs_sftp", [&] { return openssh(false); }, s.local / "openssh_down.bin"},
                 {"vs_sftp_C", [&] { return openssh(true); }, s.local / "openssh_c_down.bin"}});
}

void BM_SftpUpload(benchmark::State& state) {
  const Data data = static_cast<Data>(state.range(0));
  Servers& s = Servers::Get();
  SftpLabel(state, data);
  const std::string file = s.LocalFile(data);
  const auto openssh = [&](bool compressed) {
    const std::string name = compressed ? "up_openssh_c.bin" : "up_openssh.bin";
    const std::string error = OpenSshSftp(s, compressed, "put " + file + " /files/" + name);
    return error.empty() ? WholeFile(s.sshd.root() + "/" + name) : error;
  };
  Rounds(state, {{"",
                  [&]() -> std::string {
                    taliq::tfs_sftp_adapter adapter(&s.host, Settings(s.SftpAddress()));
                    try {
                      adapter.Upload(file, s.SftpAddress() + "/up.bin", 0, {});
                    } catch (const std::exception& error) {
                      return error.what();
                    }
                    return WholeFile(s.sshd.root() + "/up.bin");
                  },
                  s.sshd.root() + "/up.bin"},
                 {"vs_sftp", [&] { return openssh(false); }, s.sshd.root() + "/up_openssh.bin"},
                 {"vs_sftp_C", [&] { return openssh(true); }, s.sshd.root() + "/up_openssh_c.bin"}});
}

// Three repetitions for a median; the servers are started and the files made
// before the first. An FTPS repetition is one round. An SFTP repetition is
// three rounds, each contender going first once, and its ratios are over the
// rounds' summed times: one round of 200 MiB swings by about 15% either way
// with the machine, as much as the two clients differ.
BENCHMARK(BM_FtpsDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FtpsUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SftpDownload)
    ->Arg(static_cast<int>(Data::kRandom))
    ->Arg(static_cast<int>(Data::kText))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(BM_SftpUpload)
    ->Arg(static_cast<int>(Data::kRandom))
    ->Arg(static_cast<int>(Data::kText))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace
