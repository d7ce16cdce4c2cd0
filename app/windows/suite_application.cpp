#include "app/windows/suite_application.h"

#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/fileops/background_pictures.h"
#include "app/fileops/files_processor.h"
#include "app/fileops/shared_content.h"
#include "app/windows/account_window.h"
#include "app/windows/call_window.h"
#include "app/windows/contacts_window.h"
#include "app/windows/file_windows.h"
#include "app/windows/media_wiring.h"
#include "app/windows/private_copies.h"
#include "app/windows/settings_window.h"
#include "app/windows/suite_application_hooks.h"
#include "app/windows/suite_application_plugins.h"
#include "app/windows/suite_start_skins.h"
#include "app/windows/suite_text_warm_up.h"
#include "foundation/application_table.h"
#include "foundation/enum_names.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "overlay/node.h"
#include "overlay/session_dispatcher.h"
#include "platform/main_thread.h"
#include "setup/engine/update_engine.h"
#include "setup/runtime_start.h"
#include "setup/stop_signals.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/info_box.h"
#include "ui/framework/info_box_form.h"
#include "ui/framework/module.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/scene.h"
#include "ui/framework/sprite_prefetch.h"
#include "ui/framework/taliq_audio.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/avatar_pictures.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/notifications_manager.h"

namespace taliq::windows {
namespace {

constexpr uint8_t kContactsApplication = 2;
constexpr uint8_t kFileApplication = 5;

// The name the program's messages start with.
const char* ProgramName(uint8_t id) {
  return id == kContactsApplication ? "taliq-contacts" : "taliq-files";
}

// The window's last place and size, when the settings hold them.
void RestoreGeometry(ui::TTaliq2DForm& window, tuid* store) {
  if (store == nullptr) return;
  const std::string id = std::to_string(TargetApplicationID.load());
  const int64_t width = store->GetConfigValue("width_" + id).AsInt();
  const int64_t height = store->GetConfigValue("height_" + id).AsInt();
  if (width < 400 || height < 300) return;
  window.SetBounds(static_cast<int>(store->GetConfigValue("left_" + id).AsInt()),
                   static_cast<int>(store->GetConfigValue("top_" + id).AsInt()),
                   static_cast<int>(width), static_cast<int>(height));
}

}  // namespace

int RunSuiteApplication(uint8_t id, const SuiteOptions& options) {
  if (id != kFileApplication && id != kContactsApplication) {
    std::fprintf(stderr, "taliq: application %u has no program here\n", id);
    return kSuiteExitUnknownApplication;
  }
  CurrentApplicationID = id;
  TargetApplicationID = id;
  ui::QtMainThread main_thread;
  platform::ScopedMainThread installed(main_thread);
  std::unique_ptr<QSocketNotifier> stop_watch;
  if (setup::StopSignalReadFd() >= 0) {
    stop_watch =
        std::make_unique<QSocketNotifier>(setup::StopSignalReadFd(), QSocketNotifier::Read);
    QObject::connect(stop_watch.get(), &QSocketNotifier::activated, [] {
      char buffer[16];
      while (read(setup::StopSignalReadFd(), buffer, sizeof(buffer)) > 0) {
      }
      ui::InfoBoxManager().EndAllBoxes();
      QCoreApplication::exit(kSuiteExitOrderly);
    });
  }
  ClearPrivateCopies();
  // Held to the end of the run, whichever way it ends: the decoding reads Qt's resources.
  // The contacts application shows neither file window at start: their
  // parts and shared controls wait for their first use, and so do their
  // skins.
  const bool files_later = id == kContactsApplication;
  const ui::SkinPrefetch start_skins = PrefetchSuiteStartSkins(files_later);
  SuiteTextWarmUp text_warm_up;

  // The media manager's factory is the only one the suite adds, and the
  // runtime's start leaves it as it is: registered ahead of the start rather
  // than through its adjustment, it lets the settings file open beside the
  // services made before the identity store.
  RegisterMediaManager(taliq::process());
  // The image store is checked or written while the windows are made: none
  // of them reads it before it is opened below.
  if (std::string failure = setup::StartRuntime({}, tprocess::StoreWrite::kHandedBack);
      !failure.empty()) {
    std::fprintf(stderr, "%s: the runtime could not start: %s\n", ProgramName(id), failure.c_str());
    return kSuiteExitRuntimeFailure;
  }
  // After the runtime's start, which links libraries of its own.
  ImagePluginWarmUp image_plugins;
  WireMediaManager(taliq::process());
  ui::FrameworkModule framework;
  ui::InfoBoxSettingReader = [](const std::string& key) { return setup::ConfigBool(key, true); };
  tprocess& process = taliq::process();
  auto* store = dynamic_cast<tuid*>(process.uid.get());
  auto* files = dynamic_cast<tfs*>(process.fs.get());
  auto* popup_files = dynamic_cast<tfs*>(process.fs_popup.get());
  auto* node = dynamic_cast<overlay::tzelk*>(process.zelk.get());
  if (store != nullptr) ApplyNetworkEnvironment(*store, ProgramName(id));
  std::unique_ptr<setup::TTaliqUpdate> updater;
  try {
    setup::UpdateEngineOptions engine_options;
    engine_options.settings = setup::EngineSettingsReader();
    updater = std::make_unique<setup::TTaliqUpdate>(std::move(engine_options));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: no update engine: %s\n", ProgramName(id), error.what());
  }

  // The windows, each once for the whole run.
  text_warm_up.Join();
  auto message_box = std::make_unique<ui::TInfoBoxForm>();
  ui::InfoBoxForm = message_box.get();
  auto actions =
      std::make_unique<fileops::TFilesProcessor>(fileops::FileProcessServices{files, store});
  auto account = std::make_unique<TUIDForm>(store, !AnimationsDisabled.load());
  // The account window is the longest to make; by its end the store's
  // check or copy has mostly ended too. The backgrounds the shared content
  // shows first decode while the other windows are made.
  if (std::string failure = setup::OpenImageStore(); !failure.empty()) {
    std::fprintf(stderr, "%s: the runtime could not start: %s\n", ProgramName(id), failure.c_str());
    account.reset();
    actions.reset();
    ui::InfoBoxForm = nullptr;
    message_box.reset();
    setup::StopRuntime();
    updater.reset();
    ui::InfoBoxSettingReader = nullptr;
    return kSuiteExitRuntimeFailure;
  }
  fileops::PrefetchStartBackgrounds();
  // The account window's sign-in animation shows its first frame when the
  // window opens signed out.
  ui::PrefetchSpriteFrame("uid", 1);
  auto files_form = std::make_unique<TFilesForm>(files_later);
  auto popup_form = std::make_unique<TPopupForm>(files_later);
  auto connect_form = std::make_unique<TConnectForm>();
  auto call_form = std::make_unique<TCallForm>();
  SettingsServices settings_services;
  settings_services.store = store;
  settings_services.files = files;
  settings_services.updater = updater.get();
  settings_services.WebcamAvailable = [&process] { return WebcamAvailable(process); };
  auto settings_form = std::make_unique<TZEMSettingsForm>(std::move(settings_services));
  ui::TWindowRegistry& windows = ui::Windows();
  windows.UIDForm.Set(account.get());
  windows.ZEMSettingsForm.Set(settings_form.get());
  windows.FilesProcessor.Set(actions.get());
  windows.FilesForm.Set(files_form.get());
  windows.PopupForm.Set(popup_form.get());
  windows.ConnectForm.Set(connect_form.get());
  windows.CallForm.Set(call_form.get());
  ui::TTaliq2DForm* main_form = id == kContactsApplication
                                    ? static_cast<ui::TTaliq2DForm*>(connect_form.get())
                                    : files_form.get();

  overlay::SessionDispatcher* sessions = setup::RuntimeSessionDispatcher();
  auto shared = std::make_unique<fileops::TZEMSharedContent>();
  windows.SharedContent.Set(shared.get());
  shared->Init(main_form, {.node = node,
                           .store = store,
                           .updater = updater.get(),
                           .sessions = sessions,
                           .files = files,
                           .popup_files = popup_files});
  shared->SetupUID();
  // The contacts window's notifications footer: chats, contact requests and
  // calls from the lists, and the chat texts that arrive.
  if (id == kContactsApplication) connect_form->InitNotifications(*shared, {});
  call_form->TurnDevicesOn = [sessions](const TZEMNetworkSession& session) {
    if (sessions != nullptr && sessions->hooks().turn_devices_by_session) {
      sessions->hooks().turn_devices_by_session(session);
    }
  };
  // The session handlers reach the windows, avatars and devices through
  // the hooks; in the contacts application a sign-in also shows the left
  // menu and the own status.
  FillSessionHooks({.shared = shared.get(),
                    .contacts = connect_form.get(),
                    .call = call_form.get(),
                    .main = main_form,
                    .sessions = sessions,
                    .store = store});
  shared->ShowSetting = [](const std::string& page, bool) {
    OpenSettings(QString::fromStdString(page));
  };
  // Decrypted copies and avatar pictures, the footer's chats and the
  // contacts menu with the own name and PIN do not outlive the session that
  // made them: the next account to sign in sees none of them.
  if (store != nullptr) {
    store->OnLogoutComplete = [&connect_form, id] {
      ClearPrivateCopies();
      ui::ForgetSharedAvatarPictures();
      if (ui::TZEMNotificationsManager* footer = connect_form->Notifications()) footer->Clear();
      if (id == kContactsApplication && connect_form->LeftGlass != nullptr) {
        connect_form->LeftGlass->ForceHide();
      }
    };
  }
  shared->AccountShowLogin = [&account] { account->ShowLogin(); };
  shared->AccountChangeFrame = [&account](const QString& frame) {
    account->fCurrentFrame = account->ChangeFrame(frame);
  };
  account->ChainStoreEvents();

  // The first listing, painted: a picture for whoever asked for one.
  const char* grab_file = std::getenv("TALIQ_FILES_GRAB");
  if (id == kFileApplication && files != nullptr &&
      ((grab_file != nullptr && *grab_file != '\0') || options.on_listed)) {
    files->OnRefreshingFinished = [&, done = false,
                                   wired = files->OnRefreshingFinished](void* sender) mutable {
      if (wired) wired(sender);
      if (done) return;
      done = true;
      QTimer::singleShot(0, files_form.get(), [&, grab_file] {
        files_form->repaint();
        if (grab_file != nullptr && *grab_file != '\0') {
          // The listing is on screen now; encoding the picture comes after.
          std::printf("taliq-files: painted the listing\n");
          std::fflush(stdout);
          files_form->grab().save(QString::fromUtf8(grab_file), "PNG");
          std::printf("taliq-files: listed %zu items in %s\n",
                      files_form->Explorer != nullptr ? files_form->Explorer->VisualItems().size()
                                                      : size_t{0},
                      files_form->PathText().toUtf8().constData());
          std::fflush(stdout);
        }
        if (options.on_listed) options.on_listed(*files_form);
      });
    };
  }

  // Signed out, the account window asks for a sign-in over the main window.
  RestoreGeometry(*main_form, store);
  main_form->Show();
  if (store == nullptr || !store->fauth()) account->ShowLogin();
  const char* account_grab = std::getenv("TALIQ_ACCOUNT_GRAB");
  if (account_grab != nullptr && *account_grab != '\0' && account->isVisible()) {
    QTimer::singleShot(0, account.get(), [&account, account_grab, id] {
      account->repaint();
      const QPixmap picture = account->grab();
      // The window is on screen now; encoding its picture comes after.
      ui::TFrame2D* frame = account->CurrentFrame();
      std::printf("%s: account window on %s\n", ProgramName(id),
                  frame != nullptr ? frame->objectName().toUtf8().constData() : "no frame");
      std::fflush(stdout);
      const bool saved = picture.save(QString::fromUtf8(account_grab), "PNG");
      std::printf("%s: account window picture %s\n", ProgramName(id),
                  saved ? "saved" : "not saved");
      std::fflush(stdout);
    });
  }
  if (options.on_account) options.on_account(*account);
  if (id == kContactsApplication) {
    if (options.on_contacts_shown) options.on_contacts_shown(*connect_form);
  } else {
    if (files != nullptr) {
      const char* home = std::getenv("HOME");
      files_form->OnMainPathChanged(files->LocalAdapter(), home != nullptr ? home : "/");
      files->DriversRefresh();
    }
    if (options.on_shown) options.on_shown(*files_form);
  }
  const int code = QApplication::exec();

  // The services stop raising events before the shared content goes.
  if (files != nullptr) files->OnRefreshingFinished = nullptr;
  if (id == kContactsApplication) {
    connect_form->FormResize();
  } else {
    files_form->FormResize();
  }
  if (store != nullptr) store->OnLogoutComplete = nullptr;
  EmptySessionHooks(*shared);
  call_form->TurnDevicesOn = nullptr;
  shared->AccountShowLogin = nullptr;
  shared->AccountChangeFrame = nullptr;
  connect_form->DoneNotifications(*shared);
  shared->DetachServices();
  ui::DropPrefetchedSpriteFrames();
  fileops::DropPrefetchedBackgrounds();
  setup::StopRuntime();
  shared->Done();
  windows.Clear();
  shared.reset();
  settings_form.reset();
  call_form.reset();
  connect_form.reset();
  popup_form.reset();
  files_form.reset();
  account->SetStore(nullptr);
  account.reset();
  actions.reset();
  ui::InfoBoxForm = nullptr;
  message_box.reset();
  updater.reset();
  ui::InfoBoxSettingReader = nullptr;
  ClearPrivateCopies();
  return code == 0 ? kSuiteExitOrderly : code;
}

}  // namespace taliq::windows
