// The editors inside the input field's edit line: `TTransformerEdit` (one
// line, also the password box) and `TTransformerMemo` (several lines,
// word-wrapped, no scroll bars of its own). Both draw no background of
// their own, so the field's skin shows through, and report entry, exit,
// changes and keys to the field as plain events.
//
// `StrToIntLoose` is the integer reading behind TZEMTransformer::GetInt.
//
// Ownership: QWidget children of the edit line. Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_TEXT_EDITOR_H_
#define TALIQ_UI_FRAMEWORK_TEXT_EDITOR_H_

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <cstdint>
#include <functional>

#include "ui/framework/transformer.h"

namespace taliq::ui {

// The text read as the runtime's integer conversion reads it: leading
// blanks, an optional sign, then decimal digits, or hexadecimal digits
// after "$" or "0x". The first character that does not fit ends the
// reading; the value of the digits read so far is returned without the
// sign (what that conversion leaves behind when it fails). An empty text,
// or one with no digit, gives 0. A complete text keeps its sign.
int32_t StrToIntLoose(const QString& text);

class TTransformerEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TTransformerEdit(QWidget* parent);

  std::function<void(QObject* sender)> OnEnter;
  std::function<void(QObject* sender)> OnExit;
  TKeyHandler OnKeyDown;
  TKeyHandler OnKeyUp;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
};

class TTransformerMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TTransformerMemo(QWidget* parent);

  std::function<void(QObject* sender)> OnEnter;
  std::function<void(QObject* sender)> OnExit;
  TKeyHandler OnKeyDown;
  TKeyHandler OnKeyUp;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_TEXT_EDITOR_H_
