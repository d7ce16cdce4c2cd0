/*
 * Checks loading and releasing the table of socket calls, which is shared by the whole process and
 * counted by use. InitSocketInterface adds a use and DestroySocketInterface drops one; at zero the
 * calls in Sock() fail with an error instead of reaching the library. The library path and the
 * media startup hook are process-wide too, so the fixture resets both after each test.
 */
#include "foundation/socket_interface.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "foundation/socket_error.h"
#include "platform/error_codes.h"

namespace taliq::net {
namespace {

// Releases every load a test made, so each test starts from the same count.
class SocketInterfaceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetSocketLibraryPath("");
    SetMediaSocketStartup(nullptr);
    while (SocketInterfaceUseCount() > base_count_) DestroySocketInterface();
  }
  // GoogleTest builds a new fixture for each test, so this reads the count before the test body
  // changes it.
  const int base_count_ = SocketInterfaceUseCount();
};

TEST_F(SocketInterfaceTest, LoadsTheCLibraryAndBindsTheCalls) {
  ASSERT_TRUE(InitSocketInterface(""));
  EXPECT_TRUE(HasAddressInfoResolver());
  const int fd = Sock().socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Sock().close(fd), 0);
  // The swapped values hold on a little-endian host, where network order reverses the bytes.
  EXPECT_EQ(Sock().htons_(0x1234), 0x3412);
  EXPECT_EQ(Sock().ntohl_(0x01020304u), 0x04030201u);
  EXPECT_EQ(Sock().WSAGetLastError, &LSWSAGetLastError);
}

TEST_F(SocketInterfaceTest, IgnoresBrokenPipeSignals) {
  // The default action is restored first, so the ignored signal seen below must come from the
  // load.
  std::signal(SIGPIPE, SIG_DFL);
  ASSERT_TRUE(InitSocketInterface(""));
  // The struct keyword is needed because the function sigaction hides the type of the same name.
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST_F(SocketInterfaceTest, CountsLoadsAndUnloadsAtZero) {
  ASSERT_TRUE(InitSocketInterface(""));
  ASSERT_TRUE(InitSocketInterface(""));
  EXPECT_EQ(SocketInterfaceUseCount(), base_count_ + 2);
  EXPECT_TRUE(DestroySocketInterface());
  EXPECT_EQ(SocketInterfaceUseCount(), base_count_ + 1);
  while (SocketInterfaceUseCount() > 0) DestroySocketInterface();
  EXPECT_TRUE(DestroySocketInterface());  // never below 0
  EXPECT_EQ(SocketInterfaceUseCount(), 0);
  // Released: calls fail with ENOSYS instead of jumping through null.
  errno = 0;
  EXPECT_EQ(Sock().socket(AF_INET, SOCK_STREAM, 0), -1);
  EXPECT_EQ(LSWSAGetLastError(), platform::kErrorNotSupported);
  EXPECT_EQ(Sock().gethostbyname("localhost"), nullptr);
}

TEST_F(SocketInterfaceTest, AMissingLibraryFailsAndNamesThePathTried) {
  while (SocketInterfaceUseCount() > 0) DestroySocketInterface();
  SetSocketLibraryPath("libtaliq-no-such-socket-library.so.9");
  EXPECT_EQ(SocketLibraryPath(), "libtaliq-no-such-socket-library.so.9");
  EXPECT_FALSE(InitSocketInterface(""));
  EXPECT_EQ(SocketInterfaceUseCount(), 0);
  try {
    LoadSocketInterfaceOrRaise("");
    FAIL() << "no exception";
  } catch (const ESocketLayerError& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_STREQ(e.what(),
                 "Error loading Socket interface (libtaliq-no-such-socket-library.so.9)!");
  }
  // An empty path brings back the default library, after which loading works again.
  SetSocketLibraryPath("");
  EXPECT_EQ(SocketLibraryPath(), "libc.so.6");
  EXPECT_NO_THROW(LoadSocketInterfaceOrRaise(""));
}

TEST_F(SocketInterfaceTest, CallsTheMediaStartupWithVersion257EveryTime) {
  int calls = 0;
  int32_t version = 0;
  // The hook captures locals of this test by reference, so TearDown has to remove it before a
  // later load could call it.
  SetMediaSocketStartup([&](int32_t v) {
    ++calls;
    version = v;
    return 0;
  });
  InitSocketInterface("");
  // This load names a library that does not exist, yet the startup is still called, which makes
  // the count 2.
  InitSocketInterface("libtaliq-no-such-socket-library.so.9");
  EXPECT_EQ(calls, 2);
  // 257 is 0x0101, the same version word that LSWSAStartup is given in the next test.
  EXPECT_EQ(version, 257);
}

TEST_F(SocketInterfaceTest, StartupFillsTheRecord) {
  TWSAData data;
  EXPECT_EQ(LSWSAStartup(0x0101, data), 0);
  EXPECT_EQ(data.wVersion, 0x0101);
  EXPECT_EQ(data.wHighVersion, 0x0202);
  EXPECT_STREQ(data.szDescription, "Korv - Independent Socket Layer");
  EXPECT_STREQ(data.szSystemStatus, "Running on Windoze");
  EXPECT_EQ(data.iMaxSockets, 32768);
  EXPECT_EQ(data.iMaxUdpDg, 8192);
  EXPECT_EQ(LSWSACleanup(), 0);
}

TEST_F(SocketInterfaceTest, LastErrorMapsErrno) {
  errno = EWOULDBLOCK;
  EXPECT_EQ(LSWSAGetLastError(), 11);
  errno = EINPROGRESS;
  EXPECT_EQ(LSWSAGetLastError(), 115);
  errno = ECONNREFUSED;
  // ECONNREFUSED is 111 on Linux and comes back as 10111, while the two codes above keep their
  // Linux numbers 11 and 115.
  EXPECT_EQ(LSWSAGetLastError(), 10111);
}

}  // namespace
}  // namespace taliq::net
