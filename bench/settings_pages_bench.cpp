// The settings window's pages, each brought up to its first paint (the
// window opened at the page with ShowSetting: the page prepared from the
// signed-in profile's store, the file system's services and the update
// engine, styled, sized and shown, its fade-in ended at once), against switching to the same page's
// tab of a QDialog whose QTabWidget holds one tab per page. Each tab holds Qt's own controls in
// place of the page's (labels, edits, buttons, check boxes, sliders, pictures and HTML panels, with
// the page's texts, pictures and geometry), so both sides paint comparable pages. The tab's switch
// is timed to the tab's first paint; both start from the page before in the window's order. One row
// per page, in one run, alternating (bench/alternate_rounds.h) on the offscreen platform: "vs_tabs"
// is the tab's time over ours (above 1 ours is faster), with the medians and the load averages.
// Bar: at most 3 times the tab's time per page (ratio 0.33).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/windows/settings_page.h"
#include "app/windows/settings_window.h"
#include "bench/alternate_rounds.h"
#include "bench/offscreen_app.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/adapter_list.h"
#include "fs/cloud_registration.h"
#include "fs/ftp_adapter.h"
#include "fs/path_only_adapters.h"
#include "fs/sftp_adapter.h"
#include "fs/tfs.h"
#include "setup/engine/update_engine.h"
#include "setup/engine/update_folders.h"
#include "tests/support/signed_in_profile.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/html_text.h"
#include "ui/framework/label.h"
#include "ui/framework/progress_slider.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/transformer.h"
#include "ui/framework/transformer_html_panel.h"

namespace {

using taliq::windows::TSettingsPage;
using taliq::windows::TZEMSettingsForm;
namespace ui = taliq::ui;

const char* const kPages[] = {
    "WelcomeFrame",
    "AudioSettingsFrame",
    "StorageFrame",
    "ProfilePasswordFrame",
    "ProfileEditFrame",
    "VideoSettingsFrame",
    "UpdateConfigureFrame",
    "UpdateUninstallFrame",
    "BackgroundSettingsFrame",
    "GraphicsRenderingFrame",
    "TaliqAboutFrame",
    "TaliqContactFrame",
    "TaliqPrivacyPolicyFrame",
    "RemoteServicesFrame",
    "RemoteServicesConfigurationFrame",
    "TwoKeyCredentialsFrame",
    "ThreeKeysCredentialsFrame",
    "TaliqFrame",
};
constexpr int kPageCount = int(std::size(kPages));

std::string CatalogueApp(int id, const std::string& name, const std::string& version) {
  return "<application id=\"" + std::to_string(id) + "\" name=\"" + name +
         "\" fullname=\"<b>Taliq</b> " + name + "\" version=\"" + version + "\" filename_mac=\"" +
         name +
         ".zip\" size_mac=\"2048\" macsize=\"4096\">"
         "<description>notes</description></application>";
}

// Notes the first paint after Arm of a widget or of any widget inside it
// then (a page covered by opaque controls gets no paint of its own).
class PaintWatch : public QObject {
 public:
  void Arm(QWidget* widget) {
    for (QWidget* watched : watched_) {
      if (watched != nullptr) watched->removeEventFilter(this);
    }
    watched_.clear();
    painted_ = false;
    watched_.push_back(widget);
    for (QWidget* inside : widget->findChildren<QWidget*>()) watched_.push_back(inside);
    for (QWidget* watched : watched_) watched->installEventFilter(this);
  }
  // Runs the event loop until the armed widget has painted; aborts the
  // program after 10 s, since a page that never paints has no time.
  void Wait() {
    QElapsedTimer waited;
    waited.start();
    while (!painted_) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (waited.elapsed() > 10000) std::abort();
    }
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted_ = true;
    return false;
  }

 private:
  std::vector<QPointer<QWidget>> watched_;
  bool painted_ = false;
};

// Qt's controls in place of the page's, at the same places, under `into`.
void Mirror(QWidget* from, QWidget* into, const QPoint& offset) {
  for (QObject* child : from->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget == nullptr || !widget->isVisibleTo(from)) continue;
    const QRect at(widget->geometry().translated(offset));
    QWidget* made = nullptr;
    bool descend = false;
    if (auto* label = qobject_cast<ui::TZEMLabel*>(widget)) {
      made = new QLabel(label->GetText(), into);
    } else if (auto* text = qobject_cast<ui::TZEMHTMLText*>(widget)) {
      auto* made_label = new QLabel(text->GetText(), into);
      made_label->setWordWrap(true);
      made = made_label;
    } else if (auto* edit = qobject_cast<ui::TZEMTransformer*>(widget)) {
      if (edit->Type() == ui::TZEMTransformerType::ttMemo) {
        made = new QPlainTextEdit(edit->GetText(), into);
      } else {
        auto* line = new QLineEdit(edit->GetText(), into);
        if (edit->isPassword()) line->setEchoMode(QLineEdit::Password);
        made = line;
      }
    } else if (auto* button = qobject_cast<ui::TZEMButton*>(widget)) {
      made = new QPushButton(button->Text(), into);
    } else if (qobject_cast<ui::TZEMAdvancedButton*>(widget) != nullptr) {
      auto* tool = new QToolButton(into);
      tool->setIcon(QIcon(widget->grab()));
      made = tool;
    } else if (auto* check = qobject_cast<ui::TZEMCheckBox*>(widget)) {
      auto* box = new QCheckBox(check->GetText(), into);
      box->setChecked(check->isChecked());
      made = box;
    } else if (qobject_cast<ui::TZEMProgressSlider*>(widget) != nullptr) {
      made = new QSlider(Qt::Horizontal, into);
    } else if (auto* panel = qobject_cast<QTextBrowser*>(widget)) {
      auto* browser = new QTextBrowser(into);
      browser->setHtml(panel->toHtml());
      made = browser;
    } else if (auto* image = qobject_cast<ui::TImage2D*>(widget)) {
      auto* picture = new QLabel(into);
      picture->setPixmap(QPixmap::fromImage(image->Bitmap()));
      picture->setScaledContents(true);
      made = picture;
    } else if (qobject_cast<ui::TScene2D*>(widget) != nullptr) {
      auto* frame = new QFrame(into);
      frame->setFrameShape(QFrame::StyledPanel);
      made = frame;
      descend = true;
    }
    if (made == nullptr) continue;
    made->setGeometry(at);
    if (descend) Mirror(widget, made, QPoint());
  }
}

struct World {
  World() {
    taliq::bench::OffscreenApp("settings_pages_bench");
    main = std::make_unique<ui::QtMainThread>();
    scoped = std::make_unique<taliq::platform::ScopedMainThread>(*main);
    profile = std::make_unique<taliq::test::SignedInProfile>(
        taliq::test::SignedInProfile::SignIn::kDirect, 5);
    taliq::CurrentApplicationID = 5;
    taliq::TargetApplicationID = 5;
    taliq::process().fs = std::make_unique<taliq::tfs>();
    auto* files = dynamic_cast<taliq::tfs*>(taliq::process().fs.get());
    std::ofstream(taliq::setup::DefaultUpdateFolders().VersionIni())
        << "[files]\nid=5\nversion=1.1.0\n[messenger]\nid=1\nversion=1.0.2\n[libraries]\n"
           "id=100\nversion=1.0.0\n[update]\nid=0\nversion=1.0.0\n";
    updater = std::make_unique<taliq::setup::TTaliqUpdate>();
    updater->ProcessXMLInput(
        "<software>" + CatalogueApp(0, "update", "1.3.0") +
        CatalogueApp(100, "libraries", "1.3.0") + CatalogueApp(1, "messenger", "1.3.0") +
        CatalogueApp(2, "contacts", "1.2.0") + CatalogueApp(5, "files", "1.3.0") + "</software>");
    updater->Terminate();
    updater->WaitFor();
    taliq::RegisterFtpAdapter(taliq::RemoteStorageOptions());
    taliq::RegisterSftpAdapter(taliq::RemoteStorageOptions());
    taliq::RegisterStorageServiceAdapters();
    taliq::RegisterPathOnlyAdapters();
    taliq::windows::SettingsServices services;
    services.store = &profile->uid();
    services.files = files;
    services.updater = updater.get();
    services.device_id = std::string(taliq::test::SignedInProfile::kDeviceId);
    services.WebcamAvailable = [] { return false; };
    services.Spawn = [](const std::string&, const std::vector<std::string>&) { return true; };
    services.Ask = [](ui::TTaliq2DForm*, ui::TMessageDialogType, const QString&, const QString&,
                      int) { return -1; };
    window = std::make_unique<TZEMSettingsForm>(services);

    // Every page once, so that both sides start with their pictures loaded
    // and the tabs copy prepared pages.
    dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle("Settings");
    tabs = new QTabWidget(dialog.get());
    int width = 0;
    int height = 0;
    for (const char* name : kPages) {
      BringUpOurs(name);
      TSettingsPage* page = window->Page(name);
      auto* tab = new QWidget;
      Mirror(page, tab, QPoint());
      tabs->addTab(tab, QString(name).remove("Frame"));
      width = std::max(width, page->width());
      height = std::max(height, page->height());
    }
    tabs->setGeometry(8, 8, width + 16, height + 48);
    dialog->resize(width + 96, height + 124);
    watch.Arm(tabs->widget(0));
    dialog->show();
    watch.Wait();
    for (int i = 1; i < kPageCount; ++i) SwitchTheirs(i);
  }

  // Opens the window at `name` and waits for the page's first paint. The
  // page's fade-in is a fixed 0.4 s by design; it is ended at once, so that
  // the first paint draws the whole page, not a transparent one.
  void BringUpOurs(const char* name) {
    watch.Arm(window->Page(name));
    window->ShowSetting(name, ui::TZEMGlassStyle::dsWhite);
    ui::TFloatAnimation* fade = window->InOpacityFloatAnimation();
    if (fade->Running()) fade->setCurrentTime(fade->totalDuration());
    watch.Wait();
  }
  void SwitchTheirs(int index) {
    watch.Arm(tabs->widget(index));
    tabs->setCurrentIndex(index);
    watch.Wait();
  }
  // Both sides at page `index`, painted, unless they stand there already.
  void Settle(int index) {
    if (window->CurrentName() != kPages[index]) BringUpOurs(kPages[index]);
    if (tabs->currentIndex() != index) SwitchTheirs(index);
  }

  std::unique_ptr<ui::QtMainThread> main;
  std::unique_ptr<taliq::platform::ScopedMainThread> scoped;
  std::unique_ptr<taliq::test::SignedInProfile> profile;
  std::unique_ptr<taliq::setup::TTaliqUpdate> updater;
  std::unique_ptr<TZEMSettingsForm> window;
  std::unique_ptr<QDialog> dialog;
  QTabWidget* tabs = nullptr;
  PaintWatch watch;
};

World& TheWorld() {
  static World* world = new World;
  return *world;
}

void BM_SettingsPageToFirstPaint(benchmark::State& state) {
  World& world = TheWorld();
  const int index = int(state.range(0));
  const int before = (index + kPageCount - 1) % kPageCount;
  const taliq::bench::AlternateTimes times = taliq::bench::AlternateRounds(
      state, [&] { world.BringUpOurs(kPages[index]); }, [&] { world.SwitchTheirs(index); },
      [&] { world.Settle(before); });
  taliq::bench::ReportAlternate(state, times, "vs_tabs");
  state.SetLabel(std::string(kPages[index]) + ", " + taliq::bench::LoadAverages());
}

const bool kRegistered = [] {
  for (int i = 0; i < kPageCount; ++i) {
    benchmark::RegisterBenchmark(("BM_SettingsPageToFirstPaint/" + std::string(kPages[i])).c_str(),
                                 BM_SettingsPageToFirstPaint)
        ->Arg(i)
        ->Iterations(30)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
