#include "ui/framework/transformer_html_panel.h"

#include <QScrollBar>
#include <QTextDocument>
#include <cmath>

namespace taliq::ui {

THtPanel::THtPanel(QWidget* parent) : QTextBrowser(parent) {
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

QVariant THtPanel::loadResource(int, const QUrl&) { return {}; }

}  // namespace taliq::ui
