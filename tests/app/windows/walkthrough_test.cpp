// Two local accounts sharing a file through a taliq-supernode on loopback,
// the way a person does it by hand: each application runs in a process of
// its own with its own HOME, pointed at the supernode and given its own
// address through the environment before its first start. Bob registers and
// signs in to the contacts application; Alice does the same in hers, asks
// for Bob's PIN as a contact, and Bob accepts the request from its bubble.
// Alice signs out, ends the contacts application and signs in to the file
// application, puts a file on the share list, ticks Bob and presses
// "Process"; Bob accepts the receive request and chooses his home folder.
// The file arrives whole and both sign out.
//
// The applications are this test program started again with a role
// (TALIQ_WALK_ROLE), each running the suite's application in process and
// driven by a timer on its own loop through the windows' controls. They meet
// through small files in a folder (TALIQ_WALK_FOLDER): the PIN Bob reads off
// his contacts window and the word that the file arrived. Each saves PNG
// pictures of what it showed in the working folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/fileops/core/waiting_lists.h"
#include "app/fileops/files_processor.h"
#include "app/fileops/shared_content.h"
#include "app/fileops/visual_process.h"
#include "app/windows/account_window.h"
#include "app/windows/contacts_window.h"
#include "app/windows/file_windows.h"
#include "app/windows/suite_application.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "identity/tuid.h"
#include "overlay/linked_supernodes.h"
#include "overlay/node.h"
#include "tests/servers/supernode_server.h"
#include "tests/support/temp_home.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/animation.h"
#include "ui/framework/check_box.h"
#include "ui/framework/module.h"
#include "ui/framework/scene.h"
#include "ui/framework/text_editor.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/contact_bubble.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/notifications_manager.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::windows {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr char kRoleVariable[] = "TALIQ_WALK_ROLE";
constexpr char kFolderVariable[] = "TALIQ_WALK_FOLDER";
constexpr char kSharedName[] = "holiday-plan.bin";
// Addresses of their own, so other suites' servers on loopback never meet
// these.
constexpr char kSupernodeAddress[] = "127.0.0.76";
constexpr char kAliceAddress[] = "127.0.0.77";
constexpr char kBobAddress[] = "127.0.0.78";
constexpr size_t kSharedSize = 300000;
// The longest a single step may take: a registration waits for the
// supernode's confirmations.
constexpr auto kStepLimit = 120s;

struct Account {
  const char* user;
  const char* password;
};
constexpr Account kAlice{"alice", "alice-walk-1"};
constexpr Account kBob{"bob", "bob-walk-1"};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string ReadAll(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fsys::path& path, const std::string& bytes) {
  const fsys::path part = path.string() + ".part";
  std::ofstream(part, std::ios::binary) << bytes;
  fsys::rename(part, path);
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 0x2545F491u;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The running application's parts, as the registry and the process hold them.
tuid* Store() { return dynamic_cast<tuid*>(taliq::process().uid.get()); }
overlay::tzelk* Node() { return dynamic_cast<overlay::tzelk*>(taliq::process().zelk.get()); }
fileops::TZEMSharedContent& Shared() { return *fileops::SharedContent(); }
TUIDForm& AccountWindow() { return *static_cast<TUIDForm*>(ui::Windows().UIDForm.get()); }
fileops::TFilesProcessor& Actions() {
  return *static_cast<fileops::TFilesProcessor*>(ui::Windows().FilesProcessor.get());
}

// A button of `parent` by its caption.
ui::TZEMButton* ButtonNamed(QWidget* parent, const QString& caption) {
  for (auto* button : parent->findChildren<ui::TZEMButton*>()) {
    if (button->Text() == caption) return button;
  }
  return nullptr;
}

void Press(QWidget* control) {
  QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(control->width() / 2, control->height() / 2));
}

// A click on the window where `control` is drawn: Qt's hit-testing and
// stacking decide what takes it, as for a person's click.
void ClickOnScreen(QWidget* control) {
  QWidget* window = control->window();
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                    control->mapTo(window, control->rect().center()));
}

void Type(ui::TZEMTransformer* field, const std::string& text) {
  QTest::mouseClick(field->Edit(), Qt::LeftButton);
  field->Edit()->setFocus();
  QTest::keyClicks(field->Edit(), QString::fromStdString(text));
}

void Grab(QWidget* window, const std::string& name) {
  window->repaint();
  window->grab().save(QString::fromStdString("app_windows_walkthrough_" + name + ".png"), "PNG");
}

// The account window on frame `name`, its fade over.
bool OnFrame(const char* name) {
  TUIDForm& window = AccountWindow();
  ui::TFrame2D* frame = window.CurrentFrame();
  return window.isVisible() && frame != nullptr && frame->objectName() == name &&
         !window.InOpacityFloatAnimation->Running();
}

// Signed in and linked to the supernode.
bool Online() {
  tuid* store = Store();
  overlay::tzelk* node = Node();
  return store != nullptr && store->fauth() && store->login_elevation_state.load() == 9 &&
         node != nullptr && node->fMySupernodes() != nullptr &&
         node->fMySupernodes()->mySupernodes_count() > 0;
}

// The steps of one role, each polled every 100 ms on the application's loop
// until it answers true; a step that takes too long ends the run with 3.
class Walk {
 public:
  explicit Walk(std::string role) : role_(std::move(role)) {}

  void Then(std::string name, std::function<bool()> step) {
    steps_.push_back({std::move(name), std::move(step)});
  }
  // A step that acts once.
  void Do(std::string name, std::function<void()> action) {
    Then(std::move(name), [action = std::move(action)] {
      action();
      return true;
    });
  }
  // A step that lets `time` pass: what just opened finishes its animations.
  void Pause(std::chrono::milliseconds time) {
    auto started = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    Then("a pause", [started, time] {
      const auto now = std::chrono::steady_clock::now();
      if (!*started) *started = now;
      return now - **started >= time;
    });
  }

  void Start() {
    timer_.setInterval(100);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    clock_.start();
    Announce();
    timer_.start();
  }

 private:
  struct Step {
    std::string name;
    std::function<bool()> run;
  };

  void Announce() {
    if (next_ < steps_.size()) std::printf("walk %s: %s\n", role_.c_str(), steps_[next_].name.c_str());
    std::fflush(stdout);
  }

  void Tick() {
    if (next_ >= steps_.size()) return;
    if (steps_[next_].run()) {
      ++next_;
      clock_.restart();
      if (next_ == steps_.size()) {
        std::printf("walk %s: done\n", role_.c_str());
        std::fflush(stdout);
        timer_.stop();
        QCoreApplication::exit(0);
        return;
      }
      Announce();
    } else if (clock_.elapsed() > std::chrono::milliseconds(kStepLimit).count()) {
      std::printf("walk %s: timed out at \"%s\"\n", role_.c_str(), steps_[next_].name.c_str());
      std::fflush(stdout);
      timer_.stop();
      QCoreApplication::exit(3);
    }
  }

  std::string role_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  QTimer timer_;
  QElapsedTimer clock_;
};

// Registers `account` from the sign-in frame the application opens with, then
// signs in with it as the welcome frame invites.
void SignUp(Walk& walk, const Account& account, const std::string& who) {
  walk.Then("the account window asks for a sign-in", [] { return OnFrame("LoginFrame"); });
  walk.Do("\"Create account\"", [] {
    Press(ButtonNamed(AccountWindow().Frame("LoginFrame"), "Create account"));
  });
  walk.Then("the register frame, filled in", [account, who] {
    if (!OnFrame("RegisterFrame")) return false;
    TUIDForm& window = AccountWindow();
    Type(window.RegisterInputs[0], account.user);
    Type(window.RegisterInputs[1], account.password);
    Type(window.RegisterInputs[2], account.password);
    Grab(&window, who + "_register");
    Press(window.RegisterButton);
    return true;
  });
  walk.Then("registered: the welcome frame", [who] {
    if (!OnFrame("WelcomeFrame")) return false;
    Grab(&AccountWindow(), who + "_welcome");
    return true;
  });
  walk.Then("signed out again after the registration",
            [] { return Store()->login_elevation_state.load() == 0 && !Store()->fauth(); });
  walk.Do("\"Sign in\"",
          [] { Press(ButtonNamed(AccountWindow().Frame("WelcomeFrame"), "Sign in")); });
}

void SignIn(Walk& walk, const Account& account) {
  walk.Then("the sign-in frame, filled in", [account] {
    if (!OnFrame("LoginFrame")) return false;
    TUIDForm& window = AccountWindow();
    Type(window.LoginUsername, account.user);
    Type(window.LoginPassword, account.password);
    Press(window.LoginButton);
    return true;
  });
  walk.Then("signed in and linked to the supernode", [] { return Online(); });
}

// The account button at the main window's top right.
ui::TZEMAdvancedButton* AccountButton() {
  if (auto* files = dynamic_cast<TFilesForm*>(ui::ApplicationMainForm())) {
    return files->AccountButton;
  }
  return static_cast<TConnectForm*>(ui::ApplicationMainForm())->AccountButton;
}

// Opens the account window from its button and signs out.
void SignOut(Walk& walk, const std::string& who) {
  walk.Do("the account button", [] { Press(AccountButton()); });
  walk.Then("\"Sign out\"", [who] {
    if (!OnFrame("inFrame")) return false;
    Grab(&AccountWindow(), who + "_signed_in");
    Press(AccountWindow().LogoutButton);
    return true;
  });
  walk.Then("signed out", [who] {
    if (Store()->fauth() || !OnFrame("LoginFrame")) return false;
    Grab(&AccountWindow(), who + "_signed_out");
    return true;
  });
}

ui::TZEMNotificationsManager* Footer() {
  return static_cast<TConnectForm*>(ui::ApplicationMainForm())->Notifications();
}

ui::TZEMContactBubble* RequestBubble() {
  ui::TZEMNotificationsManager* footer = Footer();
  if (footer == nullptr || footer->Bubbles().empty()) return nullptr;
  ui::TZEMContactBubble* bubble = footer->Bubbles().front();
  if (bubble->FirstButton() == nullptr || bubble->FirstButton()->Text() != "Accept") return nullptr;
  return bubble;
}

TPopupForm& Popup() { return *static_cast<TPopupForm*>(ui::Windows().PopupForm.get()); }

void BobInContacts(Walk& walk, const fsys::path& folder) {
  SignUp(walk, kBob, "bob");
  SignIn(walk, kBob);
  walk.Then("his PIN on the contacts window", [] {
    // Shown whole: a person reads it off the window.
    QLabel* label = Shared().Contacts.PINLabel;
    return label != nullptr && label->isVisible() && label->text().startsWith("PIN: ") &&
           label->visibleRegion().boundingRect() == label->rect();
  });
  walk.Pause(1500ms);
  walk.Do("his PIN passed to Alice", [folder] {
    Grab(ui::ApplicationMainForm(), "bob_contacts");
    WriteAll(folder / "bob.pin", Shared().Contacts.PINLabel->text().mid(5).toStdString());
  });
  walk.Then("Alice's request on the footer", [] { return RequestBubble() != nullptr; });
  walk.Pause(1000ms);
  walk.Do("the pointer on her avatar, pressed", [] {
    // The picture takes the pointer for the avatar.
    ui::TImage2D* picture = Footer()->Notifications().front()->AvatarImage();
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(picture, &enter);
    Press(picture);
  });
  walk.Then("her request bubble open", [] {
    ui::TZEMContactBubble* bubble = RequestBubble();
    return bubble->isVisible() && !bubble->Attached() &&
           !bubble->AppearanceAnimation()->Running();
  });
  walk.Pause(1000ms);
  walk.Do("\"Accept\"", [] {
    Grab(ui::ApplicationMainForm(), "bob_request");
    ClickOnScreen(RequestBubble()->FirstButton());
  });
  walk.Then("the receive request", [] {
    fileops::TFilesProcessor& actions = Actions();
    if (actions.Processes().size() != 1) return false;
    fileops::TVisualProcess* panel = actions.PanelOf(0);
    return panel->Accept != nullptr && panel->Accept->isVisibleTo(&actions) &&
           actions.isVisible();
  });
  walk.Pause(1000ms);
  walk.Do("\"Accept\" on the receive request", [] {
    Grab(&Actions(), "bob_receive_request");
    Press(Actions().PanelOf(0)->Accept);
  });
  walk.Then("the folder choice at his home folder", [] {
    return Popup().isVisible() && Popup().ChooseButton()->isVisible() &&
           Popup().PathText().toStdString() == Env("HOME") &&
           !Popup().Explorer->VisualItems().empty();
  });
  walk.Pause(1000ms);
  walk.Do("\"Choose\"", [] {
    Grab(&Popup(), "bob_choose_folder");
    Press(Popup().ChooseButton());
  });
  walk.Then("the file received", [folder] {
    const fsys::path received = fsys::path(Env("HOME")) / kSharedName;
    std::error_code error;
    if (!Actions().Processes().empty() || fsys::file_size(received, error) != kSharedSize) {
      return false;
    }
    WriteAll(folder / "received", "yes");
    return true;
  });
  SignOut(walk, "bob");
}

void AliceInContacts(Walk& walk, const fsys::path& folder) {
  SignUp(walk, kAlice, "alice");
  SignIn(walk, kAlice);
  auto bob = std::make_shared<std::string>();
  walk.Then("Bob's PIN", [folder, bob] {
    *bob = ReadAll(folder / "bob.pin");
    return !bob->empty();
  });
  walk.Do("\"Add Contact\"", [] {
    Press(Shared().Contacts.connect_AddContactControl);
  });
  walk.Then("the PIN panel", [] {
    return Shared().AddContactPanel().fPinEntry->isVisibleTo(ui::ApplicationMainForm());
  });
  walk.Pause(1000ms);
  walk.Do("Bob's PIN typed", [bob] { Type(Shared().AddContactPanel().fPinEntry, *bob); });
  walk.Pause(500ms);
  walk.Do("\"Request\"", [] {
    Grab(ui::ApplicationMainForm(), "alice_add_contact");
    Press(Shared().AddContactPanel().fPinButton);
  });
  walk.Then("Bob accepted: his keys are kept", [bob] { return Store()->ContactKeysOf(*bob).has_value(); });
  walk.Do("\"All\" contacts", [] {
    ui::T2DLink* all = Shared().Contacts.fContactsAll;
    QTest::mousePress(all, Qt::LeftButton, {}, QPoint(all->width() / 2, all->height() / 2));
    QTest::mouseRelease(all, Qt::LeftButton, {}, QPoint(all->width() / 2, all->height() / 2));
  });
  walk.Then("Bob listed", [] {
    auto* window = static_cast<TConnectForm*>(ui::ApplicationMainForm());
    return window->ContactsExplorer != nullptr &&
           window->ContactsExplorer->VisualItems().size() == 1;
  });
  walk.Pause(1500ms);
  walk.Do("her contacts", [] { Grab(ui::ApplicationMainForm(), "alice_contacts"); });
  SignOut(walk, "alice_contacts");
}

void AliceInFiles(Walk& walk, const fsys::path& folder) {
  SignIn(walk, kAlice);
  const std::string bob = ReadAll(folder / "bob.pin");
  const auto window = [] { return static_cast<TFilesForm*>(ui::Windows().FilesForm.get()); };
  const auto bob_link = [window, bob]() -> ui::T2DContactLink* {
    for (ui::T2DContactLink* link : window()->ContactLinks) {
      if (link->PIN().toStdString() == bob && link->isVisibleTo(window())) return link;
    }
    return nullptr;
  };
  walk.Then("Bob in the sidebar", [bob_link] { return bob_link() != nullptr; });
  walk.Then("the file in her home folder, put on the share list", [window] {
    TFilesForm* files = window();
    if (files->Explorer == nullptr) return false;
    bool found = false;
    for (auto* item : files->Explorer->VisualItems()) {
      item->Selected = item->FullName.toStdString() == kSharedName;
      found = found || item->Selected;
    }
    if (!found) return false;
    Press(Shared().SelectionBar[3]);
    return true;
  });
  walk.Then("Bob ticked in the sidebar", [bob_link] {
    ui::T2DContactLink* link = bob_link();
    if (link == nullptr || !link->isCheckable()) return false;
    link->Check()->SetChecked(true);
    link->Check()->OnChange(link->Check());
    return true;
  });
  walk.Pause(1000ms);
  walk.Do("\"Process\"", [window] {
    Grab(window(), "alice_share_list");
    Press(Shared().QueueGroupProcess[fileops::ZEMProcessTypeToInt(TZEMProcessType::ptShare)]);
  });
  walk.Then("the share running", [] { return !Actions().Processes().empty(); });
  walk.Then("the share ended and Bob has the file", [folder] {
    return Actions().Processes().empty() && fsys::exists(folder / "received");
  });
  SignOut(walk, "alice_files");
}

// One application of the walk, when this program was started with a role.
TEST(WalkthroughRole, Play) {
  const std::string role = Env(kRoleVariable);
  if (role.empty()) GTEST_SKIP() << "started by TwoAccountsWalkthrough only";
  const fsys::path folder = Env(kFolderVariable);
  ui::testing::EnsureApp();
  Walk walk(role);
  uint8_t id = 2;
  if (role == "bob") {
    BobInContacts(walk, folder);
  } else if (role == "alice-contacts") {
    AliceInContacts(walk, folder);
  } else if (role == "alice-files") {
    id = 5;
    AliceInFiles(walk, folder);
  } else {
    FAIL() << "no role " << role;
  }
  SuiteOptions options;
  options.on_account = [&walk](TUIDForm&) { walk.Start(); };
  EXPECT_EQ(RunSuiteApplication(id, options), kSuiteExitOrderly);
  ui::StartFramework();
  CurrentApplicationID = 0;
  TargetApplicationID = 0;
}

// One application started with a role, its output in a log file.
class Application {
 public:
  Application(const std::string& role, const fsys::path& home, const std::string& address,
              const fsys::path& folder, uint16_t supernode_port)
      : role_(role), log_(folder / (role + ".log")) {
    fsys::create_directories(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys()) {
      if (name.startsWith("XDG_") && name.endsWith("_DIR")) env.remove(name);
    }
    const auto put = [&env](const char* name, const fsys::path& value) {
      env.insert(name, QString::fromStdString(value.string()));
    };
    put("HOME", home);
    put("XDG_DATA_HOME", home / ".local/share");
    put("XDG_CONFIG_HOME", home / ".config");
    put("XDG_CACHE_HOME", home / ".cache");
    put("XDG_STATE_HOME", home / ".local/state");
    fsys::create_directories(home / "run");
    fsys::permissions(home / "run", fsys::perms::owner_all);
    put("XDG_RUNTIME_DIR", home / "run");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TSAN_OPTIONS", env.value("TSAN_OPTIONS") + " ignore_noninstrumented_modules=1");
    env.insert(kSupernodeVariable,
               QString::fromStdString(std::string(kSupernodeAddress) + ":" + std::to_string(supernode_port)));
    env.insert(kBindAddressVariable, QString::fromStdString(address));
    env.insert(kRoleVariable, QString::fromStdString(role));
    put(kFolderVariable, folder);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(QString::fromStdString(log_.string()));
    process_.start(QCoreApplication::applicationFilePath(),
                   {"--gtest_filter=WalkthroughRole.Play"});
  }
  ~Application() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }

  // Waits up to `time` for the end; whether it has ended.
  bool Ended(std::chrono::milliseconds time) {
    return process_.waitForFinished(static_cast<int>(time.count())) ||
           process_.state() == QProcess::NotRunning;
  }
  // Waits for the end; true when the role ran through and the program ended 0.
  bool Finished(std::chrono::seconds limit) {
    if (!process_.waitForFinished(static_cast<int>(std::chrono::milliseconds(limit).count()))) {
      return false;
    }
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0 &&
           Log().find("walk " + role_ + ": done") != std::string::npos;
  }
  std::string Log() const { return ReadAll(log_); }

 private:
  std::string role_;
  fsys::path log_;
  QProcess process_;
};

// Waits for `path` while `application` runs.
bool AwaitFile(const fsys::path& path, Application& application, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fsys::exists(path)) return true;
    if (application.Ended(200ms)) return false;
  }
  return false;
}

TEST(TwoAccountsWalkthrough, ShareAFileThroughALocalSupernodeAndSignOut) {
  ui::testing::EnsureApp();
  test::TempDir root;
  test::SupernodeServer supernode;
  ASSERT_EQ(supernode.Start(kSupernodeAddress), "");
  const fsys::path folder = root.path() / "meeting";
  fsys::create_directories(folder);
  const fsys::path alice_home = root.path() / "alice";
  const fsys::path bob_home = root.path() / "bob";
  fsys::create_directories(alice_home);
  const std::string bytes = Pattern(kSharedSize);
  WriteAll(alice_home / kSharedName, bytes);

  Application bob("bob", bob_home, kBobAddress, folder, supernode.port());
  ASSERT_TRUE(AwaitFile(folder / "bob.pin", bob, 300s)) << bob.Log();
  {
    Application alice("alice-contacts", alice_home, kAliceAddress, folder, supernode.port());
    ASSERT_TRUE(alice.Finished(400s)) << alice.Log() << "\n--- bob\n" << bob.Log();
  }
  Application alice("alice-files", alice_home, kAliceAddress, folder, supernode.port());
  EXPECT_TRUE(alice.Finished(400s)) << alice.Log() << "\n--- bob\n" << bob.Log();
  EXPECT_TRUE(bob.Finished(200s)) << bob.Log();
  EXPECT_TRUE(ReadAll(bob_home / kSharedName) == bytes) << "the file Bob received differs";
  EXPECT_EQ(supernode.Stop(), 0);
}

}  // namespace
}  // namespace taliq::windows
