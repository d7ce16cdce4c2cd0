// `THtPanel`: the HTML panel that an input field's white box scrolls by
// offset (the wizard's licence and notes pages). A read-only QTextBrowser
// without scroll bars of its own, that follows no link and loads nothing
// a document names (images, style sheets) but the program's own resources
// (LoadOwnResource, html_text.h): it shows the HTML it is given and never
// reads a file that HTML names. The white box moves its view through OffsetY.
//
// Ownership: a QWidget child of the white box's content area.
// Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_TRANSFORMER_HTML_PANEL_H_
#define TALIQ_UI_FRAMEWORK_TRANSFORMER_HTML_PANEL_H_

#include <QTextBrowser>
#include <QUrl>
#include <QVariant>
#include <cstdint>

namespace taliq::ui {

class THtPanel : public QTextBrowser {
  Q_OBJECT

 public:
  explicit THtPanel(QWidget* parent = nullptr);

  // The first document line shown, in pixels from the top; kept within the
  // document's height.
  int32_t OffsetY() const;
  void SetOffsetY(int32_t value);
  // Height of the laid-out document at the panel's width.
  int32_t DocumentHeight() const;

  QVariant loadResource(int type, const QUrl& name) override;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_TRANSFORMER_HTML_PANEL_H_
