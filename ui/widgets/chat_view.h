// `TZEMChatWindow`: the scrolling list of chat lines inside a chat or
// contact-request bubble, on the skinned field's white box. Own lines are
// light rounded boxes on the right with a corner pointing right, contact
// lines dark boxes on the left with a corner pointing left; in a group chat a
// contact line carries its author's alias above the box. Under every text
// stands its clock time, and date separators ("Jan. 5, 2024", "Yesterday",
// "Today") mark the first line of the conversation, of yesterday and of today
// as the caller's date-label level allows (chat_time.h).
//
// Every text is shown as typed: contacts' texts and aliases are painted as
// plain text, never read as markup.
//
// Every change lays the list out again and scrolls to the end, except inside
// BeginUpdate / EndUpdate, where EndUpdate does one pass.
//
// Ownership: a QWidget child of its owner; owns every line's controls.
// Threads: main thread only.
#ifndef TALIQ_UI_WIDGETS_CHAT_VIEW_H_
#define TALIQ_UI_WIDGETS_CHAT_VIEW_H_

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/framework/transformer.h"

namespace taliq::ui {

class TImage2D;
class TPlainText;
class TRectangle2D;
class TScene2D;
class TZEMScrollBar;

enum class TZEMChatStyle : uint8_t { csOneToOne, csGroup };
enum class TZEMChatLine : uint8_t { clSelf, clContact };

// One line of the chat; its controls belong to the view.
struct TZEMChatLineBubble {
  TZEMChatLine LineType = TZEMChatLine::clSelf;
  // The line's area in the content layout; clips its children.
  TScene2D* Layout = nullptr;
  // The text box with the message and its time.
  TRectangle2D* Rectangle = nullptr;
  TPlainText* TextDisplay = nullptr;
  TPlainText* TimeDisplay = nullptr;
  // The author of a group chat's contact line; null otherwise.
  TPlainText* AliasDisplay = nullptr;
  // The date separator above the box (possibly without text); null when the
  // line has none.
  TPlainText* DateAdded = nullptr;
  // The corner image (6 x 7), beside the box in the content layout.
  TImage2D* Angle = nullptr;
  // Unix seconds.
  int64_t Time = 0;
};

class TZEMChatWindow : public TZEMTransformer {
  Q_OBJECT

 public:
  // A white box with its own vertical scroll bar, one-to-one style.
  explicit TZEMChatWindow(QWidget* owner = nullptr);
  ~TZEMChatWindow() override;

  // Always empty: the view has no text of its own.
  QString Text() const { return {}; }

  TZEMChatStyle ChatStyle() const { return chat_style_; }
  void SetChatStyle(TZEMChatStyle value) { chat_style_ = value; }

  // Appends an own line of `text` at `time` (Unix seconds) after a line at
  // `previous_time` (0: the first of the conversation). `level` is the
  // conversation's date-label level, kept by the caller and raised here.
  void AddOwnBubble(const QString& text, int64_t time, int64_t previous_time, uint8_t& level);
  // Appends a line of the contact `pin` (the author, named in group chats).
  void AddContactBubble(const QString& pin, const QString& text, int64_t time,
                        int64_t previous_time, uint8_t& level);

  // Between the two, added lines are not laid out; EndUpdate lays the list
  // out once and scrolls to the end.
  void BeginUpdate() { updating_ = true; }
  void EndUpdate();
  bool Updating() const { return updating_; }

  // Frees every line.
  void Clear();

  // Lays out the field, then the lines for the current width and scroll
  // position.
  void InternalResize();
  void InternalMouseWheel(TScene2D* sender, Qt::KeyboardModifiers shift, int wheel_delta,
                          bool& handled) override;
  // Presses, releases and moves anywhere in the view, after the field's own
  // handling, reach the OnContent* handlers (a bubble drags itself by them).
  void InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                           float x, float y) override;
  void InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                         float x, float y) override;
  void InternalMouseMove(TScene2D* sender, Qt::KeyboardModifiers shift, float x, float y) override;
  void ChatScrolled(QObject* sender, int32_t& scroll_pos);

  const std::vector<std::unique_ptr<TZEMChatLineBubble>>& Lines() const { return lines_; }
  TZEMScrollBar* VerticalScrollBar() const { return scroll_bar_; }

  // The time that decides "today"; empty: the system clock. Tests set it.
  std::function<int64_t()> Clock;
  TMouseHandler OnContentMouseDown;
  TMouseHandler OnContentMouseUp;
  std::function<void(TScene2D* sender, float x, float y)> OnContentMouseMove;

 protected:
  void Resized() override;

 private:
  TZEMChatLineBubble& NewLine(TZEMChatLine type, const QString& text, int64_t time,
                              int64_t previous_time, uint8_t& level);
  void ScrollToEnd();
  int64_t Now() const;

  std::vector<std::unique_ptr<TZEMChatLineBubble>> lines_;
  TZEMScrollBar* scroll_bar_ = nullptr;
  TZEMChatStyle chat_style_ = TZEMChatStyle::csOneToOne;
  bool updating_ = false;
  bool in_layout_ = false;
};

// The alias a group chat shows above a line of `pin`: the contact's "alias"
// while signed in and `pin` is a contact, "-" while nobody is signed in,
// else empty.
QString ChatAuthorAlias(const QString& pin);

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_CHAT_VIEW_H_
