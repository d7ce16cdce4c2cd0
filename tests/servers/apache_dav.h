// ApacheDavServer: Debian's apache2 with mod_dav, mod_dav_fs and
// mod_auth_digest serving a folder at "/dav/" over http with Digest
// authentication (mod_dav_fs answers carry no displayname). Configuration,
// logs and the served folder live in a temporary folder; the server runs in
// the foreground (prefork, one child) on 127.0.0.1 and a free port and is
// stopped in the destructor (also when a test fails).
//
// When the tests run as root, apache's children run as "nobody", so the
// temporary folder is made readable for everybody.
//
// Thread safety: construct and destroy on the test's thread.
#ifndef TALIQ_TESTS_SERVERS_APACHE_DAV_H_
#define TALIQ_TESTS_SERVERS_APACHE_DAV_H_

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/servers/nginx_dav.h"

namespace taliq::test {

class ApacheDavServer {
 public:
  struct Config {
    std::string user = "bob";
    std::string password = "secret";
  };

  ApacheDavServer() {
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(dir_.path() / "lock");
  }
  ~ApacheDavServer() { Stop(); }
  ApacheDavServer(const ApacheDavServer&) = delete;
  ApacheDavServer& operator=(const ApacheDavServer&) = delete;

  // Starts apache (stopping a running one) and waits for its port. Returns
  // an empty text or what went wrong.
  std::string Start(const Config& config) {
    Stop();
    const std::string d = dir_.path().string();
    {
      std::ofstream users(dir_ / "digest");
      users << config.user << ":taliq:" << Md5Hex(config.user + ":taliq:" + config.password)
            << "\n";
    }
    OpenToAll();
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreeLoopbackPort();
      const std::string modules = "/usr/lib/apache2/modules/";
      std::ofstream conf(dir_ / "httpd.conf", std::ios::trunc);
      conf << "ServerRoot " << d << "\nServerName 127.0.0.1\n"
           << "Listen 127.0.0.1:" << port_ << "\n"
           << "PidFile " << d << "/httpd.pid\nErrorLog " << d << "/error.log\n"
           << "DefaultRuntimeDir " << d << "\nMutex file:" << d << " default\n";
      for (const char* module : {"mpm_prefork", "authz_core", "authn_core", "authn_file",
                                 "authz_user", "auth_digest", "dav", "dav_fs"}) {
        conf << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
      }
      if (geteuid() == 0) conf << "User nobody\nGroup nogroup\n";
      conf << "StartServers 1\nMinSpareServers 1\nMaxSpareServers 1\n"
           << "DocumentRoot " << d << "/www\n"
           << "DAVLockDB " << d << "/lock/DavLock\n"
           << "<Directory " << d << "/www>\n  Require all granted\n</Directory>\n"
           << "<Location /dav>\n  DAV On\n  AuthType Digest\n  AuthName \"taliq\"\n"
           << "  AuthDigestProvider file\n  AuthUserFile " << d << "/digest\n"
           << "  Require valid-user\n</Location>\n";
      conf.close();
      // apache stops its children by signalling its whole process group,
      // so it gets a session of its own (setsid runs it in place).
      pid_ = SpawnLogged({"setsid", "apache2", "-f", d + "/httpd.conf", "-DFOREGROUND"},
                         d + "/out.log");
      if (pid_ <= 0) return "cannot start apache2";
      if (WaitForLoopbackPort(port_, pid_, std::chrono::seconds(20))) return "";
      StopServer(pid_);
    }
    return "apache2 did not start: " + ReadFile(dir_ / "out.log") + ReadFile(dir_ / "error.log");
  }

  void Stop() { StopServer(pid_); }

  uint16_t port() const { return port_; }
  // The folder served at "/dav/". Files added later must stay readable for
  // everybody (see above); OpenToAll does that.
  std::filesystem::path root() const { return dir_.path() / "www" / "dav"; }

  // Gives everybody read access to the folder and write access to the lock
  // folder.
  void OpenToAll() const {
    namespace fs = std::filesystem;
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      fs::permissions(entry.path(),
                      fs::perms::group_read | fs::perms::others_read |
                          (entry.is_directory() ? fs::perms::group_exec | fs::perms::others_exec
                                                : fs::perms::none),
                      fs::perm_options::add);
    }
    fs::permissions(dir_.path() / "lock", fs::perms::all);
  }

 private:
  static std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
      std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
      hex += byte;
    }
    return hex;
  }

  TempDir dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_APACHE_DAV_H_
