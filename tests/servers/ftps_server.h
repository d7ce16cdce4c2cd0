// FtpsServer: vsftpd on 127.0.0.1 and a free port for the FTP adapter's
// tests and benchmark, with explicit TLS forced for logins and data (or, for
// the refusal tests, without TLS), passive data connections to 127.0.0.1,
// and the fixture account confined to the server's own folder.
//
// The configuration, certificates and protocol log live in a scratch
// folder; the server runs in the foreground and is killed in the destructor
// (also when a test fails).
//
// Thread safety: construct and destroy on the test's thread.
#ifndef TALIQ_TESTS_SERVERS_FTPS_SERVER_H_
#define TALIQ_TESTS_SERVERS_FTPS_SERVER_H_

#include <cstdint>
#include <string>

#include "tests/servers/socks_servers.h"
#include "tests/servers/storage_fixture.h"

namespace taliq::test {

struct FtpsServerOptions {
  bool tls = true;
  // Present a certificate from a CA the client does not trust.
  bool untrusted_certificate = false;
};

class FtpsServer {
 public:
  using Options = FtpsServerOptions;

  FtpsServer() = default;
  FtpsServer(const FtpsServer&) = delete;
  FtpsServer& operator=(const FtpsServer&) = delete;

  // Starts vsftpd; an empty text or what went wrong.
  std::string Start(const Options& options = {}) {
    if (std::string error = EnsureFixtureAccount(); !error.empty()) return error;
    const TestCertificates& certs = TestCertificates::Get();
    if (!certs.error().empty()) return certs.error();
    ::chmod(dir_.path().c_str(), 0755);
    if (!MakeFixtureFolder(root())) return "cannot make the server's folder";
    std::filesystem::create_directories(dir_ / "empty");
    port_ = FreeLoopbackPort();
    std::string config =
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nbackground=NO\n"
        "listen_port=" +
        std::to_string(port_) +
        "\n"
        "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
        "chroot_local_user=YES\nallow_writeable_chroot=YES\n"
        "local_root=" +
        root() +
        "\n"
        "secure_chroot_dir=" +
        (dir_ / "empty") +
        "\n"
        // An unknown service name takes the system's "other" PAM stack,
        // which has no shell check for the account's nologin shell.
        "pam_service_name=taliq-fixture-ftp\n"
        "userlist_enable=NO\nseccomp_sandbox=NO\n"
        "pasv_enable=YES\npasv_address=127.0.0.1\n"
        "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
        "vsftpd_log_file=" +
        Log() + "\n";
    if (options.tls) {
      config +=
          "ssl_enable=YES\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\n"
          "ssl_sslv2=NO\nssl_sslv3=NO\nssl_tlsv1=NO\nrequire_ssl_reuse=NO\n"
          "rsa_cert_file=" +
          (options.untrusted_certificate ? certs.untrusted_cert() : certs.cert()) +
          "\n"
          "rsa_private_key_file=" +
          (options.untrusted_certificate ? certs.untrusted_key() : certs.key()) + "\n";
    } else {
      config += "ssl_enable=NO\n";
    }
    WriteTextFile(dir_ / "vsftpd.conf", config);
    return server_.Start({"/usr/sbin/vsftpd", dir_ / "vsftpd.conf"}, port_);
  }

  uint16_t port() const { return port_; }
  // The folder the account sees as "/".
  std::string root() const { return dir_ / "root"; }
  // The CA to trust for the server's certificate.
  static std::string ca() { return TestCertificates::Get().ca(); }
  // The protocol log: every command received and reply sent.
  std::string Log() const { return dir_ / "vsftpd.log"; }
  std::string LogText() const { return ReadTextFile(Log()); }

 private:
  ScratchDir dir_;
  ServerProcess server_;
  uint16_t port_ = 0;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_FTPS_SERVER_H_
