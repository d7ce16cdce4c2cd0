/*
 * Seals texts under a key derived from a user id and opens them again, first at the cipher, then
 * for whole texts, then through the guard that adds a clock window and a memory of nonces already
 * taken. SealText and OpenSealedText carry text, device id and time, and any altered byte must
 * make opening fail. OwnDeviceSeal takes its user id and clock as callbacks, so the tests change
 * captured variables to sign out or to move time. The last test checks which outgoing payloads
 * SealOwnDevicePayload replaces by a sealed text and which it passes on unchanged.
 */
#include "overlay/seal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "overlay/commands.h"
#include "overlay/identity_link.h"
#include "overlay/seal_guard.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay {
namespace {

// Reads two digits per step, so "d31a" gives the bytes 0xD3 and 0x1A. An odd last digit is dropped
// by the loop bound, and a pair that does not start with a hex digit makes std::stoi throw.
std::string Hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// RFC 8439 section 2.8.2.
TEST(SealTest, ChaChaPolyMatchesTheRfcVector) {
  SealKey key;
  // The key bytes count up from 0x80, one per position.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x80 + i);
  const std::string nonce = Hex("070000004041424344454647");
  const std::string aad = Hex("50515253c0c1c2c3c4c5c6c7");
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  // The first 114 bytes are the ciphertext, as long as the plain text; the last 16 are the
  // authentication tag, which AeadSeal appends and AeadOpen expects in that place.
  const std::string expected = Hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69"
      "da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad67594"
      "5585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");
  const auto sealed = AeadSeal(key, nonce, aad, plain);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, expected);
  EXPECT_EQ(AeadOpen(key, nonce, aad, expected), plain);

  // The last byte belongs to the tag, so this leaves the ciphertext intact and shows that the tag
  // itself is compared.
  std::string bad = expected;
  bad.back() ^= 1;
  EXPECT_FALSE(AeadOpen(key, nonce, aad, bad));
  // The associated data is not part of the sealed bytes, yet the tag covers it: the same bytes
  // with other data must not open.
  EXPECT_FALSE(AeadOpen(key, nonce, "other", expected));
  // A nonce of 5 bytes instead of 12 gives an empty result, not a padded nonce.
  EXPECT_FALSE(AeadSeal(key, "short", aad, plain));
}

TEST(SealTest, RoundTripAndEveryFlippedBitRefused) {
  const SealKey key = DeriveSealKey("REMOTE-UID");
  // The tail holds a NUL, both separators and a byte that is not valid UTF-8. The explicit length
  // 4 is needed because the literal would otherwise end at its NUL.
  const std::string text = std::string("zelk|G|0|0|0|0|1a2b3c4d|0|0|0|0|1a2b3c4d|dl|\"x\"|0|") +
                           std::string("\0;|\xff", 4);
  const auto sealed = SealText(key, "DEVICE-1", 1'800'000'000, text);
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(IsSealed(*sealed));
  // The search starts behind the prefix, since "seal|" has a separator of its own; the encoded
  // body must be free of them, or a reader that splits fields would cut the text.
  EXPECT_EQ(sealed->find_first_of(std::string(";|\0", 3), kSealPrefix.size()), std::string::npos)
      << "the sealed text must travel wherever a plain one does";

  SealedContent content;
  ASSERT_EQ(OpenSealedText(key, *sealed, &content), SealError::kOk);
  EXPECT_EQ(content.text, text);
  EXPECT_EQ(content.device_id, "DEVICE-1");
  EXPECT_EQ(content.time, 1'800'000'000);
  EXPECT_EQ(content.nonce.size(), kSealNonceBytes);

  // Key, device, time and text are equal in both calls, so the nonce is what makes the results
  // differ.
  EXPECT_NE(*SealText(key, "DEVICE-1", 1, "x"), *SealText(key, "DEVICE-1", 1, "x"))
      << "a fresh nonce per text";
  // The two failures are told apart: kRefused for a sealed text that does not authenticate under
  // this key, kNotSealed for a text without the prefix.
  EXPECT_EQ(OpenSealedText(DeriveSealKey("OTHER-UID"), *sealed, &content), SealError::kRefused);
  EXPECT_EQ(OpenSealedText(key, "status|x", &content), SealError::kNotSealed);
  // A device id of 256 bytes is refused; 255 is the longest that RoundTripOfEverySize seals.
  EXPECT_FALSE(SealText(key, std::string(256, 'd'), 1, "x"));

  // Covers the prefix as well as the body. A flip can therefore end in different errors, so the
  // check is for anything but kOk.
  for (size_t i = 0; i < sealed->size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string mutated = *sealed;
      mutated[i] = static_cast<char>(mutated[i] ^ (1 << bit));
      EXPECT_NE(OpenSealedText(key, mutated, &content), SealError::kOk)
          << "byte " << i << " bit " << bit;
    }
  }
}

TEST(SealTest, RoundTripOfEverySize) {
  const SealKey key = DeriveSealKey("REMOTE-UID");
  // The empty device id and the one of 255 bytes are both valid and must come back unchanged.
  for (const std::string& device : {std::string(), std::string("DEVICE-1"), std::string(255, 'd')}) {
    for (size_t size : {0, 1, 38, 39, 40, 64, 65, 1000, 60000}) {
      std::string text(size, '\0');
      // 131 is odd, so 256 positions in a row take every byte value once: 7, 138, 13 and so on.
      for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 131 + 7);
      // The negative time shows that the sign survives the round trip.
      const auto sealed = SealText(key, device, -5, text);
      ASSERT_TRUE(sealed) << size;
      SealedContent content;
      ASSERT_EQ(OpenSealedText(key, *sealed, &content), SealError::kOk) << size;
      EXPECT_EQ(content.text, text) << device.size() << " " << size;
      EXPECT_EQ(content.device_id, device);
      EXPECT_EQ(content.time, -5);
      std::string flipped = *sealed;
      // The swap between 'A' and 'B' makes sure that the character changes and stays in the Base64
      // alphabet, so the text still decodes and the refusal comes from authentication.
      flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
      EXPECT_EQ(OpenSealedText(key, flipped, &content), SealError::kRefused) << size;
      // content still held the text of the successful open above, so a refused open has to clear
      // it, not just leave it alone.
      EXPECT_TRUE(content.text.empty()) << "nothing unauthenticated is kept";
    }
  }
}

// Nonces come from a stream of the calling thread; a forked child must not repeat its parent's.
TEST(SealTest, ForkedChildDrawsOtherNonces) {
  const SealKey key = DeriveSealKey("REMOTE-UID");
  // Sealing once before the fork makes the parent's nonce stream exist, so the child inherits its
  // state. Without this line the child would start a stream of its own and the comparison below
  // would show nothing.
  ASSERT_TRUE(SealText(key, "A", 1, "before the fork"));
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto sealed = SealText(key, "A", 1, "x");
    // The child reports through its exit status and leaves by _exit, which skips exit handlers and
    // keeps it from running the remaining tests a second time.
    const bool written =
        sealed && ::write(pipe_ends[1], sealed->data(), sealed->size()) ==
                      static_cast<ssize_t>(sealed->size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  std::string from_child;
  char buffer[256];
  // The loop ends when read returns 0, which needs every write end closed; that is why the parent
  // closes its own copy first. Reading comes before waitpid so that a full pipe cannot block the
  // child.
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    from_child.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  SealedContent child_content;
  SealedContent own_content;
  ASSERT_EQ(OpenSealedText(key, from_child, &child_content), SealError::kOk);
  // This is the parent's first draw after the fork, the one that would equal the child's if both
  // went on from the same state.
  ASSERT_EQ(OpenSealedText(key, *SealText(key, "A", 1, "x"), &own_content), SealError::kOk);
  EXPECT_NE(child_content.nonce, own_content.nonce);
}

TEST(SealTest, GuardKeepsTheWindowAndRefusesReplays) {
  // The sender's clock stays here while receiver_now moves, so the skew is receiver minus sender.
  int64_t now = 1'800'000'000;
  std::string uid = "UID";
  OwnDeviceSeal sender({.remote_uid = [&] { return uid; }, .device_id = "A2", .clock = [&] {
                          return now;
                        }});
  int64_t receiver_now = now;
  OwnDeviceSeal receiver({.remote_uid = [&] { return uid; }, .device_id = "A", .clock = [&] {
                            return receiver_now;
                          }});
  SealedContent out;

  // The window reaches 900 seconds to either side, both ends included: 900 passes, 901 is stale.
  struct Case {
    const char* name;
    int64_t skew;
    SealVerdict verdict;
  };
  for (const Case& c : std::vector<Case>{{"on time", 0, SealVerdict::kOk},
                                         {"15 minutes late", 900, SealVerdict::kOk},
                                         {"15 minutes early", -900, SealVerdict::kOk},
                                         {"one second too late", 901, SealVerdict::kStale},
                                         {"one second too early", -901, SealVerdict::kStale}}) {
    receiver_now = now + c.skew;
    // Each case seals a new text, so no verdict here can come from a repeated nonce.
    const auto text = sender.Seal("status|x");
    ASSERT_TRUE(text);
    EXPECT_EQ(receiver.Open(*text, &out), c.verdict) << c.name;
  }

  receiver_now = now;
  const auto text = *sender.Seal("quor|x");
  ASSERT_EQ(receiver.Open(text, &out), SealVerdict::kOk);
  EXPECT_EQ(out.device_id, "A2");
  EXPECT_EQ(receiver.Open(text, &out), SealVerdict::kReplayed);
  // The repeat is remembered for as long as the window would still admit the text.
  receiver_now = now + 600;
  EXPECT_EQ(receiver.Open(text, &out), SealVerdict::kReplayed) << "still inside the window";
  // At 2000 seconds the same text is reported as kStale, no longer as kReplayed.
  receiver_now = now + 2000;
  EXPECT_EQ(receiver.Open(text, &out), SealVerdict::kStale) << "out of the window: stale";

  // Sender and receiver share uid, so both lose their key at once, although they were built while
  // it was set.
  uid.clear();
  EXPECT_FALSE(sender.Seal("x")) << "signed out: no key";
  // The receiver's clock is still 2000 seconds ahead, so the missing key is reported before the
  // age of the text.
  EXPECT_EQ(receiver.Open(text, &out), SealVerdict::kNoKey);
}

TEST(SealTest, ReplaysAreRefusedAfterARestart) {
  test::TempDir dir;
  const std::string file = dir / "nonces";
  int64_t now = 1'800'000'000;
  // The devices differ in their id and share the replay file and the clock, which follows now by
  // reference.
  const auto options = [&](const char* device) {
    return SealOptions{.remote_uid = [] { return std::string("UID"); },
                       .replay_file = file,
                       .device_id = device,
                       .clock = [&] { return now; }};
  };
  OwnDeviceSeal sender(options("A2"));
  // Both texts are sealed before the first receiver exists, so the second receiver can tell one
  // already taken from one that is just as old and still unused.
  const std::string first = *sender.Seal("zelk|x|fe|\"zelk://A/\"");
  const std::string second = *sender.Seal("zelk|x|fe|\"zelk://A/b\"");
  SealedContent out;
  {
    // The block ends this receiver's life, so what the next one knows of the first text must come
    // from the file.
    OwnDeviceSeal receiver(options("A"));
    ASSERT_EQ(receiver.Open(first, &out), SealVerdict::kOk);
  }
  // The receiving device starts again: the text it took before is still refused, a new one not.
  {
    OwnDeviceSeal receiver(options("A"));
    EXPECT_EQ(receiver.Open(first, &out), SealVerdict::kReplayed);
    EXPECT_EQ(receiver.Open(second, &out), SealVerdict::kOk);
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The replay file is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Records that left the window are dropped when the file is read again.
  now += kSealWindowSeconds + 1;
  {
    // Both earlier texts are now one second too old, so their records are of no use: the window
    // refuses these texts by itself.
    OwnDeviceSeal receiver(options("A"));
    EXPECT_EQ(receiver.Open(first, &out), SealVerdict::kStale);
    EXPECT_EQ(receiver.Open(*sender.Seal("quor|y"), &out), SealVerdict::kOk);
  }
  // One record takes 20 bytes. Those of first and second are gone, the stale attempt added none,
  // and "quor|y" left the single one.
  EXPECT_EQ(std::filesystem::file_size(file), 20u);
}

// Which payloads of the store leave sealed.
TEST(SealTest, OwnDeviceTextsLeaveSealed) {
  std::string uid = "UID";
  OwnDeviceSeal seal({.remote_uid = [&] { return uid; }, .device_id = "A", .clock = [] {
                        return int64_t{1'800'000'000};
                      }});
  const SealKey key = DeriveSealKey("UID");
  struct Case {
    const char* name;
    uint8_t command;
    std::string payload;
    bool sealed;
  };
  const std::vector<Case> cases = {
      {"row text", CMD_SYNC, "OWN;sync|contact|1", true},
      {"text to the own PIN", CMD_CLIENT_SYNC, "OWN;zelk|G|0|0|0|0|OWN|0|0|0|0|OWN|dir", true},
      {"text to a contact", CMD_CLIENT_SYNC, "OTHER;status|G|x", false},
      {"already sealed", CMD_CLIENT_SYNC, "OWN;seal|AAAA", false},
      {"another command", CMD_RTP_STOP, "OWN", false},
  };
  for (const Case& c : cases) {
    const auto out = SealOwnDevicePayload(c.command, c.payload, "OWN", true, seal);
    ASSERT_TRUE(out) << c.name;
    // A payload that is not to be sealed must pass through byte for byte; this includes one
    // already sealed, which must not be wrapped twice.
    if (!c.sealed) {
      EXPECT_EQ(*out, c.payload) << c.name;
      continue;
    }
    ASSERT_TRUE(out->starts_with("OWN;seal|")) << c.name;
    SealedContent content;
    // The 4 characters skipped are "OWN;": the PIN field stays readable in front, and the sealed
    // text holds just what follows it.
    ASSERT_EQ(OpenSealedText(key, out->substr(4), &content), SealError::kOk) << c.name;
    EXPECT_EQ("OWN;" + content.text, c.payload) << c.name;
    EXPECT_EQ(content.device_id, "A");
  }
  // With the signed-in flag set, a missing key yields no payload at all; with the flag false, the
  // same payload goes out as it is.
  uid.clear();
  EXPECT_FALSE(SealOwnDevicePayload(CMD_SYNC, "OWN;sync|x", "OWN", true, seal))
      << "signed in without a key: never in the clear";
  EXPECT_EQ(SealOwnDevicePayload(CMD_SYNC, "OWN;sync|x", "OWN", false, seal), "OWN;sync|x");
}

}  // namespace
}  // namespace taliq::overlay
