#include "setup/text_warm_up.h"

#include <QFont>
#include <QTextDocument>

#include "ui/framework/html_text.h"

namespace taliq::setup {
namespace {

// The fonts of the first page: its texts, check boxes and buttons (the
// caption font, plain and bold) and the glass frame's title.
void LayOutWizardFonts() {
  QTextDocument body;
  body.setDefaultFont(ui::CaptionFont());
  body.setHtml("Setup <b>Setup</b>");
  body.size();
  QFont title("Arial");
  title.setPixelSize(15);
  QTextDocument caption;
  caption.setDefaultFont(title);
  caption.setHtml("<b>Setup</b> Setup");
  caption.size();
}

}  // namespace

TextWarmUp::TextWarmUp() : thread_(LayOutWizardFonts) {}

TextWarmUp::~TextWarmUp() { Join(); }

void TextWarmUp::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace taliq::setup
