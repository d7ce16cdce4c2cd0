#include "app/windows/suite_text_warm_up.h"

#include <QApplication>
#include <QFont>
#include <QTextDocument>
#include <array>

#include "ui/framework/html_text.h"

namespace taliq::windows {
namespace {

// Lays out a line, plain and bold, in `font`.
void LayOut(const QFont& font) {
  QTextDocument document;
  document.setDefaultFont(font);
  document.setHtml("Sign in <b>Sign in</b>");
  document.size();
}

// The account window's labels and fields use the application's fonts; its
// buttons, prompts and the contacts window's texts the caption font.
void LayOutStartFonts(const std::array<QFont, 2>& application) {
  ui::CaptionToRichText("<font color=\"#000000\" size=\"2\">Sign in</font>");
  LayOut(ui::CaptionFont());
  for (const QFont& font : application) LayOut(font);
}

// The fonts of labels and line edits, read on the main thread.
std::array<QFont, 2> ApplicationFonts() {
  return {QApplication::font("QLabel"), QApplication::font("QLineEdit")};
}

}  // namespace

SuiteTextWarmUp::SuiteTextWarmUp() : thread_(LayOutStartFonts, ApplicationFonts()) {}

SuiteTextWarmUp::~SuiteTextWarmUp() { Join(); }

void SuiteTextWarmUp::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace taliq::windows
