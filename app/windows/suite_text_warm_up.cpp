#include "app/windows/suite_text_warm_up.h"

#include <QApplication>
#include <QFont>
#include <QTextDocument>
#include <array>
#include <future>

#include "ui/framework/font_config_load.h"
#include "ui/framework/html_text.h"

namespace taliq::windows {
namespace {

// The caption patterns' compiling; empty until StartSuiteFontConfigLoad. Set
// on the main thread before any SuiteTextWarmUp starts, which orders it
// before every read.
std::shared_future<void>& CaptionPatterns() {
  static std::shared_future<void> compiling;
  return compiling;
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
void LayOutStartFonts(const std::array<QFont, 2>& application,
                      const std::shared_future<void>& font_config,
                      const std::shared_future<void>& caption_patterns) {
  // Qt's font database takes fontconfig's current configuration when there
  // is one, and loads its own (a second time) when there is none yet.
  if (font_config.valid()) font_config.wait();
  LayOut(ui::CaptionFont());
  for (const QFont& font : application) LayOut(font);
  // The main thread finds the patterns compiled once it has joined this thread.
  if (caption_patterns.valid()) {
    caption_patterns.wait();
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
  std::shared_future<void>& caption_patterns = CaptionPatterns();
  if (caption_patterns.valid()) return;
  ui::StartFontConfigLoad();
  // Beside it rather than on the warm-up's thread, whose look-ups the first
  // window waits for.
  caption_patterns = std::async(std::launch::async, CompileCaptionPatterns).share();
}

SuiteTextWarmUp::SuiteTextWarmUp()
    : thread_(LayOutStartFonts, ApplicationFonts(), ui::FontConfigLoad(), CaptionPatterns()) {}

SuiteTextWarmUp::~SuiteTextWarmUp() { Join(); }

void SuiteTextWarmUp::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace taliq::windows
