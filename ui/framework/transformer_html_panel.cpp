#include "ui/framework/transformer_html_panel.h"

#include <QScrollBar>
#include <QTextDocument>
#include <cmath>

#include "ui/framework/html_text.h"

namespace taliq::ui {

THtPanel::THtPanel(QWidget* parent) : QTextBrowser(parent) {
  // The document, not the browser, decides what a name loads: the browser's
  // own hook falls back to reading files.
  setDocument(new TOwnResourceDocument(this));
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setReadOnly(true);
}

int32_t THtPanel::OffsetY() const { return verticalScrollBar()->value(); }

void THtPanel::SetOffsetY(int32_t value) { verticalScrollBar()->setValue(value); }

int32_t THtPanel::DocumentHeight() const {
  // The document lays itself out lazily; ask for the panel's width now.
  document()->setTextWidth(viewport()->width());
  return static_cast<int32_t>(std::ceil(document()->size().height()));
}

QVariant THtPanel::loadResource(int, const QUrl& name) { return LoadOwnResource(name); }

}  // namespace taliq::ui
