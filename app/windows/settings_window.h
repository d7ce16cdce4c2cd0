// `TZEMSettingsForm`: the settings dialog of the suite's applications, one
// glass window ("Settings") that holds every settings page as a frame and
// shows one at a time.
//
// Navigation follows a stack of page names: ShowSetting opens the window at
// a page with a fresh stack of that one page; a page opens a sub-page with
// PushPage (appends its name and steps forward); the glass header's left
// plate steps back. Each bring-up stops the framework's timers, puts the
// page's caption in the header, fades the page in, sizes the client area to
// the page (page + 96 by page + 124) and runs the preparation step
// (ProcessFrame), which sets the navigation plates and lets the page fill
// itself.
//
// The pages, in window order: WelcomeFrame (the home page),
// AudioSettingsFrame, StorageFrame, ProfilePasswordFrame, ProfileEditFrame,
// VideoSettingsFrame, UpdateConfigureFrame, UpdateUninstallFrame,
// BackgroundSettingsFrame, GraphicsRenderingFrame, TaliqAboutFrame,
// TaliqContactFrame, TaliqPrivacyPolicyFrame, RemoteServicesFrame,
// RemoteServicesConfigurationFrame, TwoKeyCredentialsFrame,
// ThreeKeysCredentialsFrame, TaliqFrame.
//
// A page is made the first time it is asked for (by ShowSetting, a step,
// Page or Pages), not with the window: most runs open few pages or none,
// and making all of them would hold up every start of the program. A page
// made late joins the glass content exactly as one made with the window.
//
// Ownership: the program makes the window once, before the shared content,
// stores it in the window registry (ZEMSettingsForm) and frees it after the
// shared content's Done. It borrows the services in SettingsServices, which
// must outlive it; it owns its pages, styler, fade and timers.
// Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_SETTINGS_WINDOW_H_
#define TALIQ_APP_WINDOWS_SETTINGS_WINDOW_H_

#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/framework/dialog_styler.h"
#include "ui/framework/form.h"
#include "ui/framework/info_box.h"

namespace taliq {
class tfs;
class tuid;
namespace setup {
class TTaliqUpdate;
}
}  // namespace taliq

namespace taliq::ui {
class TFloatAnimation;
}

namespace taliq::windows {

class TSettingsPage;

// What the pages read and drive; null services make the pages that need
// them show nothing of theirs. Empty hooks take the defaults named.
struct SettingsServices {
  tuid* store = nullptr;
  tfs* files = nullptr;
  setup::TTaliqUpdate* updater = nullptr;
  // This device's id, the "location_id" of its own location row; empty:
  // the machine's (tos.DeviceUniqueID).
  std::string device_id;
  // Whether a camera exists (the media manager's answer in the applications); empty: none.
  std::function<bool()> WebcamAvailable;
  // Starts `program` with `args`, without waiting; empty: platform spawn.
  std::function<bool(const std::string& program, const std::vector<std::string>& args)> Spawn;
  // The setup program the uninstall page starts; empty: the installed one.
  std::string SetupProgram;
  // Asks a question of `type` with `buttons` (comma-separated) and answers
  // the position of the button pressed (-1: closed); empty: the
  // message-box service.
  std::function<int(ui::TTaliq2DForm* parent, ui::TMessageDialogType type, const QString& text,
                    const QString& buttons, int default_button)>
      Ask;
};

class TZEMSettingsForm : public ui::TTaliq2DForm {
  Q_OBJECT

 public:
  explicit TZEMSettingsForm(SettingsServices services = {});
  ~TZEMSettingsForm() override;
  TZEMSettingsForm(const TZEMSettingsForm&) = delete;
  TZEMSettingsForm& operator=(const TZEMSettingsForm&) = delete;

  // Opens the window at page `frame_name` (exact name) with a fresh stack,
  // prepares the page, centres the window on the application's main window,
  // applies `style` and shows the window. Pages an earlier opening left
  // visible are hidden. An unknown name shows no page but still styles,
  // centres and shows the window.
  void ShowSetting(const QString& frame_name, ui::TZEMGlassStyle style);
  // The forward step: brings up the entry after the current one, keeping
  // the window's centre; nothing when there is none.
  void OnNavigationRightClick(QObject* sender);
  // The back step: brings up the entry before the current one.
  void OnNavigationLeftClick(QObject* sender);
  // Opens sub-page `name` from the current page: appends it after the
  // current entry and steps forward.
  void PushPage(const QString& name);
  // Sets the navigation plates and runs `frame`'s preparation.
  void ProcessFrame(TSettingsPage* frame);

  const QStringList& FrameNames() const { return frame_names_; }
  int CurrentFrame() const { return current_frame_; }
  // The page named `name` (exact), made now if it was not yet; null when
  // the window has no such page.
  TSettingsPage* Page(const QString& name);
  template <class T>
  T* PageAs(const QString& name) {
    return qobject_cast<T*>(Page(name));
  }
  // Every page in window order, the ones not made yet made now.
  const std::vector<TSettingsPage*>& Pages();
  // The name of the current stack entry; empty before the first opening.
  QString CurrentName() const;

  ui::TZEMDialogStyler* DialogStyler() const { return styler_; }
  ui::TFloatAnimation* InOpacityFloatAnimation() const { return fade_; }
  const SettingsServices& Services() const { return services_; }
  // Asks through the hook or the message-box service.
  int Ask(ui::TMessageDialogType type, const QString& text, const QString& buttons,
          int default_button);
  void ShowError(const QString& text);

  // The row chosen on the uninstall page; -1 when none.
  int32_t fSelectedUninstall = -1;
  // Keeps the remote-services list up to date while that page shows.
  QTimer RemoteServicesTimer;

  // Page sizes around the client area.
  static constexpr int kClientGrowWidth = 96;
  static constexpr int kClientGrowHeight = 124;
  static constexpr int kPageX = 20;

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  // Brings up `page`; `keep_centre` moves the window so its centre stays.
  void BringUp(TSettingsPage* page, bool keep_centre);
  // The step shared by the forward and back steps to stack entry `index`.
  void StepTo(int index);
  // Hides every page made so far except `keep`.
  void HideOtherPages(const TSettingsPage* keep);

  // One page of the window, made on the first ask.
  struct PageSlot {
    QString name;
    std::function<TSettingsPage*(TZEMSettingsForm*)> make;
    TSettingsPage* page = nullptr;
  };
  // The page of `slot`, made and taken into the glass content if needed.
  TSettingsPage* Made(PageSlot& slot);

  SettingsServices services_;
  std::vector<PageSlot> slots_;
  // Every page once Pages() has made them all, in window order.
  std::vector<TSettingsPage*> pages_;
  QStringList frame_names_;
  int current_frame_ = 0;
  ui::TZEMDialogStyler* styler_ = nullptr;
  ui::TFloatAnimation* fade_ = nullptr;
};

// Opens the process's settings window at `frame_name` in the glass style of
// the target application (black for target ids 1, 2 and 3, else white);
// nothing when the program made no settings window. The file windows' and
// the contacts window's settings links call it.
void OpenSettings(const QString& frame_name);

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SETTINGS_WINDOW_H_
