// Gallery entries of the framework's message box and of the asset sheets.
#include <QString>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "resources/asset_manifest.h"
#include "tests/tools/ui_gallery/catalogue.h"
#include "tests/tools/ui_gallery/sheets.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/form.h"
#include "ui/framework/info_box.h"
#include "ui/framework/info_box_form.h"
#include "tests/support/build_paths.h"

namespace taliq::gallery {
namespace {

// One message-box case. `name` is the first piece of a variant and must hold no '-', since ShowBox
// splits on it; `buttons` is a comma-separated list handed to MessageDialog.
struct BoxKind {
  const char* name;
  ui::TMessageDialogType type;
  const char* text;
  const char* buttons;
};

// Order matters: ShowBox takes index 2, the question, as the kind for the width variants.
const BoxKind kKinds[] = {
    {"message", ui::TMessageDialogType::mtNone, "Your settings were saved.", "Ok"},
    {"taliq", ui::TMessageDialogType::mtTaliq,
     "Welcome to <b>Taliq</b>. Your files and contacts are ready on this computer.", "Ok"},
    {"question", ui::TMessageDialogType::mtQuestion,
     "Do you really want to move the selected items to <b>Study desktop</b>?", "Yes,No"},
    {"warning", ui::TMessageDialogType::mtWarning,
     "Are you about to delete selected items! Are you sure?", "Yes,No"},
    {"error", ui::TMessageDialogType::mtError,
     "The update server could not be reached. Check your connection and try again.",
     "Retry,Cancel"},
};

// A '|' separates the captions of the two check boxes.
constexpr char kChecks[] = "Do not ask me this again|Remember the destination folder";

// Descriptions of three widths for the layout checks: one short line, one
// that stays on one line, and one long enough to wrap into a block.
const char* const kWidths[][2] = {
    {"short", "Saved."},
    {"medium", "The selected items were copied to your documents."},
    {"long",
     "The profile could not be synchronised with your other devices, because the network "
     "did not answer within the time allowed; your changes are kept on this computer and "
     "will be sent the next time you are online."},
};

// Builds 5 kinds x 2 modes x 2 check-box states = 20 names, then 3 widths, 23 in all. Examples are
// "error-minimize-checks" and "width-long"; ShowBox takes them apart again, so both must change
// together.
std::vector<std::string> BoxVariants() {
  std::vector<std::string> variants;
  for (const BoxKind& kind : kKinds) {
    for (const char* mode : {"close", "minimize"}) {
      variants.push_back(std::string(kind.name) + "-" + mode);
      variants.push_back(std::string(kind.name) + "-" + mode + "-checks");
    }
  }
  for (const auto& width : kWidths) variants.push_back(std::string("width-") + width[0]);
  return variants;
}

void ShowBox(GalleryContext& ctx) {
  const QString variant = QString::fromStdString(ctx.variant());
  const QStringList parts = variant.split('-');
  // A copy, so the loop below can replace it. For "width-long" it stays the question, with its
  // type and "Yes,No" buttons, and just the text changes.
  BoxKind kind = kKinds[2];
  QString text = kind.text;
  QString checks;
  auto system_buttons = ui::TMessageDialogSysButtons::sbCloseClose;
  if (parts.value(0) == "width") {
    for (const auto& width : kWidths) {
      if (parts.value(1) == width[0]) text = width[1];
    }
  } else {
    for (const BoxKind& k : kKinds) {
      if (parts.value(0) == k.name) kind = k;
    }
    text = kind.text;
    if (parts.value(1) == "minimize")
      system_buttons = ui::TMessageDialogSysButtons::sbMinimizeClose;
    // value() gives an empty string for a missing piece, so "message-close" has no third part and
    // `checks` stays empty.
    if (parts.value(2) == "checks") checks = kChecks;
  }
  ui::TTaliq2DForm parent;
  parent.SetBounds(0, 0, 960, 720);
  ui::TInfoBoxForm form;
  // The global points at a local form, so it must be set before the dialog starts and cleared
  // before this function returns.
  ui::InfoBoxForm = &form;
  ui::TInfoBoxManager& manager = ui::InfoBoxManager();
  QTimer poll;
  poll.setInterval(5);
  // MessageDialog runs the box's event loop and returns once the box is closed, so the picture has
  // to be taken from a timer that fires inside that call.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Ticks that come too early return here and leave the timer running, to try again 5 ms later.
    if (!form.isVisible() || !manager.Showing()) return;
    // Stopped before presenting, so that events handled during Present cannot enter this handler a
    // second time.
    poll.stop();
    ctx.Present(&form, false);
    // Pressing the close button ends the dialog; without it MessageDialog would go on waiting.
    form.ApplicationButtonClick(form.RightCloseButtonHolder());
  });
  poll.start();
  // Set before the call and put back to mtNone afterwards, so one entry's kind does not carry over
  // to the next.
  ui::InfoBoxDialogType = kind.type;
  manager.MessageDialog(&parent, ui::InfoBoxTitle(kind.type), text, checks, kind.buttons, 0, 1,
                        system_buttons);
  ui::InfoBoxForm = nullptr;
  ui::InfoBoxDialogType = ui::TMessageDialogType::mtNone;
}

// Reads the manifest anew on each call, when a sheet is shown and not while the entries are being
// registered.
resources::AssetManifest Manifest() { return resources::LoadAssetManifest(::taliq::test::SourcePath(TALIQ_ASSET_MANIFEST)); }

// BoxVariants() runs during static initialisation. The tables it reads stand earlier in the same
// source, so they are ready by then.
const GalleryRegistration kMessageBox{{
    .name = "message-box",
    .summary = "The message-box window: each kind, both window-button modes, with and without "
               "check boxes, and three text widths",
    .variants = BoxVariants(),
    .fixture = Fixture::kAny,
    .show = ShowBox,
}};

const GalleryRegistration kSkins{{
    .name = "skins",
    .summary = "Every skin the suite's widgets and windows name",
    .variants = {},
    .fixture = Fixture::kAny,
    .show =
        [](GalleryContext& ctx) {
          // The sheet belongs to this lambda and Present gets a plain pointer, which is valid
          // until the lambda returns.
          const std::unique_ptr<QWidget> sheet = MakeSkinSheet(Manifest());
          ctx.Present(sheet.get(), false);
        },
}};

const GalleryRegistration kSprites{{
    .name = "sprites",
    .summary = "The first frame of every sprite folder the suite's widgets and windows name",
    .variants = {},
    .fixture = Fixture::kAny,
    .show =
        [](GalleryContext& ctx) {
          // As with the skins, the sheet is freed when the lambda ends, after Present has
          // returned.
          const std::unique_ptr<QWidget> sheet = MakeSpriteSheet(Manifest());
          ctx.Present(sheet.get(), false);
        },
}};

}  // namespace
}  // namespace taliq::gallery
