// `TZEMHistoryWindow`: the activity history of the contacts window, on the
// skinned field's white box. One line per logged message or event, newest
// first: the author's 36-pixel avatar and alias ("System" for the system's
// own entries), the kind's icon and caption, the message, its clock time on
// the right and a faint divider; a date separator ("Yesterday" or the full
// date, chat_time.h) stands above the first line of each earlier day. While
// the list is empty a centred note can be shown instead (`SetNotes`).
//
// Lines are positioned only by `Render` (also the resize and scroll
// handler): a caller adds its lines, then calls `Render`. A line added and
// not yet rendered stays hidden; its controls are made when a Render first
// brings it into sight.
//
// Markup: a chat message is a contact's text and is shown as typed; the
// other kinds are the system's own log texts ("Group <b>Family</b>
// created.") and keep their caption tags. Links open only through the
// framework's OpenURL (http, https and mailto).
//
// Ownership: a QWidget child of its owner; owns every line's controls.
// Threads: main thread only.
#ifndef TALIQ_UI_WIDGETS_HISTORY_VIEW_H_
#define TALIQ_UI_WIDGETS_HISTORY_VIEW_H_

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/enum_names.h"
#include "ui/framework/transformer.h"

namespace taliq::ui {

class T2DNotification;
class TImage2D;
class TPlainText;
class TRectangle2D;
class TScene2D;
class TZEMLabel;
class TZEMScrollBar;

// One line of the history. Its controls belong to the view and are made by
// the first Render that shows the line (null until then), so a long history
// costs only the lines the user scrolls to.
struct TZEMHistoryLineBubble {
  // The author's PIN (empty: the system) and the message as logged.
  QString PIN;
  QString Data;
  // The date separator's text; none when the line has no separator.
  std::optional<QString> Separator;
  // The line's area in the content layout: 64 high, 80 with a separator.
  TScene2D* Layout = nullptr;
  T2DNotification* Avatar = nullptr;
  TUniversalMessageType Action = mtSystem;
  // The kind's icon (14 x 14); empty for a kind outside the known ones.
  TImage2D* ActionImage = nullptr;
  // The date separator; null when the line has none.
  TPlainText* DateAdded = nullptr;
  TPlainText* ActionLabel = nullptr;
  TPlainText* Alias = nullptr;
  TPlainText* TimeDisplay = nullptr;
  TZEMLabel* Msg = nullptr;
  TRectangle2D* Divider = nullptr;
  // Unix seconds; orders the list.
  int64_t Time = 0;
};

class TZEMHistoryWindow : public TZEMTransformer {
  Q_OBJECT

 public:
  explicit TZEMHistoryWindow(QWidget* owner = nullptr);
  ~TZEMHistoryWindow() override;

  // The note shown while the list is empty. Setting it shows it.
  QString Notes() const;
  void SetNotes(const QString& value);
  TPlainText* Note() const { return note_; }

  // Adds a line of `data` from `pin` (empty: the system) of kind `action` at
  // `time` (Unix seconds); `previous_time` is the time of the line the
  // caller added just before (0 for the first). The line goes before the
  // first older one, so equal times keep their order of adding. Hides the
  // note. Nothing moves until the next Render.
  void Add(const QString& pin, const QString& data, TUniversalMessageType action, int64_t time,
           int64_t previous_time);
  // Positions the lines for the scroll position and shows those in sight.
  void Render();
  // The widths that follow the view's width.
  void InternalResize();
  // Frees every line; scroll position and maximum 0.
  void Clear();

  void InternalMouseWheel(TScene2D* sender, Qt::KeyboardModifiers shift, int wheel_delta,
                          bool& handled) override;
  void HistoryScrolled(QObject* sender, int32_t& scroll_pos);

  const std::vector<std::unique_ptr<TZEMHistoryLineBubble>>& Lines() const { return lines_; }
  TZEMScrollBar* VerticalScrollBar() const { return scroll_bar_; }

  // The time that decides "today"; empty: the system clock. Tests set it.
  std::function<int64_t()> Clock;

 protected:
  void Resized() override;

 private:
  void PlaceScrollBar();
  void BuildLine(TZEMHistoryLineBubble* line);
  int64_t Now() const;

  std::vector<std::unique_ptr<TZEMHistoryLineBubble>> lines_;
  TZEMScrollBar* scroll_bar_ = nullptr;
  TPlainText* note_ = nullptr;
  bool in_render_ = false;
};

// The alias a history line shows for `pin`: the own profile's "alias" for
// the own PIN, "System" for the empty PIN, a contact's "alias", else empty.
QString HistoryAuthorAlias(const QString& pin);

// The icon of a message kind; empty for a kind outside the known ones.
QString HistoryActionImage(TUniversalMessageType action);

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_HISTORY_VIEW_H_
