#include "setup/text_warm_up.h"

#include <QApplication>
#include <QFont>
#include <QTextDocument>
#include <utility>

#include "ui/framework/font_config_load.h"
#include "ui/framework/html_text.h"

namespace taliq::setup {
namespace {

// Lays out a line, plain and bold, in `font`.
void LayOut(const QFont& font) {
  QTextDocument document;
  document.setDefaultFont(font);
  document.setHtml("Setup <b>Setup</b>");
  document.size();
}

// The fonts of the first page: its texts, check boxes and buttons (the
// caption font), the glass frame's title, and the font that every text
// panel loads when it is made (`panel`); and the face the panels' pages ask
// for.
void LayOutWizardFonts(const QFont& panel, const std::shared_future<void>& font_config) {
  // Qt's font database takes fontconfig's current configuration when there is one, and loads
  // its own (a second time) when there is none yet.
  if (font_config.valid()) font_config.wait();
  // The captions' rewriting compiles its patterns on first use; the main thread finds them
  // compiled once it has joined this thread.
  ui::CaptionToRichText("<font color=\"#000000\" size=\"2\">Setup</font>");
  LayOut(ui::CaptionFont());
  QFont title("Arial");
  title.setPixelSize(15);
  LayOut(title);
  LayOut(panel);
  LayOut(QFont("verdana"));
}

}  // namespace

// The panel's font is the application's, which is read here on the main thread.
TextWarmUp::TextWarmUp()
    : thread_(LayOutWizardFonts, QApplication::font("QTextBrowser"), ui::FontConfigLoad()) {}

TextWarmUp::~TextWarmUp() { Join(); }

void TextWarmUp::LayOutHere() { LayOutWizardFonts(QApplication::font("QTextBrowser"), {}); }

void TextWarmUp::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace taliq::setup
