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

// The font configuration's load and the caption patterns' compiling; empty
// until StartSuiteFontConfigLoad. Set on the main thread before any
// SuiteTextWarmUp starts, which orders them before every read.
struct EarlyWork {
  std::shared_future<void> font_config;
  std::shared_future<void> caption_patterns;
};

EarlyWork& Early() {
  static EarlyWork early;
  return early;
}

// The caption rewriter compiles its patterns on first use.
void CompileCaptionPatterns() {
  ui::CaptionToRichText("<font color=\"#000000\" size=\"2\">Sign in</font>");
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
void LayOutStartFonts(const std::array<QFont, 2>& application, const EarlyWork& early) {
  // Qt's font database takes fontconfig's current configuration when there
  // is one, and loads its own (a second time) when there is none yet.
  if (early.font_config.valid()) early.font_config.wait();
  LayOut(ui::CaptionFont());
  for (const QFont& font : application) LayOut(font);
  // The main thread finds the patterns compiled once it has joined this thread.
  if (early.caption_patterns.valid()) {
    early.caption_patterns.wait();
  } else {
    CompileCaptionPatterns();
  }
}

// The fonts of labels and line edits, read on the main thread.
std::array<QFont, 2> ApplicationFonts() {
  return {QApplication::font("QLabel"), QApplication::font("QLineEdit")};
}

}  // namespace

void StartSuiteFontConfigLoad() {
  EarlyWork& early = Early();
  if (early.font_config.valid()) return;
  early.font_config = std::async(std::launch::async, [] { FcInit(); }).share();
  // Beside it rather than on the warm-up's thread, whose look-ups the first
  // window waits for.
  early.caption_patterns = std::async(std::launch::async, CompileCaptionPatterns).share();
}

SuiteTextWarmUp::SuiteTextWarmUp()
    : thread_(LayOutStartFonts, ApplicationFonts(), Early()) {}

SuiteTextWarmUp::~SuiteTextWarmUp() { Join(); }

void SuiteTextWarmUp::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace taliq::windows
