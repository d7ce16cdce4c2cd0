/*
 * Builds the product page, the two HTML text pages and the contact form. The product page's links
 * push the other pages by object name, so those strings must match the names given to the page
 * constructors here. THtmlTextPage loads its text at the first Prepare and keeps two scroll
 * positions in step, that of the panel and that of the bar, whether the wheel or the bar moves.
 * The other pages lay out their controls in the constructor, and Prepare refreshes their contents
 * at each showing.
 */
#include "app/windows/settings_product_pages.h"

#include <QTextDocument>
#include <QTextFrame>
#include <string>

#include "app/windows/settings_texts.h"
#include "app/windows/settings_window.h"
#include "foundation/agent.h"
#include "foundation/application_table.h"
#include "foundation/text_clean.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/html_text.h"
#include "ui/framework/label.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/transformer.h"
#include "ui/framework/transformer_html_panel.h"

namespace taliq::windows {

namespace {

// The size is passed explicitly because a string_view need not end in a null character.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

constexpr char kHtmlStyleSheet[] =
    "* { padding:2px 2px 2px 2px; font-family:verdana; font-size:12px; color:#505050; }";
constexpr int kShades = 16;

// Underlines the label while the pointer is over it and runs `click` when it is pressed. The text
// is captured here, so it must be set before this call: a later SetText would be undone by the
// next hover.
void MakeLink(ui::TZEMLabel* label, std::function<void()> click) {
  label->setCursor(Qt::PointingHandCursor);
  const QString text = label->GetText();
  label->OnMouseEnter = [label, text](ui::TScene2D*) { label->SetText("<u>" + text + "</u>"); };
  label->OnMouseLeave = [label, text](ui::TScene2D*) { label->SetText(text); };
  label->OnClick = [click](ui::TScene2D*) { click(); };
  // The label's inner HTML part gets the same handler, so a click counts whichever of the two
  // receives it.
  label->HTML()->OnClick = [click](ui::TScene2D*) { click(); };
}

}  // namespace

TTaliqFrame::TTaliqFrame(TZEMSettingsForm* window)
    : TSettingsPage(window, "TaliqFrame", 444, 144, "Taliq") {
  TaliqLogo = Picture(8, 8, 128, 128);
  Label("Please login to access settings", 144, 7);
  ProductVersionLabel = Label("Product Version", 144, 55);
  TaliqVersionLabel = Label("Taliq Version", 144, 71);
  // The texts set here are placeholders that Prepare replaces with ones of other lengths. The
  // fixed width of 289 with centring keeps both lines in place whatever their length.
  for (ui::TZEMLabel* label : {ProductVersionLabel, TaliqVersionLabel}) {
    label->SetAutoSize(false);
    label->SetSize(289, 17);
    label->SetHorzTextAlign(ui::TTextAlign::Center);
  }
  AboutUsLabel = Label("About us", 192, 95);
  ContactUsLabel = Label("Contact us", 256, 95);
  PrivacyPolicyLabel = Label("Privacy Policy", 328, 95);
  MakeLink(AboutUsLabel, [this] { Window()->PushPage("TaliqAboutFrame"); });
  MakeLink(ContactUsLabel, [this] { Window()->PushPage("TaliqContactFrame"); });
  MakeLink(PrivacyPolicyLabel, [this] { Window()->PushPage("TaliqPrivacyPolicyFrame"); });
  ui::TZEMLabel* notice = Label("Copyright &copy; 2026 Taliq Software", 144, 118);
  notice->SetAutoSize(false);
  notice->SetSize(289, 17);
  notice->SetHorzTextAlign(ui::TTextAlign::Center);
}

void TTaliqFrame::Prepare() {
  TaliqVersionLabel->SetText("ZEM v" + Q(VovadoVersion()));
  const TZEMApplication* row = FindApplication(CurrentApplicationID.load());
  // When the current application has no table row, the label keeps the text it had before.
  if (row != nullptr) {
    // The display name may carry HTML markup, which is stripped before the version is added.
    ProductVersionLabel->SetText(Q(StripHtmlTags(row->display_name)) + " v" + Q(row->version));
  }
  Animator()->SetAnimation(TaliqLogo, "taliq128");
}

THtmlTextPage::THtmlTextPage(TZEMSettingsForm* window, const QString& name, int width,
                             int height, const QString& caption, std::string_view resource,
                             int box_y)
    : TSettingsPage(window, name, width, height, caption), resource_(resource) {
  Box = new ui::TZEMTransformer(this);
  Box->SetType(ui::TZEMTransformerType::ttWhiteBox);
  // The box takes everything from `box_y` down to the page's bottom edge. The about page, 580 high
  // with `box_y` 96, gets a box 484 high.
  Box->SetBounds(0, box_y, width, height - box_y);
  Box->InternalResize();
  Box->SetVertShadesHeight(kShades);
  Box->SetVertShadesColor(Qt::white);
  Panel = new ui::THtPanel(Box->Vertical());
  // The panel's size is taken from the box's inner area once, so this has to come after the box
  // has its type and bounds.
  Panel->setGeometry(0, 0, Box->Vertical()->width(), Box->Vertical()->height());
  Panel->document()->setDefaultStyleSheet(kHtmlStyleSheet);
  // The panel and its viewport both let the mouse through, since a text view receives mouse events
  // on its viewport. The wheel then reaches Vertical() and its handler below.
  Panel->setAttribute(Qt::WA_TransparentForMouseEvents);
  Panel->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
  Box->Vertical()->OnMouseWheel = [this](ui::TScene2D*, Qt::KeyboardModifiers, int delta,
                                         bool& handled) {
    // A usual wheel step of 120 away from the user gives -40, which moves the text back up by 40
    // pixels.
    ScrollBy(-delta / 3);
    handled = true;
  };
  if (ui::TZEMScrollBar* bar = Box->ScrollBar()) {
    bar->OnScroll = [this](QObject*, int32_t& offset) { Panel->SetOffsetY(offset); };
  }
}

void THtmlTextPage::ScrollBy(int pixels) {
  Panel->SetOffsetY(Panel->OffsetY() + pixels);
  // The bar gets the offset read back from the panel, not the computed sum, so the two agree even
  // where the panel limits the value.
  if (ui::TZEMScrollBar* bar = Box->ScrollBar()) bar->SetOffset(Panel->OffsetY());
}

void THtmlTextPage::FillText() {
  if (filled_) return;
  // The flag is set before loading, so a text that comes back empty is not asked for again.
  filled_ = true;
  Panel->setHtml(SettingsResourceText(resource_));
  // The margins equal the height of the box's shades, so the first and last lines can be scrolled
  // clear of them. They are set after setHtml because that call replaces the document's contents
  // and its root frame format.
  QTextFrameFormat margins = Panel->document()->rootFrame()->frameFormat();
  margins.setTopMargin(kShades);
  margins.setBottomMargin(kShades);
  Panel->document()->rootFrame()->setFrameFormat(margins);
}

void THtmlTextPage::Prepare() {
  FillText();
  // The height depends on the finished layout, so the text must be filled in first.
  const int height = Panel->DocumentHeight();
  if (ui::TZEMScrollBar* bar = Box->ScrollBar()) {
    bar->SetParams(0, 0, height, Box->Vertical()->height(), 16);
    bar->SetPageSize(Box->Vertical()->height());
    bar->SetOffset(0);
  }
  // The panel is reset on its own as well, because the box may have no scroll bar to do it.
  Panel->SetOffsetY(0);
}

// The 96 pixels above the box hold the 80 pixel logo and the two labels beside it.
TTaliqAboutFrame::TTaliqAboutFrame(TZEMSettingsForm* window)
    : THtmlTextPage(window, "TaliqAboutFrame", 690, 580, "About us", kAboutResource, 96) {
  TaliqSettingsImage = Picture(0, 0, 80, 80);
  Label("Please also visit us online at", 88, 24);
  Label("<u>www.taliq.example</u>", 88, 42);
}

void TTaliqAboutFrame::Prepare() {
  Animator()->SetAnimation(TaliqSettingsImage, "taliq80");
  // The base step must still run here, since it fills the text and resets the scrolling.
  THtmlTextPage::Prepare();
}

// Has no header of its own, so the text box starts at 0 and covers the whole page, and the
// inherited Prepare is enough.
TTaliqPrivacyPolicyFrame::TTaliqPrivacyPolicyFrame(TZEMSettingsForm* window)
    : THtmlTextPage(window, "TaliqPrivacyPolicyFrame", 700, 476, "Privacy Policy",
                    kPrivacyResource, 0) {}

TTaliqContactFrame::TTaliqContactFrame(TZEMSettingsForm* window)
    : TSettingsPage(window, "TaliqContactFrame", 380, 300, "Contact us") {
  Label("Contact Department", 12, 48);
  ui::TZEMLabel* offline = Label(
      "Our support service is offline at the moment. Please write to support@taliq.example "
      "and we will answer as soon as we can.",
      16, 88);
  // Automatic sizing is turned off before the size is set, and wrapping is turned on, because
  // Label creates a single line that would run past the page's width of 380.
  offline->SetFontColor("#FF0000");
  offline->SetAutoSize(false);
  offline->SetWordWrap(true);
  offline->SetSize(348, 49);
  ContactNameEdit = new ui::TZEMTransformer(this);
  ContactNameEdit->SetType(ui::TZEMTransformerType::ttEditBox);
  ContactNameEdit->SetBounds(12, 12, 356, 22);
  ContactNameEdit->SetPrompt("Your name");
  ContactSecondEdit = new ui::TZEMTransformer(this);
  ContactSecondEdit->SetType(ui::TZEMTransformerType::ttMemo);
  ContactSecondEdit->SetBounds(12, 144, 356, 112);
  ContactSecondEdit->SetPrompt("Your message");
  auto* departments = new ui::TScene2D(this);
  departments->SetBounds(140, 44, 240, 40);
  const char* names[] = {"Support", "Sales", "Accounts", "Other"};
  for (int i = 0; i < 4; ++i) {
    auto* radio = new ui::TZEMRadioButton(departments);
    radio->SetStyle(ui::TCheckBoxStyle::cbsBlack);
    radio->SetText(names[i]);
    // Places the buttons in two columns and two rows: index 3 gives column 1 and row 1, which is
    // (112, 20).
    radio->SetPosition((i % 2) * 112, (i / 2) * 20);
    ContactDepartments[size_t(i)] = radio;
  }
  SendButton = new ui::TZEMButton(this);
  SendButton->SetStyle("gray");
  SendButton->SetText("Send");
  SendButton->SetBounds(300, 268, 68, 24);
  // No endpoint takes the message: the button is shown but does nothing.
  SendButton->setEnabled(false);
}

// Clears whatever was typed at an earlier showing. Each department button is set explicitly, which
// leaves the first one ("Support") as the choice.
void TTaliqContactFrame::Prepare() {
  ContactNameEdit->SetText(QString());
  ContactNameEdit->SetDelayedFocus("Enter your name here", 2000, QColor(0x00, 0x00, 0xFF));
  ContactSecondEdit->SetText(QString());
  for (size_t i = 0; i < ContactDepartments.size(); ++i) {
    ContactDepartments[i]->SetChecked(i == 0);
  }
}

}  // namespace taliq::windows
