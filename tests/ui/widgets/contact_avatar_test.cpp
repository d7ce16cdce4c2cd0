// The round contact picture with the signed-in fixture: real OpenPGP avatar
// files, the render's early exits, refused and damaged files, the badge, the
// file requests, groups, dimming and drops.
#include "ui/widgets/contact_avatar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/folders.h"
#include "identity/account_keys.h"
#include "identity/profile_at_rest.h"
#include "resources/embedded_store.h"
#include "tests/identity/support/account_fixture.h"
#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/qt_app.h"
#include "tests/ui/widgets/image_store.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/taliq_audio.h"
#include "ui/framework/window_registry.h"

namespace taliq::ui {
namespace {

namespace fsys = std::filesystem;
using test::SignedInProfile;

class AvatarTest : public testing::QtTest {
 protected:
  explicit AvatarTest(bool with_node = false) : node_slot_(with_node) {
    testing::OpenEmbeddedImageStore();
    AvatarRequests().clear();
    Windows().Clear();
    Windows().SendBack = [this](uint8_t command, const std::string& payload) {
      sent_.push_back({command, payload});
    };
  }
  ~AvatarTest() override {
    Windows().Clear();
    ResourceBin.reset();
  }

  const test::ProfileContact& Contact(size_t i) const { return SignedInProfile::Contacts()[i]; }
  tuid& uid() { return profile_.uid(); }

  static void Encrypt(const std::string& pin, std::string_view plain, std::string_view key) {
    const identity::ProfileCodecResult message =
        identity::EncryptProfile(plain, key, identity::PINToAvatar(pin) + ".pgp", "", 1700000000);
    ASSERT_TRUE(message.ok());
    std::ofstream(AvatarFileOf(pin), std::ios::binary | std::ios::trunc) << message.bytes;
  }

  // The overlay node, when a test has one, stands before the store's thread
  // starts and goes after it ends.
  struct NodeSlot {
    explicit NodeSlot(bool with_node) {
      if (with_node) {
        auto made = std::make_unique<test::FakeNode>();
        node = made.get();
        process().zelk = std::move(made);
      }
    }
    ~NodeSlot() {
      if (node != nullptr) process().zelk.reset();
    }
    test::FakeNode* node = nullptr;
  };
  NodeSlot node_slot_;
  SignedInProfile profile_;
  std::vector<test::SentCommand> sent_;
};

// The masked picture is the decoded file scaled to the size, with every
// pixel outside the ring cleared, pixel for pixel.
TEST_F(AvatarTest, RealAvatarShowsInsideTheRingMask) {
  const test::ProfileContact& grace = Contact(0);
  T2DNotification avatar(nullptr, QString::fromStdString(grace.pin));
  avatar.UpdateSize(TZEMNotificationSize::nss64);
  ASSERT_TRUE(avatar.AvatarAvailable());
  EXPECT_EQ(avatar.Ring()->SkinName(), "app_notification_online_avatar_64");
  EXPECT_FALSE(avatar.Ring()->isHidden());

  QImage expected =
      QImage::fromData(QByteArray::fromStdString(SignedInProfile::AvatarPicture(grace.colour)));
  expected = expected.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                 .convertToFormat(QImage::Format_ARGB32);
  const QImage ring =
      LoadSkin("app_notification_online_avatar_64").convertToFormat(QImage::Format_ARGB32);
  for (int x = 0; x < 64; ++x) {
    for (int y = 0; y < 64 && ring.pixel(x, y) == 0; ++y) expected.setPixel(x, y, 0);
    for (int y = 63; y >= 0 && ring.pixel(x, y) == 0; --y) expected.setPixel(x, y, 0);
  }
  const QImage shown = avatar.AvatarImage()->Bitmap().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(shown, expected);
  for (const QPoint corner : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63)}) {
    EXPECT_EQ(qAlpha(shown.pixel(corner)), 0) << corner.x() << "," << corner.y();
  }
  EXPECT_EQ(qAlpha(shown.pixel(32, 32)), 255);
  EXPECT_EQ(avatar.AvatarImage()->geometry(), QRect(5, 5, 54, 54));
}

// Whatever goes wrong with a contact's file, the file goes and the key is
// cleared; the status picture shows instead.
TEST_F(AvatarTest, BadFilesAreDeletedAndTheKeyCleared) {
  struct Case {
    const char* name;
    std::function<void(const test::ProfileContact&)> spoil;
  };
  const Case cases[] = {
      {"wrong key",
       [&](const test::ProfileContact& c) {
         uid().SetContactValue(c.pin, "avatar_key", Value(std::string("not-the-key")));
       }},
      {"damaged message",
       [](const test::ProfileContact& c) {
         std::fstream file(AvatarFileOf(c.pin), std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(200);
         file << "damaged damaged damaged";
       }},
      {"not an image",
       [&](const test::ProfileContact& c) { Encrypt(c.pin, "hello", c.avatar_key); }},
      {"image too large to decode",
       [&](const test::ProfileContact& c) {
         QImage huge(5000, 10, QImage::Format_RGB32);
         huge.fill(Qt::red);
         QByteArray png;
         QBuffer buffer(&png);
         buffer.open(QIODevice::WriteOnly);
         huge.save(&buffer, "PNG");
         Encrypt(c.pin, png.toStdString(), c.avatar_key);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ProfileContact& alan = Contact(1);
    uid().SetContactValue(alan.pin, "avatar_key", Value(alan.avatar_key));
    Encrypt(alan.pin, SignedInProfile::AvatarPicture(alan.colour), alan.avatar_key);
    c.spoil(alan);
    T2DNotification avatar(nullptr, QString::fromStdString(alan.pin));
    avatar.UpdateSize(TZEMNotificationSize::nss48);
    EXPECT_FALSE(avatar.AvatarAvailable());
    EXPECT_FALSE(fsys::exists(AvatarFileOf(alan.pin)));
    EXPECT_EQ(uid().GetContactValue(alan.pin, "avatar_key").AsText(), "");
    EXPECT_EQ(avatar.AvatarImage()->SkinName(), "app_notification_away_48");
  }
}

// A file past the limit is refused unread; a small message that inflates
// past it stops decrypting at the limit.
TEST_F(AvatarTest, OversizedMessagesAreRefused) {
  std::string noise(kMaxAvatarBytes + 4096, '\0');
  std::mt19937_64 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  const std::string zeros(kMaxAvatarBytes + 1, '\0');
  const identity::ProfileCodecResult inflating =
      identity::EncryptProfile(zeros, "k", "avatar", "", 1700000000);
  ASSERT_TRUE(inflating.ok());
  ASSERT_LT(inflating.bytes.size(), size_t{1} << 20);
  EXPECT_EQ(identity::DecryptMessage(inflating.bytes, "k", kMaxAvatarBytes).status,
            identity::ProfileCodecStatus::kTooLarge);
  EXPECT_TRUE(identity::DecryptMessage(inflating.bytes, "k").ok());

  for (const std::string* plain : {static_cast<const std::string*>(&noise), &zeros}) {
    const test::ProfileContact& barbara = Contact(3);
    uid().SetContactValue(barbara.pin, "avatar_key", Value(barbara.avatar_key));
    Encrypt(barbara.pin, *plain, barbara.avatar_key);
    T2DNotification avatar(nullptr, QString::fromStdString(barbara.pin));
    EXPECT_FALSE(avatar.AvatarAvailable());
    EXPECT_FALSE(fsys::exists(AvatarFileOf(barbara.pin)));
    EXPECT_EQ(uid().GetContactValue(barbara.pin, "avatar_key").AsText(), "");
  }
}

// Renders while neither the status nor the file changed decrypt nothing.
TEST_F(AvatarTest, EarlyExitsSkipASecondDecryption) {
  const test::ProfileContact& donald = Contact(4);
  T2DNotification avatar(nullptr, QString::fromStdString(donald.pin));
  const int64_t first = AvatarDecryptions();
  avatar.Update();
  avatar.Update();
  EXPECT_EQ(AvatarDecryptions(), first);
  // A new file (a new modification time) is read again, once.
  fsys::last_write_time(AvatarFileOf(donald.pin),
                        fsys::last_write_time(AvatarFileOf(donald.pin)) - std::chrono::hours(1));
  avatar.Update();
  avatar.Update();
  EXPECT_EQ(AvatarDecryptions(), first + 1);
  // A change of status draws the ring anew from the picture already decrypted.
  uid().SetContactValue(donald.pin, "status", Value(int64_t{1}));
  avatar.Update();
  avatar.Update();
  EXPECT_EQ(AvatarDecryptions(), first + 1);
  EXPECT_EQ(avatar.Ring()->SkinName(), "app_notification_online_avatar_24");
}

// The picture a control of `side` pixels shows for a PNG of `colour` inside
// the ring `ring_skin`, made here from the PNG itself.
QImage MaskedPicture(uint32_t colour, int side, const char* ring_skin) {
  QImage expected =
      QImage::fromData(QByteArray::fromStdString(SignedInProfile::AvatarPicture(colour)));
  expected = expected.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                 .convertToFormat(QImage::Format_ARGB32);
  const QImage ring = LoadSkin(ring_skin).convertToFormat(QImage::Format_ARGB32);
  for (int x = 0; x < side; ++x) {
    for (int y = 0; y < side && ring.pixel(x, y) == 0; ++y) expected.setPixel(x, y, 0);
    for (int y = side - 1; y >= 0 && ring.pixel(x, y) == 0; --y) expected.setPixel(x, y, 0);
  }
  return expected;
}

// Every control of one contact shows the picture of one decryption, in any
// size; a new file of the contact shows in each of them at its next render,
// and a new key is never served the picture of the old one.
TEST_F(AvatarTest, OnePictureServesEveryControlOfAContact) {
  const test::ProfileContact& grace = Contact(0);
  const QString pin = QString::fromStdString(grace.pin);
  const auto shown = [](const T2DNotification& avatar) {
    return avatar.AvatarImage()->Bitmap().convertToFormat(QImage::Format_ARGB32);
  };
  const int64_t first = AvatarDecryptions();
  std::vector<std::unique_ptr<T2DNotification>> lines;
  for (int i = 0; i < 5; ++i) {
    lines.push_back(std::make_unique<T2DNotification>(nullptr, pin));
    lines.back()->UpdateSize(TZEMNotificationSize::nss36);
  }
  T2DNotification large(nullptr, pin);
  large.UpdateSize(TZEMNotificationSize::nss64);
  EXPECT_EQ(AvatarDecryptions(), first + 1);
  const QImage grace_36 = MaskedPicture(grace.colour, 36, "app_notification_online_avatar_36");
  for (const auto& line : lines) {
    ASSERT_TRUE(line->AvatarAvailable());
    EXPECT_EQ(shown(*line), grace_36);
  }
  EXPECT_EQ(shown(large), MaskedPicture(grace.colour, 64, "app_notification_online_avatar_64"));

  // Another picture in grace's file, of the same size, an hour older: read
  // once for all controls.
  const test::ProfileContact& barbara = Contact(3);
  const auto old_time = fsys::last_write_time(AvatarFileOf(grace.pin));
  Encrypt(grace.pin, SignedInProfile::AvatarPicture(barbara.colour), grace.avatar_key);
  fsys::last_write_time(AvatarFileOf(grace.pin), old_time - std::chrono::hours(1));
  for (const auto& line : lines) line->Update();
  large.Update();
  EXPECT_EQ(AvatarDecryptions(), first + 2);
  for (const auto& line : lines) {
    EXPECT_EQ(shown(*line),
              MaskedPicture(barbara.colour, 36, "app_notification_online_avatar_36"));
  }
  EXPECT_EQ(shown(large), MaskedPicture(barbara.colour, 64, "app_notification_online_avatar_64"));

  // A new key with the file left as it was: the kept picture is not taken,
  // and the file, which the key does not open, is refused as any bad file.
  uid().SetContactValue(grace.pin, "avatar_key", Value(std::string("a new key")));
  T2DNotification fresh(nullptr, pin);
  EXPECT_EQ(AvatarDecryptions(), first + 3);
  EXPECT_FALSE(fresh.AvatarAvailable());
  EXPECT_FALSE(fsys::exists(AvatarFileOf(grace.pin)));
}

// A file replaced within the second of the one shown is another picture:
// the render compares the whole file version (the same nanosecond clock
// second, then the same modification time on a new inode), not the seconds.
TEST_F(AvatarTest, AFileReplacedWithinTheSameSecondShows) {
  const test::ProfileContact& grace = Contact(0);
  const test::ProfileContact& barbara = Contact(3);
  const std::string file = AvatarFileOf(grace.pin);
  const auto stamp = [&file](long nanoseconds) {
    const timespec times[2] = {{1700000000, nanoseconds}, {1700000000, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  const auto shown = [](const T2DNotification& avatar) {
    return avatar.AvatarImage()->Bitmap().convertToFormat(QImage::Format_ARGB32);
  };
  stamp(100000000);
  T2DNotification avatar(nullptr, QString::fromStdString(grace.pin));
  avatar.UpdateSize(TZEMNotificationSize::nss36);
  const char* ring = "app_notification_online_avatar_36";
  ASSERT_EQ(shown(avatar), MaskedPicture(grace.colour, 36, ring));

  Encrypt(grace.pin, SignedInProfile::AvatarPicture(barbara.colour), grace.avatar_key);
  stamp(600000000);
  avatar.Update();
  EXPECT_EQ(shown(avatar), MaskedPicture(barbara.colour, 36, ring));

  // Grace's picture again through a rename, at barbara's very time stamp.
  const std::string fresh = file + ".new";
  const identity::ProfileCodecResult message = identity::EncryptProfile(
      SignedInProfile::AvatarPicture(grace.colour), grace.avatar_key,
      identity::PINToAvatar(grace.pin) + ".pgp", "", 1700000000);
  ASSERT_TRUE(message.ok());
  std::ofstream(fresh, std::ios::binary | std::ios::trunc) << message.bytes;
  fsys::rename(fresh, file);
  stamp(600000000);
  avatar.Update();
  EXPECT_EQ(shown(avatar), MaskedPicture(grace.colour, 36, ring));
}

// A control made at a size shows what one made at 24 pixels and then
// resized shows, for a picture and for a status.
TEST_F(AvatarTest, MadeAtASizeShowsAsResizedToIt) {
  for (size_t i : {size_t{0}, size_t{2}}) {
    const QString pin = QString::fromStdString(Contact(i).pin);
    T2DNotification resized(nullptr, pin);
    resized.UpdateSize(TZEMNotificationSize::nss36);
    const int64_t decryptions = AvatarDecryptions();
    T2DNotification made(nullptr, pin, TZEMNotificationSize::nss36);
    EXPECT_EQ(AvatarDecryptions(), decryptions);
    EXPECT_EQ(made.size(), resized.size());
    EXPECT_EQ(made.AvatarAvailable(), resized.AvatarAvailable());
    for (const auto part : {&T2DNotification::AvatarImage, &T2DNotification::Ring,
                            &T2DNotification::InnerShadow, &T2DNotification::OuterShadow}) {
      EXPECT_EQ((made.*part)()->geometry(), (resized.*part)()->geometry()) << i;
      EXPECT_EQ((made.*part)()->isHidden(), (resized.*part)()->isHidden()) << i;
      EXPECT_EQ((made.*part)()->SkinName(), (resized.*part)()->SkinName()) << i;
      EXPECT_EQ((made.*part)()->Bitmap(), (resized.*part)()->Bitmap()) << i;
    }
  }
}

class RecordingPlayer : public IInterfaceMediaPlayer {
 public:
  explicit RecordingPlayer(std::vector<std::string>* opened) : opened_(opened) {}
  void OpenMovie(const std::string& name, bool, bool) override { opened_->push_back(name); }
  void CloseMovie() override {}
  bool Playing() const override { return false; }
  void Seek(double) override {}

 private:
  std::vector<std::string>* opened_;
};

// The badge counts to 9 and keeps its animation through higher counts; each
// new count sounds, outside the setup program.
TEST_F(AvatarTest, CounterBadgeAndSound) {
  std::vector<std::string> opened;
  CurrentApplicationID = 2;
  SoundCardAvailable = [] { return true; };
  MakeInterfaceMediaPlayer = [&opened] { return std::make_unique<RecordingPlayer>(&opened); };
  CreateInterfaceSoundPlayer();

  T2DNotification avatar(nullptr, QString::fromStdString(Contact(0).pin));
  avatar.SetNotifyCount(4);
  EXPECT_EQ(avatar.OldNumID(), 4);
  EXPECT_EQ(avatar.NumberAnimation()->AnimationName(), "notify_4_24_32");
  EXPECT_EQ(avatar.NumberAnimation()->SecondAnimationName(), "notify_4_24_70");
  avatar.SetNotifyCount(11);
  EXPECT_EQ(avatar.OldNumID(), 9);
  EXPECT_EQ(avatar.NumberAnimation()->SecondAnimationName(), "notify_9_24_70");
  for (int i = 0; i < 5; ++i) avatar.NumberAnimation()->ProcessAnimation();
  const int32_t frame = avatar.NumberAnimation()->AnimationIndex();
  avatar.SetNotifyCount(12);
  EXPECT_EQ(avatar.NumberAnimation()->AnimationIndex(), frame);
  EXPECT_EQ(avatar.Badge()->geometry(), QRect(16, -6, 15, 15));
  avatar.SetNotifyCount(0);
  EXPECT_TRUE(avatar.Badge()->isHidden());
  EXPECT_EQ(opened.size(), 3u);

  CurrentApplicationID = 0;
  FreeInterfaceSoundPlayer();
  CreateInterfaceSoundPlayer();
  avatar.SetNotifyCount(2);
  EXPECT_EQ(opened.size(), 3u);
  FreeInterfaceSoundPlayer();
  MakeInterfaceMediaPlayer = nullptr;
  SoundCardAvailable = nullptr;
}

// Missing files of contacts with keys are asked for once each; the 130th
// PIN pushes the first two out, so they can be asked for again.
TEST_F(AvatarTest, RequestsForMissingFilesAreBounded) {
  std::vector<std::string> pins;
  for (int i = 0; i < 130; ++i) {
    char pin[9];
    std::snprintf(pin, sizeof pin, "q%07d", i);
    pins.push_back(pin);
    uid().contact_add(pin, "Reader", "", 1, true);
    uid().SetContactValue(pin, "avatar_key", Value(std::string("key-") + pin));
  }
  for (const std::string& pin : pins) {
    T2DNotification avatar(nullptr, QString::fromStdString(pin));
    avatar.Update();
  }
  ASSERT_EQ(sent_.size(), 130u);
  for (size_t i = 0; i < pins.size(); ++i) {
    EXPECT_EQ(sent_[i].command, CMD_PROFILE_LOOKUP);
    EXPECT_EQ(sent_[i].payload, profile_.own_pin() + ";" + identity::PINToAvatar(pins[i]) + ".pgp");
  }
  EXPECT_EQ(AvatarRequests().size(), kMaxAvatarRequests);
  EXPECT_EQ(AvatarRequests().front().toStdString(), pins[2]);
  // Still listed: no second request. Pushed out: asked again.
  T2DNotification(nullptr, QString::fromStdString(pins[5])).Update();
  EXPECT_EQ(sent_.size(), 130u);
  T2DNotification(nullptr, QString::fromStdString(pins[0])).Update();
  EXPECT_EQ(sent_.size(), 131u);
}

// A group shows its kind by name and never reads or asks for files.
TEST_F(AvatarTest, GroupPicturesFollowTheGroupName) {
  const struct {
    const char* name;
    const char* skin;
  } cases[] = {{"Family", "app_notification_family_48"},
               {"Business", "app_notification_business_48"},
               {"Travel", "app_notification_favorite_48"}};
  const int64_t decryptions = AvatarDecryptions();
  for (const auto& c : cases) {
    const std::string id = uid().GetGroupValue(c.name, "group_id").AsText();
    ASSERT_TRUE(id.starts_with("@")) << id;
    T2DNotification avatar(nullptr, QString::fromStdString(id));
    avatar.UpdateSize(TZEMNotificationSize::nss48);
    EXPECT_EQ(avatar.AvatarImage()->SkinName(), c.skin);
    EXPECT_FALSE(avatar.AvatarAvailable());
  }
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(AvatarDecryptions(), decryptions);
}

// Every render updates every avatar (a history of many lines holds one per
// line); the sync folder they read from is made once, not on each update.
TEST_F(AvatarTest, UpdatesDoNotMakeTheSyncFolderAgain) {
  T2DNotification avatar(nullptr, QString::fromStdString(Contact(0).pin));
  avatar.Update();
  const std::string sync = folders::GetSyncFolder();
  ASSERT_TRUE(fsys::is_directory(sync));
  fsys::remove_all(sync);
  for (int i = 0; i < 3; ++i) avatar.Update();
  T2DNotification another(nullptr, QString::fromStdString(Contact(1).pin));
  another.Update();
  EXPECT_FALSE(fsys::exists(sync));
}

class AvatarWithNodeTest : public AvatarTest {
 protected:
  AvatarWithNodeTest() : AvatarTest(true) {}
};

// The own picture dims while the node is not connected; a contact's never.
TEST_F(AvatarWithNodeTest, DimmingFollowsTheNodesConnectedFlag) {
  test::FakeNode* fake = node_slot_.node;
  T2DNotification own(nullptr, QString::fromStdString(profile_.own_pin()));
  T2DNotification contact(nullptr, QString::fromStdString(Contact(0).pin));
  for (TZEMNotificationSize size : {TZEMNotificationSize::nss24, TZEMNotificationSize::nss64}) {
    own.UpdateSize(size);
    contact.UpdateSize(size);
    for (bool connected : {false, true, false}) {
      fake->fconnected = connected;
      for (int render = 0; render < 2; ++render) {
        own.Update();
        contact.Update();
        EXPECT_EQ(own.Dimming(), !connected);
        EXPECT_FALSE(contact.Dimming());
      }
    }
    if (size == TZEMNotificationSize::nss64) {
      EXPECT_EQ(own.ConnectingAnimation()->AnimationName(), "connecting64");
      EXPECT_TRUE(own.ConnectingAnimation()->GetAnimationRunning());
    }
  }
  own.DimmingEnabled = false;
  own.SetDimming(true);
  EXPECT_FALSE(own.Dimming());
}

// A drag as the window system delivers it: enter, move, then the drop.
bool Drop(QWidget* target, const QMimeData* data) {
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(6, 6), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

class SelectionExplorer : public AvatarExplorer {
 public:
  tfs_taliq_adapter* Adapter() const override { return adapter; }
  std::vector<std::string> SelectedPaths() const override { return selected; }
  tfs_taliq_adapter* adapter = nullptr;
  std::vector<std::string> selected;
};

// A drop starts one share with the contact in TagString: the dropped files,
// or the explorer's selection; an empty selection starts nothing.
TEST_F(AvatarTest, DropsStartOneShare) {
  struct Started {
    TZEMProcessType type;
    std::vector<TAdapterFileInfo> files;
    std::string destination;
  };
  std::vector<Started> started;
  Windows().StartProcess = [&](TZEMProcessType type, std::vector<TAdapterFileInfo> files,
                               std::string destination, int64_t) {
    started.push_back({type, std::move(files), std::move(destination)});
  };
  const std::string folder = (profile_.home() / "Music").string();
  fsys::create_directories(folder);
  for (const char* name : {"one.mp3", "two.mp3"}) std::ofstream(folder + "/" + name) << name;

  T2DNotification avatar(nullptr, QString::fromStdString(Contact(0).pin));
  avatar.TagString = QString::fromStdString(Contact(0).pin);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder + "/one.mp3")),
                 QUrl::fromLocalFile(QString::fromStdString(folder + "/two.mp3"))});
  EXPECT_TRUE(Drop(&avatar, &files));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].type, TZEMProcessType::ptShare);
  EXPECT_EQ(started[0].destination, Contact(0).pin);
  ASSERT_EQ(started[0].files.size(), 2u);
  EXPECT_EQ(started[0].files[1].FileName, folder + "/two.mp3");
  EXPECT_EQ(started[0].files[1].Source, folder + "/");

  SelectionExplorer explorer;
  avatar.Explorer = &explorer;
  avatar.TagString.clear();
  QMimeData none;
  Drop(&avatar, &none);
  EXPECT_EQ(started.size(), 1u);
  explorer.selected = {folder + "/one.mp3"};
  Drop(&avatar, &none);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].destination, "");
  EXPECT_EQ(started[1].files.at(0).FileName, folder + "/one.mp3");
}

// Imported pictures are cropped to their centred square, kept, and shown in
// place of the decrypted one (the profile page's own picture).
TEST_F(AvatarTest, ImportBitmapCropsAndSaves) {
  T2DNotification avatar(nullptr, QString::fromStdString(profile_.own_pin()));
  avatar.UpdateSize(TZEMNotificationSize::nss48);
  QImage wide(90, 30, QImage::Format_RGB32);
  wide.fill(Qt::blue);
  for (int y = 0; y < 30; ++y) {
    for (int x = 30; x < 60; ++x) wide.setPixel(x, y, qRgb(200, 30, 30));
  }
  avatar.ImportBitmap(wide);
  QByteArray png;
  ASSERT_TRUE(avatar.SaveAvatarToStream(png));
  const QImage saved = QImage::fromData(png);
  EXPECT_EQ(saved.size(), QSize(48, 48));
  EXPECT_EQ(saved.pixel(0, 0), qRgb(200, 30, 30));
  EXPECT_TRUE(avatar.AvatarAvailable());
  EXPECT_FALSE(avatar.Ring()->isHidden());
  EXPECT_EQ(avatar.AvatarImage()->Bitmap().pixel(24, 24), qRgb(200, 30, 30));
  EXPECT_EQ(GetFileModDate((profile_.home() / "no such file").string()), -1);
}

}  // namespace
}  // namespace taliq::ui
