// The parts the two-person scenarios share: two accounts, each in an
// application of its own (this test program started again with a role, its
// own HOME and loopback address, pointed at one taliq-supernode), driven by
// a timer on the application's loop through the windows' controls, meeting
// through small files in a folder.
//
// Walk: the steps of one role, each polled every 100 ms until it answers
// true; a step that takes too long ends the run with 3. SignUp, SignIn and
// SignOut go through the account window as a person does;
// BobAcceptsAlice and AliceAsksForBob make the two accounts contacts (Bob
// writes his PIN to the folder, Alice asks for it, Bob accepts from the
// request bubble). Application starts a role's program and keeps its log.
//
// Threads: the test's main thread, and each role's application loop.
#ifndef TALIQ_TESTS_APP_WINDOWS_TWO_PEOPLE_H_
#define TALIQ_TESTS_APP_WINDOWS_TWO_PEOPLE_H_

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/fileops/shared_content.h"
#include "app/windows/account_window.h"
#include "app/windows/contacts_window.h"
#include "app/windows/file_windows.h"
#include "app/windows/suite_application.h"
#include "foundation/process.h"
#include "identity/tuid.h"
#include "overlay/linked_supernodes.h"
#include "overlay/node.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/scene.h"
#include "ui/framework/text_editor.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/contact_bubble.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/notifications_manager.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::windows::walk {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

inline constexpr char kRoleVariable[] = "TALIQ_WALK_ROLE";
inline constexpr char kFolderVariable[] = "TALIQ_WALK_FOLDER";
// The longest a single step may take: a registration waits for the
// supernode's confirmations.
inline constexpr auto kStepLimit = 120s;

struct Account {
  const char* user;
  const char* password;
};

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

inline std::string ReadAll(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteAll(const fsys::path& path, const std::string& bytes) {
  const fsys::path part = path.string() + ".part";
  std::ofstream(part, std::ios::binary) << bytes;
  fsys::rename(part, path);
}


// The running application's parts, as the registry and the process hold them.
inline tuid* Store() { return dynamic_cast<tuid*>(taliq::process().uid.get()); }
inline overlay::tzelk* Node() { return dynamic_cast<overlay::tzelk*>(taliq::process().zelk.get()); }
inline fileops::TZEMSharedContent& Shared() { return *fileops::SharedContent(); }
inline TUIDForm& AccountWindow() { return *static_cast<TUIDForm*>(ui::Windows().UIDForm.get()); }

// A button of `parent` by its caption.
inline ui::TZEMButton* ButtonNamed(QWidget* parent, const QString& caption) {
  for (auto* button : parent->findChildren<ui::TZEMButton*>()) {
    if (button->Text() == caption) return button;
  }
  return nullptr;
}

// A click on the window where `control` is drawn: Qt's hit-testing and
// stacking decide what takes it, as for a person's click.
inline void Press(QWidget* control) {
  QWidget* window = control->window();
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                    control->mapTo(window, control->rect().center()));
}

// A click sent to the control itself, for a control that does not show on
// its window at that step (a link in a folded section, the selection bar of
// the hidden info panel).
inline void PressDirectly(QWidget* control) {
  const QPoint centre(control->width() / 2, control->height() / 2);
  QTest::mousePress(control, Qt::LeftButton, {}, centre);
  QTest::mouseRelease(control, Qt::LeftButton, {}, centre);
}

// A click into the field where it is drawn, then the keys on its window.
inline void Type(ui::TZEMTransformer* field, const std::string& text) {
  Press(field);
  QWindow* window = field->window()->windowHandle();
  for (char c : text) QTest::keyClick(window, c);
}

// The prefix of the pictures Grab saves in the working folder.
inline std::string& GrabPrefix() {
  static std::string prefix = "app_windows";
  return prefix;
}

inline void Grab(QWidget* window, const std::string& name) {
  window->repaint();
  window->grab().save(QString::fromStdString(GrabPrefix() + "_" + name + ".png"), "PNG");
}

// The account window on frame `name`, its fade over.
inline bool OnFrame(const char* name) {
  TUIDForm& window = AccountWindow();
  ui::TFrame2D* frame = window.CurrentFrame();
  return window.isVisible() && frame != nullptr && frame->objectName() == name &&
         !window.InOpacityFloatAnimation->Running();
}

// Signed in and linked to the supernode.
inline bool Online() {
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

  // What follows the last step; by default the loop ends with 0. A run
  // that goes on after the walk (a program left signed in) passes its own.
  void OnDone(std::function<void()> done) { done_ = std::move(done); }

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
        if (done_) {
          done_();
        } else {
          QCoreApplication::exit(0);
        }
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
  std::function<void()> done_;
  QTimer timer_;
  QElapsedTimer clock_;
};

// Registers `account` from the sign-in frame the application opens with, then
// signs in with it as the welcome frame invites.
inline void SignUp(Walk& walk, const Account& account, const std::string& who) {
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

inline void SignIn(Walk& walk, const Account& account) {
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
inline ui::TZEMAdvancedButton* AccountButton() {
  if (auto* files = dynamic_cast<TFilesForm*>(ui::ApplicationMainForm())) {
    return files->AccountButton;
  }
  return static_cast<TConnectForm*>(ui::ApplicationMainForm())->AccountButton;
}

// Opens the account window from its button and signs out.
inline void SignOut(Walk& walk, const std::string& who) {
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

inline ui::TZEMNotificationsManager* Footer() {
  return static_cast<TConnectForm*>(ui::ApplicationMainForm())->Notifications();
}

inline ui::TZEMContactBubble* RequestBubble() {
  ui::TZEMNotificationsManager* footer = Footer();
  if (footer == nullptr || footer->Bubbles().empty()) return nullptr;
  ui::TZEMContactBubble* bubble = footer->Bubbles().front();
  if (bubble->FirstButton() == nullptr || bubble->FirstButton()->Text() != "Accept") return nullptr;
  return bubble;
}

// Bob signs up and in, passes his PIN to Alice through `folder` ("bob.pin")
// and accepts her request from its bubble.
inline void BobAcceptsAlice(Walk& walk, const Account& bob, const fsys::path& folder) {
  SignUp(walk, bob, "bob");
  SignIn(walk, bob);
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
    Press(RequestBubble()->FirstButton());
  });
}

// Alice signs up and in, asks for Bob's PIN (from `folder`) as a contact and
// waits until he accepted and is listed among all her contacts.
inline void AliceAsksForBob(Walk& walk, const Account& alice, const fsys::path& folder) {
  SignUp(walk, alice, "alice");
  SignIn(walk, alice);
  auto bob = std::make_shared<std::string>();
  walk.Then("Bob's PIN", [folder, bob] {
    *bob = ReadAll(folder / "bob.pin");
    return !bob->empty();
  });
  walk.Do("\"Add Contact\"", [] {
    Press(Shared().LeftMenu().connect_AddContactControl);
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
  walk.Do("\"All\" contacts", [] { PressDirectly(Shared().LeftMenu().fContactsAll); });
  walk.Then("Bob listed", [] {
    auto* window = static_cast<TConnectForm*>(ui::ApplicationMainForm());
    return window->ContactsExplorer != nullptr &&
           window->ContactsExplorer->VisualItems().size() == 1;
  });
}

// One application started with a role: this program again, running only the
// test `filter`, its output in a log file. `environment` adds variables.
class Application {
 public:
  Application(const std::string& role, const fsys::path& home, const std::string& address,
              const fsys::path& folder, const std::string& supernode, const std::string& filter,
              const std::vector<std::pair<std::string, std::string>>& environment = {})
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
    env.insert(kSupernodeVariable, QString::fromStdString(supernode));
    env.insert(kBindAddressVariable, QString::fromStdString(address));
    env.insert(kRoleVariable, QString::fromStdString(role));
    put(kFolderVariable, folder);
    for (const auto& [name, value] : environment) {
      env.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(QString::fromStdString(log_.string()));
    process_.start(QCoreApplication::applicationFilePath(),
                   {QString::fromStdString("--gtest_filter=" + filter)});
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
inline bool AwaitFile(const fsys::path& path, Application& application, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fsys::exists(path)) return true;
    if (application.Ended(200ms)) return false;
  }
  return false;
}

}  // namespace taliq::windows::walk

#endif  // TALIQ_TESTS_APP_WINDOWS_TWO_PEOPLE_H_
