// 500 contact avatars rendered from their picture files: each an avatar
// control made for its contact and brought to 64 px, which decrypts the
// contact's OpenPGP avatar file through the store's librnp wrapper, decodes
// the picture, scales it and masks it by the ring. The reference decrypts the
// same 500 messages with one `gpg --decrypt --multifile` and loads the 500
// pictures with QImage. Signed in with the tests' profile; the two alternate
// in one run. The pictures are random pixels (half PNG, half JPEG), so the
// messages' compression gains nothing; all 500 share one avatar key, as gpg
// takes one passphrase per batch (each message still has its own salt).
// "gpg_over_ours" is the median over the rounds of the reference's time over
// ours (above 1 ours is faster); the load average is printed with it. Bar:
// ours at most 2 times the reference's time (a ratio of at least 0.5).
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <QBuffer>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/alternate_rounds.h"
#include "bench/offscreen_app.h"
#include "bench/tmpfs_scratch.h"
#include "foundation/application_table.h"
#include "identity/account_keys.h"
#include "identity/profile_at_rest.h"
#include "tests/support/signed_in_profile.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::bench {
namespace {

namespace fsys = std::filesystem;

constexpr int kAvatars = 500;
constexpr int kPictureSide = 256;
constexpr char kAvatarKey[] = "Bench-Avatar-Key-2048";

// A picture of random pixels, encoded as `format`.
std::string RandomPicture(std::mt19937& random, const char* format) {
  QImage picture(kPictureSide, kPictureSide, QImage::Format_RGB32);
  for (int y = 0; y < kPictureSide; ++y) {
    auto* line = reinterpret_cast<uint32_t*>(picture.scanLine(y));
    for (int x = 0; x < kPictureSide; ++x) line[x] = random() | 0xFF000000u;
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, format, 90);
  return bytes.toStdString();
}

bool Run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_FiveHundredAvatars(benchmark::State& state) {
  OffscreenApp("contact_avatar_bench");
  CurrentApplicationID = 2;
  ui::QtMainThread loop;
  platform::ScopedMainThread installed(loop);
  test::SignedInProfile profile;
  tuid& uid = profile.uid();
  TmpfsScratch scratch;
  const fsys::path batch = scratch.path() / "batch";
  const fsys::path gnupg = scratch.path() / "gnupg";
  fsys::create_directories(batch);
  fsys::create_directories(gnupg);
  fsys::permissions(gnupg, fsys::perms::owner_all);

  std::mt19937 random(20480);
  std::vector<QString> pins;
  std::vector<fsys::path> messages;
  for (int i = 0; i < kAvatars; ++i) {
    const std::string pin = std::string("b").append(std::to_string(1000000 + i));
    const std::string picture = RandomPicture(random, i % 2 == 0 ? "PNG" : "JPG");
    const identity::ProfileCodecResult message = identity::EncryptProfile(
        picture, kAvatarKey, identity::PINToAvatar(pin) + ".pgp", "", 1700000000);
    if (!message.ok()) {
      state.SkipWithError("cannot encrypt an avatar");
      return;
    }
    std::ofstream(ui::AvatarFileOf(pin), std::ios::binary | std::ios::trunc) << message.bytes;
    const fsys::path copy = batch / ("avatar-" + std::to_string(i) + ".pgp");
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << message.bytes;
    uid.SetContactValue(pin, "avatar_key", Value(std::string(kAvatarKey)));
    pins.push_back(QString::fromStdString(pin));
    messages.push_back(copy);
  }

  std::unique_ptr<QWidget> owner;
  int64_t shown = 0;
  auto ours = [&] {
    owner = std::make_unique<QWidget>();
    owner->resize(1024, 768);
    for (const QString& pin : pins) {
      auto* avatar = new ui::T2DNotification(owner.get(), pin);
      avatar->UpdateSize(ui::TZEMNotificationSize::nss64);
      shown += avatar->AvatarAvailable() ? 1 : 0;
    }
  };
  std::string command = "GNUPGHOME='" + gnupg.string() +
                        "' gpg --batch --quiet --yes --no-permission-warning "
                        "--pinentry-mode loopback --passphrase '" +
                        kAvatarKey + "' --decrypt --multifile";
  for (const fsys::path& message : messages) command += " '" + message.string() + "'";
  int64_t loaded = 0;
  auto reference = [&] {
    if (!Run(command)) return;
    for (fsys::path message : messages) {
      const QImage picture(QString::fromStdString(message.replace_extension().string()));
      loaded += picture.isNull() ? 0 : 1;
    }
  };
  auto reset = [&] {
    owner.reset();
    for (fsys::path message : messages) fsys::remove(message.replace_extension());
  };
  // gpg's agent starts, and the first controls load the skins, before the rounds.
  reset();
  reference();
  ours();
  shown = 0;
  loaded = 0;
  const int64_t decryptions = ui::AvatarDecryptions();
  const AlternateTimes times = AlternateRounds(state, ours, reference, reset);
  reset();
  Run("GNUPGHOME='" + gnupg.string() + "' gpgconf --kill gpg-agent");
  const int64_t rounds = static_cast<int64_t>(state.iterations());
  if (shown != rounds * kAvatars || loaded != rounds * kAvatars) {
    state.SkipWithError("not every avatar was shown, or not every picture loaded");
    return;
  }
  state.counters["decryptions_per_avatar"] =
      static_cast<double>(ui::AvatarDecryptions() - decryptions) /
      static_cast<double>(rounds * kAvatars);
  ReportAlternate(state, times, "gpg_over_ours");
}

BENCHMARK(BM_FiveHundredAvatars)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace taliq::bench
