// Three local accounts meeting through a taliq-supernode on loopback, the
// way people do it by hand: each application runs in a process of its own
// with its own HOME, pointed at the supernode and given its own address
// through the environment before its first start, and every click and key
// goes to the top-level window at the point where the control is drawn, so
// Qt's hit-testing and stacking decide who gets it.
//
// Bob registers in the contacts application and reads his PIN off the
// window. Alice registers, asks for Bob's PIN with her greeting; Bob sees
// the greeting in the request bubble and accepts. Both see the other
// online; Alice opens a chat from her contact list and they exchange texts.
// Bob quits; Alice sends three texts; Bob comes back and finds them unread.
// Alice shares a file from the chat bubble; Bob accepts it and it arrives
// whole.
// Carol asks for Bob; Bob quits with her request unanswered, comes back,
// finds the request again and accepts it, and Carol sees the answer.
//
// The applications are this test program started again with a role
// (TALIQ_WALK_ROLE), each running the suite's application in process and
// driven by a timer on its own loop. They meet through small files in a
// folder (TALIQ_WALK_FOLDER). Each saves PNG pictures of what it showed in
// the working folder.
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
#include <QWindow>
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
#include "ui/widgets/chat_view.h"
#include "ui/widgets/contact_bubble.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/notifications_manager.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::windows {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr char kRoleVariable[] = "TALIQ_WALK_ROLE";
constexpr char kFolderVariable[] = "TALIQ_WALK_FOLDER";
// Shared from the chat bubble.
constexpr char kBubbleShare[] = "holiday-plan.bin";
constexpr size_t kBubbleShareSize = 300000;
// Addresses of their own, so other suites' servers on loopback never meet
// these.
constexpr char kSupernodeAddress[] = "127.0.0.76";
constexpr char kAliceAddress[] = "127.0.0.77";
constexpr char kBobAddress[] = "127.0.0.78";
constexpr char kCarolAddress[] = "127.0.0.79";
// The longest a single step may take: a registration waits for the
// supernode's confirmations.
constexpr auto kStepLimit = 120s;
// Alice's texts while Bob is away.
const std::vector<std::string> kAwayTexts = {"one while you were away", "two while you were away",
                                             "three while you were away"};

struct Account {
  const char* user;
  const char* password;
};
constexpr Account kAlice{"alice", "alice-walk-1"};
constexpr Account kBob{"bob", "bob-walk-1"};
constexpr Account kCarol{"carol", "carol-walk-1"};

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

std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

fsys::path Folder() { return Env(kFolderVariable); }
bool Met(const char* name) { return fsys::exists(Folder() / name); }
void Meet(const char* name, const std::string& what = "yes") { WriteAll(Folder() / name, what); }

// The running application's parts, as the registry and the process hold them.
tuid* Store() { return dynamic_cast<tuid*>(taliq::process().uid.get()); }
overlay::tzelk* Node() { return dynamic_cast<overlay::tzelk*>(taliq::process().zelk.get()); }
fileops::TZEMSharedContent& Shared() { return *fileops::SharedContent(); }
TUIDForm& AccountWindow() { return *static_cast<TUIDForm*>(ui::Windows().UIDForm.get()); }
fileops::TFilesProcessor& Actions() {
  return *static_cast<fileops::TFilesProcessor*>(ui::Windows().FilesProcessor.get());
}
TConnectForm* ContactsWindow() { return static_cast<TConnectForm*>(ui::Windows().ConnectForm.get()); }
TPopupForm& Popup() { return *static_cast<TPopupForm*>(ui::Windows().PopupForm.get()); }

// A button of `parent` by its caption.
ui::TZEMButton* ButtonNamed(QWidget* parent, const QString& caption) {
  for (auto* button : parent->findChildren<ui::TZEMButton*>()) {
    if (button->Text() == caption) return button;
  }
  return nullptr;
}

// Where `at` (in `control`'s coordinates; its centre by default) lies in
// its top-level window.
QPoint InWindow(QWidget* control, std::optional<QPoint> at = std::nullopt) {
  return control->mapTo(control->window(), at.value_or(control->rect().center()));
}

// The widget that takes a press at `p` (in `w`'s coordinates) within `w`
// and what lies in it, as the framework finds it: the topmost child first;
// objects with hit-testing off pass the press on, their children do not.
QWidget* Taker(QWidget* w, QPoint p) {
  if (w->isHidden() || w->testAttribute(Qt::WA_TransparentForMouseEvents) || !w->rect().contains(p)) {
    return nullptr;
  }
  const QObjectList& children = w->children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (*it == nullptr || !(*it)->isWidgetType()) continue;
    auto* child = static_cast<QWidget*>(*it);
    if (child->isWindow()) continue;
    if (QWidget* hit = Taker(child, p - child->pos())) return hit;
  }
  const auto* scene = qobject_cast<const ui::TScene2D*>(w);
  return scene == nullptr || scene->HitTest() ? w : nullptr;
}

// Whether `control` (or a child of it) takes a press at `in_window`.
bool TakenBy(QWidget* control, QPoint in_window) {
  for (QWidget* w = Taker(control->window(), in_window); w != nullptr; w = w->parentWidget()) {
    if (w == control) return true;
  }
  return false;
}

// Whether a press at `control`'s point would reach it: the widget that
// takes it there is the control or one of its children. Says who takes it
// instead.
bool Reachable(QWidget* control, QPoint in_window) {
  if (TakenBy(control, in_window)) return true;
  QWidget* top = control->window();
  QWidget* hit = Taker(top, in_window);
  static QString last;
  QString chain;
  for (QWidget* w = hit; w != nullptr && w != top; w = w->parentWidget()) {
    chain += QStringLiteral(" < ") + w->metaObject()->className() + " " + w->objectName();
  }
  const QString said = control->metaObject()->className() + QStringLiteral(" ") +
                       control->objectName() + QStringLiteral(" at ") +
                       QString::number(in_window.x()) + "," + QString::number(in_window.y()) +
                       QStringLiteral(" is covered by") + (hit != nullptr ? chain : QStringLiteral(" nothing"));
  if (said != last) {
    std::printf("walk: %s\n", qPrintable(said));
    std::fflush(stdout);
    last = said;
  }
  return false;
}

// A left click where a person clicks: on `control`'s top-level window at
// the point where the control is drawn. False (nothing sent) while the
// control is hidden, its window has no native window yet, or something else
// is drawn there.
bool Click(QWidget* control, std::optional<QPoint> at = std::nullopt, int clicks = 1) {
  if (control == nullptr || !control->isVisible()) return false;
  QWindow* window = control->window()->windowHandle();
  if (window == nullptr) return false;
  QPoint point = InWindow(control, at);
  if (!at && !TakenBy(control, point)) {
    // Its centre is covered: a person clicks on the part that shows.
    for (int y = 2; y < control->height() - 1 && !TakenBy(control, point); y += 3) {
      for (int x = 2; x < control->width() - 1; x += 3) {
        const QPoint candidate = InWindow(control, QPoint(x, y));
        if (TakenBy(control, candidate)) {
          point = candidate;
          break;
        }
      }
    }
  }
  if (!Reachable(control, point)) return false;
  for (int i = 0; i < clicks; ++i) QTest::mouseClick(window, Qt::LeftButton, {}, point);
  return true;
}

// The pointer moved onto `control`, as a person's hand does before a click.
bool Hover(QWidget* control) {
  if (control == nullptr || !control->isVisible()) return false;
  QWindow* window = control->window()->windowHandle();
  if (window == nullptr) return false;
  const QPoint point = InWindow(control);
  if (!Reachable(control, point)) return false;
  QTest::mouseMove(window, point);
  return true;
}

// Keys typed into whatever holds the keyboard focus of `control`'s window.
void Keys(QWidget* control, const std::string& text) {
  QWindow* window = control->window()->windowHandle();
  for (char c : text) QTest::keyClick(window, c);
}

// A click into `field` where it is drawn, then `text` typed.
bool Type(ui::TZEMTransformer* field, const std::string& text) {
  if (!Click(field)) return false;
  Keys(field, text);
  return true;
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

// Whether `pin` is a contact this user sees online.
bool SeesOnline(const std::string& pin) {
  tuid* store = Store();
  return store != nullptr && store->contact_exists(pin, false) &&
         store->GetContactValue(pin, "status").AsInt() == 1;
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
  walk.Then("\"Create account\"",
            [] { return Click(ButtonNamed(AccountWindow().Frame("LoginFrame"), "Create account")); });
  walk.Then("the register frame", [] { return OnFrame("RegisterFrame"); });
  walk.Then("the user name typed", [account] { return Type(AccountWindow().RegisterInputs[0], account.user); });
  walk.Then("the password typed", [account] { return Type(AccountWindow().RegisterInputs[1], account.password); });
  walk.Then("the password again", [account] { return Type(AccountWindow().RegisterInputs[2], account.password); });
  walk.Then("\"Register\"", [who] {
    Grab(&AccountWindow(), who + "_register");
    return Click(AccountWindow().RegisterButton);
  });
  walk.Then("registered: the welcome frame", [who] {
    if (!OnFrame("WelcomeFrame")) return false;
    Grab(&AccountWindow(), who + "_welcome");
    return true;
  });
  walk.Then("signed out again after the registration",
            [] { return Store()->login_elevation_state.load() == 0 && !Store()->fauth(); });
  walk.Then("\"Sign in\"",
            [] { return Click(ButtonNamed(AccountWindow().Frame("WelcomeFrame"), "Sign in")); });
}

void SignIn(Walk& walk, const Account& account) {
  walk.Then("the sign-in frame", [] { return OnFrame("LoginFrame"); });
  walk.Then("the user name typed", [account] { return Type(AccountWindow().LoginUsername, account.user); });
  walk.Then("the password typed", [account] { return Type(AccountWindow().LoginPassword, account.password); });
  walk.Then("\"Sign in\"", [] { return Click(AccountWindow().LoginButton); });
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
  walk.Then("the account button", [] { return Click(AccountButton()); });
  walk.Then("\"Sign out\"", [who] {
    if (!OnFrame("inFrame")) return false;
    Grab(&AccountWindow(), who + "_signed_in");
    return Click(AccountWindow().LogoutButton);
  });
  walk.Then("signed out", [who] {
    if (Store()->fauth() || !OnFrame("LoginFrame")) return false;
    Grab(&AccountWindow(), who + "_signed_out");
    return true;
  });
}

ui::TZEMNotificationsManager* Footer() { return ContactsWindow()->Notifications(); }

// The footer avatar and bubble of `pin`; null while it has none.
ui::T2DNotification* AvatarOf(const std::string& pin) {
  for (ui::T2DNotification* avatar : Footer()->Notifications()) {
    if (avatar != nullptr && avatar->PIN().toStdString() == pin) return avatar;
  }
  return nullptr;
}
ui::TZEMContactBubble* BubbleOf(const std::string& pin) {
  for (ui::TZEMContactBubble* bubble : Footer()->Bubbles()) {
    if (bubble != nullptr && bubble->PIN().toStdString() == pin) return bubble;
  }
  return nullptr;
}

// The bubble of `pin` open on the window: detached, faded in.
bool BubbleOpen(const std::string& pin) {
  ui::TZEMContactBubble* bubble = BubbleOf(pin);
  return bubble != nullptr && bubble->isVisible() && !bubble->Attached() &&
         !bubble->AppearanceAnimation()->Running();
}

// Whether the chat view of `pin`'s bubble shows a line holding `text`.
bool ChatShows(const std::string& pin, const std::string& text) {
  ui::TZEMContactBubble* bubble = BubbleOf(pin);
  if (bubble == nullptr) return false;
  for (const auto& line : bubble->ChatWindow()->Lines()) {
    if (line->TextDisplay != nullptr && line->TextDisplay->Text().contains(QString::fromStdString(text))) {
      return true;
    }
  }
  return false;
}

// The steps that open `pin`'s bubble from its footer avatar: the pointer
// onto the avatar, then a press on it.
void OpenBubble(Walk& walk, const std::function<std::string()>& pin) {
  walk.Then("the pointer on the footer avatar", [pin] {
    ui::T2DNotification* avatar = AvatarOf(pin());
    return avatar != nullptr && Hover(avatar->AvatarImage());
  });
  walk.Then("a press on the avatar", [pin] {
    ui::T2DNotification* avatar = AvatarOf(pin());
    return avatar != nullptr && Click(avatar->AvatarImage());
  });
  walk.Then("the bubble open", [pin] { return BubbleOpen(pin()); });
}

// Types `text` into the open bubble of `pin` and presses Enter.
void SendText(Walk& walk, const std::function<std::string()>& pin, const std::string& text) {
  walk.Then("\"" + text + "\" typed in the bubble", [pin, text] {
    ui::TZEMContactBubble* bubble = BubbleOf(pin());
    return bubble != nullptr && Type(bubble->ChatMessage(), text);
  });
  walk.Then("Enter", [pin, text] {
    ui::TZEMContactBubble* bubble = BubbleOf(pin());
    QTest::keyClick(bubble->window()->windowHandle(), Qt::Key_Return);
    return ChatShows(pin(), text);
  });
}

// The receive request of the Actions window accepted into the home folder;
// true once `name` arrived whole and the panel is gone.
void AcceptReceive(Walk& walk, const std::string& who, const char* name, size_t size) {
  walk.Then("the receive request", [] {
    fileops::TFilesProcessor& actions = Actions();
    if (actions.Processes().size() != 1 || !actions.isVisible()) return false;
    fileops::TVisualProcess* panel = actions.PanelOf(0);
    return panel->Accept != nullptr && panel->Accept->isVisible();
  });
  walk.Then("\"Accept\" on the receive request", [who, name] {
    Grab(&Actions(), who + "_receive_" + name);
    return Click(Actions().PanelOf(0)->Accept);
  });
  walk.Then("the folder choice at the home folder", [] {
    return Popup().isVisible() && Popup().ChooseButton()->isVisible() &&
           Popup().PathText().toStdString() == Env("HOME") &&
           !Popup().Explorer->VisualItems().empty();
  });
  walk.Then("\"Choose\"", [who, name] {
    Grab(&Popup(), who + "_choose_folder_" + name);
    return Click(Popup().ChooseButton());
  });
  walk.Then(std::string("the file received: ") + name, [name, size] {
    std::error_code error;
    return Actions().Processes().empty() &&
           fsys::file_size(fsys::path(Env("HOME")) / name, error) == size;
  });
}

// Bob's first run: he registers, accepts Alice's request from its bubble,
// sees her online and answers her text, then quits.
void BobMeetsAlice(Walk& walk) {
  SignUp(walk, kBob, "bob");
  SignIn(walk, kBob);
  walk.Then("his PIN on the contacts window", [] {
    // Shown whole: a person reads it off the window.
    QLabel* label = Shared().Contacts.PINLabel;
    return label != nullptr && label->isVisible() && label->text().startsWith("PIN: ") &&
           label->visibleRegion().boundingRect() == label->rect();
  });
  walk.Do("his PIN passed to Alice", [] {
    Grab(ui::ApplicationMainForm(), "bob_contacts");
    Meet("bob.pin", Shared().Contacts.PINLabel->text().mid(5).toStdString());
  });
  auto alice = std::make_shared<std::string>();
  walk.Then("Alice's request on the footer", [alice] {
    *alice = ReadAll(Folder() / "alice.pin");
    ui::TZEMContactBubble* bubble = alice->empty() ? nullptr : BubbleOf(*alice);
    return bubble != nullptr && bubble->FirstButton()->Text() == "Accept";
  });
  OpenBubble(walk, [alice] { return *alice; });
  walk.Then("her greeting in the request bubble", [alice] {
    if (!ChatShows(*alice, "I would like to add you as my contact")) return false;
    Grab(ui::ApplicationMainForm(), "bob_request");
    return true;
  });
  walk.Then("\"Accept\"", [alice] { return Click(BubbleOf(*alice)->FirstButton()); });
  walk.Then("Alice online", [alice] { return SeesOnline(*alice); });
  walk.Then("her text in a chat bubble", [alice] { return ChatShows(*alice, "Hello Bob"); });
  OpenBubble(walk, [alice] { return *alice; });
  SendText(walk, [alice] { return *alice; }, "Hello Alice");
  walk.Do("his answer shown", [] { Grab(ui::ApplicationMainForm(), "bob_chat"); });
  walk.Then("Alice read it", [] { return Met("alice.read"); });
  SignOut(walk, "bob_first");
}

// Bob's second run: Alice's three texts wait unread on her avatar; he
// accepts her share; Carol's request comes, and he quits without
// answering it.
void BobReturns(Walk& walk) {
  SignIn(walk, kBob);
  const std::string alice = ReadAll(Folder() / "alice.pin");
  walk.Then("Alice's three texts unread on her avatar", [alice] {
    ui::T2DNotification* avatar = AvatarOf(alice);
    for (const std::string& text : kAwayTexts) {
      if (!ChatShows(alice, text)) return false;
    }
    return avatar != nullptr && avatar->NotifyNumber() == 3;
  });
  walk.Do("his return told", [] {
    Grab(ui::ApplicationMainForm(), "bob_unread");
    Meet("bob.back");
  });
  AcceptReceive(walk, "bob", kBubbleShare, kBubbleShareSize);
  walk.Do("the file told", [] { Meet("bob.received-bubble"); });
  walk.Then("Carol's request on the footer", [] {
    const std::string carol = ReadAll(Folder() / "carol.pin");
    ui::TZEMContactBubble* bubble = carol.empty() ? nullptr : BubbleOf(carol);
    if (bubble == nullptr || bubble->FirstButton()->Text() != "Accept") return false;
    Grab(ui::ApplicationMainForm(), "bob_carol_request");
    return true;
  });
  SignOut(walk, "bob_second");
}

// Bob's third run: Carol's unanswered request is on the footer again at
// start, and he accepts it.
void BobAcceptsCarol(Walk& walk) {
  SignIn(walk, kBob);
  const std::string carol = ReadAll(Folder() / "carol.pin");
  walk.Then("Carol's request on the footer again", [carol] {
    ui::TZEMContactBubble* bubble = BubbleOf(carol);
    return bubble != nullptr && bubble->FirstButton()->Text() == "Accept";
  });
  OpenBubble(walk, [carol] { return carol; });
  walk.Then("\"Accept\"", [carol] {
    Grab(ui::ApplicationMainForm(), "bob_carol_request_again");
    return Click(BubbleOf(carol)->FirstButton());
  });
  walk.Then("Carol saw the answer", [] { return Met("carol.accepted"); });
  SignOut(walk, "bob_third");
}

// Alice asks for `bob` by PIN from the add-contact panel, her greeting as
// the panel offers it.
void RequestByPin(Walk& walk, const std::string& who, std::shared_ptr<std::string> bob) {
  walk.Then("Bob's PIN", [bob] {
    *bob = ReadAll(Folder() / "bob.pin");
    return !bob->empty();
  });
  walk.Then("\"Add Contact\"", [] { return Click(Shared().LeftMenu().connect_AddContactControl); });
  walk.Then("the PIN panel", [] {
    const fileops::TAddContactPanel& panel = Shared().AddContactPanel();
    return panel.fPinEntry->isVisible() && panel.PinMessageNotice->isVisible();
  });
  walk.Then("Bob's PIN typed", [bob] { return Type(Shared().AddContactPanel().fPinEntry, *bob); });
  walk.Then("\"Request\"", [who] {
    Grab(ui::ApplicationMainForm(), who + "_add_contact");
    return Click(Shared().AddContactPanel().fPinButton);
  });
}

// The chat control of `pin`'s element in the contacts list: the pointer
// onto the element shows its controls.
void OpenChatFromList(Walk& walk, const std::function<std::string()>& pin) {
  const auto item = [pin]() -> ui::TZEMAdvancedSelectableResource* {
    TConnectForm* window = ContactsWindow();
    if (window == nullptr || window->ContactsExplorer == nullptr) return nullptr;
    for (ui::TZEMAdvancedSelectableResource* entry : window->ContactsExplorer->VisualItems()) {
      if (entry->PIN.toStdString() == pin()) return entry;
    }
    return nullptr;
  };
  walk.Then("the pointer on the contact", [item] {
    auto* entry = item();
    return entry != nullptr && entry->Layout != nullptr && Hover(entry->Layout);
  });
  walk.Then("its chat button", [] {
    return Click(ContactsWindow()->ContactsExplorer->Control(1));
  });
}

void AliceInContacts(Walk& walk) {
  SignUp(walk, kAlice, "alice");
  SignIn(walk, kAlice);
  walk.Do("her PIN passed on", [] { Meet("alice.pin", Store()->fPersonalPIN); });
  auto bob = std::make_shared<std::string>();
  RequestByPin(walk, "alice", bob);
  walk.Then("Bob accepted: his keys are kept", [bob] { return Store()->ContactKeysOf(*bob).has_value(); });
  walk.Then("Bob online", [bob] { return SeesOnline(*bob); });
  walk.Then("the menu's Contacts", [] { return Click(Shared().LeftMenu().connect_left_menu_contacts); });
  walk.Then("Bob listed", [] {
    return ContactsWindow()->ContactsExplorer != nullptr &&
           ContactsWindow()->ContactsExplorer->VisualItems().size() == 1;
  });
  OpenChatFromList(walk, [bob] { return *bob; });
  walk.Then("the chat bubble popped up", [bob] {
    ui::TZEMContactBubble* bubble = BubbleOf(*bob);
    return bubble != nullptr && bubble->isVisible() && !bubble->AppearanceAnimation()->Running();
  });
  SendText(walk, [bob] { return *bob; }, "Hello Bob");
  walk.Then("Bob's answer", [bob] {
    if (!ChatShows(*bob, "Hello Alice")) return false;
    Grab(ui::ApplicationMainForm(), "alice_chat");
    Meet("alice.read");
    return true;
  });
  walk.Then("Bob gone", [] { return Met("bob.gone"); });
  for (const std::string& text : kAwayTexts) SendText(walk, [bob] { return *bob; }, text);
  walk.Do("the three texts told", [] {
    Grab(ui::ApplicationMainForm(), "alice_away_texts");
    Meet("alice.sent-three");
  });
  walk.Then("Bob back", [bob] { return Met("bob.back") && SeesOnline(*bob); });
  walk.Then("the share button of Bob's bubble", [bob] {
    ui::TZEMContactBubble* bubble = BubbleOf(*bob);
    return bubble != nullptr && bubble->isVisible() && Click(bubble->Control3());
  });
  walk.Then("the file popup at her home folder", [] {
    if (!Popup().isVisible() || Popup().PathText().toStdString() != Env("HOME")) return false;
    for (auto* item : Popup().Explorer->VisualItems()) {
      if (item->FullName.toStdString() == kBubbleShare) return true;
    }
    return false;
  });
  walk.Then("the file opened in the popup", [] {
    Grab(&Popup(), "alice_share_from_bubble");
    for (auto* item : Popup().Explorer->VisualItems()) {
      if (item->FullName.toStdString() == kBubbleShare) return Click(item->Layout, std::nullopt, 2);
    }
    return false;
  });
  walk.Then("the share running", [] { return !Actions().Processes().empty(); });
  walk.Then("the share ended and Bob has the file", [] {
    return Actions().Processes().empty() && Met("bob.received-bubble");
  });
  SignOut(walk, "alice_contacts");
}

void CarolAsksBob(Walk& walk) {
  SignUp(walk, kCarol, "carol");
  SignIn(walk, kCarol);
  walk.Do("her PIN passed on", [] { Meet("carol.pin", Store()->fPersonalPIN); });
  auto bob = std::make_shared<std::string>();
  RequestByPin(walk, "carol", bob);
  walk.Then("Bob accepted after his restart: his keys are kept", [bob] {
    if (!Store()->ContactKeysOf(*bob).has_value()) return false;
    Meet("carol.accepted");
    return true;
  });
  SignOut(walk, "carol");
}

// One application of the walk, when this program was started with a role.
TEST(WalkthroughRole, Play) {
  const std::string role = Env(kRoleVariable);
  if (role.empty()) GTEST_SKIP() << "started by ThreeAccountsWalkthrough only";
  ui::testing::EnsureApp();
  Walk walk(role);
  uint8_t id = 2;
  if (role == "bob-meets-alice") {
    BobMeetsAlice(walk);
  } else if (role == "bob-returns") {
    BobReturns(walk);
  } else if (role == "bob-accepts-carol") {
    BobAcceptsCarol(walk);
  } else if (role == "alice-contacts") {
    AliceInContacts(walk);
  } else if (role == "carol") {
    CarolAsksBob(walk);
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

TEST(ThreeAccountsWalkthrough, RequestChatComeBackShareAndAnswerAfterARestart) {
  ui::testing::EnsureApp();
  test::TempDir root;
  test::SupernodeServer supernode;
  ASSERT_EQ(supernode.Start(kSupernodeAddress), "");
  const fsys::path folder = root.path() / "meeting";
  fsys::create_directories(folder);
  const fsys::path alice_home = root.path() / "alice";
  const fsys::path bob_home = root.path() / "bob";
  const fsys::path carol_home = root.path() / "carol";
  fsys::create_directories(alice_home);
  const std::string bubble_bytes = Pattern(kBubbleShareSize, 0x2545F491u);
  WriteAll(alice_home / kBubbleShare, bubble_bytes);
  const auto app = [&](const std::string& role, const fsys::path& home, const char* address) {
    return std::make_unique<Application>(role, home, address, folder, supernode.port());
  };

  auto bob = app("bob-meets-alice", bob_home, kBobAddress);
  ASSERT_TRUE(AwaitFile(folder / "bob.pin", *bob, 300s)) << bob->Log();
  auto alice = app("alice-contacts", alice_home, kAliceAddress);
  ASSERT_TRUE(bob->Finished(400s)) << bob->Log() << "\n--- alice\n" << alice->Log();
  WriteAll(folder / "bob.gone", "yes");
  ASSERT_TRUE(AwaitFile(folder / "alice.sent-three", *alice, 200s)) << alice->Log();
  bob = app("bob-returns", bob_home, kBobAddress);
  ASSERT_TRUE(alice->Finished(400s)) << alice->Log() << "\n--- bob\n" << bob->Log();
  EXPECT_TRUE(ReadAll(bob_home / kBubbleShare) == bubble_bytes) << "the file shared from the bubble differs";
  auto carol = app("carol", carol_home, kCarolAddress);
  ASSERT_TRUE(bob->Finished(400s)) << bob->Log() << "\n--- carol\n" << carol->Log();
  bob = app("bob-accepts-carol", bob_home, kBobAddress);
  EXPECT_TRUE(carol->Finished(400s)) << carol->Log() << "\n--- bob\n" << bob->Log();
  EXPECT_TRUE(bob->Finished(200s)) << bob->Log();
  EXPECT_EQ(supernode.Stop(), 0);
}

}  // namespace
}  // namespace taliq::windows
