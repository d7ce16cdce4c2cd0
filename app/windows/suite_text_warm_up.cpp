#include "app/windows/suite_text_warm_up.h"

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QFont>
#include <QTextDocument>
#include <array>
#include <future>

#include "ui/framework/html_text.h"

namespace taliq::windows {
namespace {

// The font configuration's load; empty until StartSuiteFontConfigLoad. Set
// on the main thread before any SuiteTextWarmUp starts, which orders it
// before every read.
std::shared_future<void>& FontConfigLoad() {
  static std::shared_future<void> load;
  return load;
}

// Lays out a line, plain and bold, in `font`.
void LayOut(const QFont& font) {
  QTextDocument document;
  document.setDefaultFont(font);
  document.setHtml("Sign in <b>Sign in</b>");
  document.size();
}

// The account window's labels and fields use the application's fonts; its
// buttons, prompts and the contacts window's texts the caption font.
void LayOutStartFonts(const std::array<QFont, 2>& application,
                      const std::shared_future<void>& font_config) {
  // Qt's font database takes fontconfig's current configuration when there
  // is one, and loads its own (a second time) when there is none yet.
  if (font_config.valid()) font_config.wait();
  ui::CaptionToRichText("<font color=\"#000000\" size=\"2\">Sign in</font>");
  LayOut(ui::CaptionFont());
  for (const QFont& font : application) LayOut(font);
}

// The fonts of labels and line edits, read on the main thread.
std::array<QFont, 2> ApplicationFonts() {
  return {QApplication::font("QLabel"), QApplication::font("QLineEdit")};
}

}  // namespace

void StartSuiteFontConfigLoad() {
  std::shared_future<void>& load = FontConfigLoad();
  if (load.valid()) return;
  load = std::async(std::launch::async, [] { FcInit(); }).share();
}

SuiteTextWarmUp::SuiteTextWarmUp()
    : thread_(LayOutStartFonts, ApplicationFonts(), FontConfigLoad()) {}

SuiteTextWarmUp::~SuiteTextWarmUp() { Join(); }

void SuiteTextWarmUp::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace taliq::windows
