// SshdServer: OpenSSH's sshd on 127.0.0.1 and a free port for the SFTP
// adapter's tests and benchmark: an ed25519 host key made with ssh-keygen,
// password login for the fixture account only, the internal SFTP server,
// and the account confined (chroot) to the server's own folder, starting in
// its "files" folder.
//
// The configuration, host key and log live in a scratch folder under /run,
// since sshd accepts a chroot folder only when no part of its path is open
// to others for writing (as /tmp is); sshd runs
// in the foreground (-D -e) and is killed in the destructor (also when a
// test fails).
//
// Thread safety: construct and destroy on the test's thread.
#ifndef TALIQ_TESTS_SERVERS_SSHD_SERVER_H_
#define TALIQ_TESTS_SERVERS_SSHD_SERVER_H_

#include <cstdint>
#include <string>
#include <utility>

#include "tests/servers/socks_servers.h"
#include "tests/servers/storage_fixture.h"

namespace taliq::test {

class SshdServer {
 public:
  SshdServer() = default;
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  // sshd_config lines added to the fixed ones by the next Start (e.g. a
  // "Ciphers" line, for a server that offers less than the default).
  void set_extra_config(std::string lines) { extra_config_ = std::move(lines); }

  // Makes a new host key and starts sshd; an empty text or what went wrong.
  // A second call restarts the server on the same port with a new key.
  std::string Start() {
    if (std::string error = EnsureFixtureAccount(); !error.empty()) return error;
    server_.Stop();
    const std::string log = dir_ / "keygen.log";
    const std::string key = dir_ / "host_ed25519";
    std::filesystem::remove(key);
    std::filesystem::remove(key + ".pub");
    if (!RunCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}, log)) {
      return "ssh-keygen failed: " + ReadTextFile(log);
    }
    // The chroot folder must belong to root and be closed to others.
    std::filesystem::create_directories(chroot());
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(chroot().c_str(), 0755);
    if (!MakeFixtureFolder(root())) return "cannot make the server's folder";
    // sshd refuses to start without its privilege separation folder.
    std::filesystem::create_directories("/run/sshd");
    if (port_ == 0) port_ = FreeLoopbackPort();
    WriteTextFile(dir_ / "sshd_config", "Port " + std::to_string(port_) +
                                            "\n"
                                            "ListenAddress 127.0.0.1\n"
                                            "HostKey " +
                                            key +
                                            "\n"
                                            "PidFile none\n"
                                            "UsePAM no\n"
                                            "PasswordAuthentication yes\n"
                                            "KbdInteractiveAuthentication no\n"
                                            "PubkeyAuthentication no\n"
                                            "PermitRootLogin no\n"
                                            "AllowUsers " +
                                            std::string(kFixtureUser) +
                                            "\n"
                                            "AuthorizedKeysFile none\n"
                                            "StrictModes no\n"
                                            "Compression yes\n"
                                            "Subsystem sftp internal-sftp\n"
                                            "ChrootDirectory " +
                                            chroot() +
                                            "\n"
                                            "ForceCommand internal-sftp -d /files\n" +
                                            extra_config_);
    return server_.Start(
        {"/usr/sbin/sshd", "-D", "-e", "-f", dir_ / "sshd_config", "-E", dir_ / "sshd.log"}, port_);
  }

  uint16_t port() const { return port_; }
  // The folder the account starts in (its "/files").
  std::string root() const { return chroot() + "/files"; }
  // The host key's public line ("ssh-ed25519 AAAA... comment").
  std::string PublicKeyLine() const { return ReadTextFile(dir_ / "host_ed25519.pub"); }
  std::string LogText() const { return ReadTextFile(dir_ / "sshd.log"); }

 private:
  std::string chroot() const { return dir_ / "jail"; }

  ScratchDir dir_{"/run"};
  ServerProcess server_;
  uint16_t port_ = 0;
  std::string extra_config_;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_SSHD_SERVER_H_
