// What the FTPS and SSH test servers share: a scratch folder, a command
// runner, the fixture's login account and a test CA.
//
// The account "taliqfx" is a system account with "/" as home and no shell
// (/usr/sbin/nologin), made once when missing, with the fixed test password
// kFixturePassword; the servers that use it listen on 127.0.0.1 only and
// confine it to their own folder. Making it needs root, as the CI and the
// development machines run the tests.
//
// Thread safety: construct and destroy on the test's thread.
#ifndef TALIQ_TESTS_SERVERS_STORAGE_FIXTURE_H_
#define TALIQ_TESTS_SERVERS_STORAGE_FIXTURE_H_

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace taliq::test {

inline constexpr char kFixtureUser[] = "taliqfx";
inline constexpr char kFixturePassword[] = "fixture-Password-7";

// A folder under $TMPDIR (or /tmp), or under `base`, removed with its
// content at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const char* base = nullptr) {
    const char* tmp = base != nullptr ? base : std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/taliq-srv-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

 private:
  std::filesystem::path path_;
};

// Runs `argv` (found on PATH) with `input` on its standard input and its
// output appended to `log`; true when it exits with 0.
inline bool RunCommand(const std::vector<std::string>& argv, const std::string& log,
                       const std::string& input = "") {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  if (rc == 0 && !input.empty()) {
    [[maybe_unused]] ssize_t ignored = ::write(pipe_fds[1], input.data(), input.size());
  }
  ::close(pipe_fds[1]);
  int status = 0;
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Makes the fixture account when missing and sets its password, once per
// process. Returns an empty text or what went wrong.
inline std::string EnsureFixtureAccount() {
  static const std::string result = [] {
    ScratchDir scratch;
    const std::string log = scratch / "account.log";
    if (::getpwnam(kFixtureUser) == nullptr &&
        !RunCommand({"useradd", "--system", "--no-create-home", "--home-dir", "/", "--shell",
                     "/usr/sbin/nologin", kFixtureUser},
                    log) &&
        ::getpwnam(kFixtureUser) == nullptr) {
      return "cannot make the account " + std::string(kFixtureUser) +
             " (the tests need root): " + ReadTextFile(log);
    }
    // Servers change into the home folder before their own root: "/" always exists.
    if (const passwd* account = ::getpwnam(kFixtureUser);
        account != nullptr && std::string(account->pw_dir) != "/") {
      RunCommand({"usermod", "--home", "/", kFixtureUser}, log);
    }
    if (!RunCommand({"chpasswd"}, log, std::string(kFixtureUser) + ":" + kFixturePassword + "\n")) {
      return "cannot set the password of " + std::string(kFixtureUser) + ": " + ReadTextFile(log);
    }
    return std::string();
  }();
  return result;
}

// A folder that the fixture account owns (made when missing).
inline bool MakeFixtureFolder(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  const passwd* account = ::getpwnam(kFixtureUser);
  return account != nullptr && ::chown(path.c_str(), account->pw_uid, account->pw_gid) == 0 &&
         ::chmod(path.c_str(), 0755) == 0;
}

// A test CA and a server certificate for 127.0.0.1 (SAN IP:127.0.0.1), made
// with openssl once per process, plus a second certificate from another CA.
class TestCertificates {
 public:
  static const TestCertificates& Get() {
    static const TestCertificates certificates;
    return certificates;
  }

  const std::string& error() const { return error_; }
  std::string ca() const { return dir_ / "ca.pem"; }
  std::string cert() const { return dir_ / "server.pem"; }
  std::string key() const { return dir_ / "server.key"; }
  std::string untrusted_cert() const { return dir_ / "other.pem"; }
  std::string untrusted_key() const { return dir_ / "other.key"; }

 private:
  TestCertificates() {
    ::chmod(dir_.path().c_str(), 0755);
    const std::string log = dir_ / "openssl.log";
    WriteTextFile(dir_ / "ext.cnf", "subjectAltName=IP:127.0.0.1\n");
    auto make_ca = [&](const std::string& name) {
      return RunCommand(
          {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
           "-nodes", "-keyout", dir_ / (name + ".key"), "-out", dir_ / (name + ".pem"), "-days",
           "2", "-subj", "/CN=Taliq " + name + " CA"},
          log);
    };
    auto make_server = [&](const std::string& name, const std::string& ca) {
      return RunCommand({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                         "-nodes", "-keyout", dir_ / (name + ".key"), "-out",
                         dir_ / (name + ".csr"), "-subj", "/CN=127.0.0.1"},
                        log) &&
             RunCommand(
                 {"openssl", "x509", "-req", "-in", dir_ / (name + ".csr"), "-CA",
                  dir_ / (ca + ".pem"), "-CAkey", dir_ / (ca + ".key"), "-CAcreateserial", "-out",
                  dir_ / (name + ".pem"), "-days", "2", "-extfile", dir_ / "ext.cnf"},
                 log);
    };
    if (!(make_ca("ca") && make_ca("otherca") && make_server("server", "ca") &&
          make_server("other", "otherca"))) {
      error_ = "openssl could not make the test certificates: " + ReadTextFile(log);
    }
    for (const char* name : {"server.key", "other.key"}) ::chmod((dir_ / name).c_str(), 0600);
  }

  ScratchDir dir_;
  std::string error_;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_STORAGE_FIXTURE_H_
