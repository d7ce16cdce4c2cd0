// `TInfoBoxManager`: the process-wide message-box service. Every window asks
// it for a modal box with a message, a row of buttons and optional check
// boxes; it fills and shows the one message-box window (InfoBoxForm,
// ui/framework/info_box_form.h), waits for the answer in a nested event
// loop and returns the 0-based position of the pressed button.
//
// A box that the user never sees answers -1, never 0: one asked for while
// another box waits (one box at a time), one without a parent window, and
// one made while the program has no message-box window. A box closed with a
// window button answers -1 too. Callers take 0 (the first button, "Yes" of
// "Yes,No") as consent, so nothing but a real press of the first button
// reads as consent.
//
// Ownership: InfoBoxManager() lives for the whole process. It frees the
// previous box's buttons and check boxes (owned by the window) when it
// builds the next box. Threads: main thread only; workers reach it by
// blocking synchronisation. The wait processes every pending event of the
// application, so timers and other handlers run while a box is open.
#ifndef TALIQ_UI_FRAMEWORK_INFO_BOX_H_
#define TALIQ_UI_FRAMEWORK_INFO_BOX_H_

#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/framework/info_box_form.h"

namespace taliq::ui {

class TTaliq2DForm;
class TZEMButton;
class TZEMCheckBox;

// Reads a Boolean setting of the settings store; the program points it at
// the identity store. Empty: every setting reads as its default, true.
inline std::function<bool(const std::string& key)> InfoBoxSettingReader;

// The title of the typed boxes: "Information", "Confirmation", "Warning" or
// "Error".
QString InfoBoxTitle(TMessageDialogType type);

// The store folder of a box kind's icon animation; empty for mtNone.
QString InfoBoxIconFolder(TMessageDialogType type);

// The captions of a ","- (buttons) or "|"-separated (check boxes) list: the
// text before each separator, trimmed; the last piece only when not empty,
// so a trailing separator adds nothing and two in a row add an empty
// caption.
QStringList SplitInfoBoxList(const QString& list, QChar separator);

class TInfoBoxManager {
 public:
  TInfoBoxManager() = default;
  TInfoBoxManager(const TInfoBoxManager&) = delete;
  TInfoBoxManager& operator=(const TInfoBoxManager&) = delete;

  // The full form. `checks`: "|"-separated check-box captions; `buttons`:
  // ","-separated button captions; `default_check`: how many leading check
  // boxes start checked. Returns the position of the pressed button, or -1
  // (see the header comment).
  int32_t MessageDialog(TTaliq2DForm* parent, const QString& title, const QString& description,
                        const QString& checks, const QString& buttons, int32_t default_button,
                        int32_t default_check, TMessageDialogSysButtons system_buttons);
  // No check boxes, window buttons that both close; the box kind is left
  // as it is.
  int32_t MessageDialog(TTaliq2DForm* parent, const QString& title, const QString& description,
                        const QString& buttons, int32_t default_button);
  // Typed: sets the box kind and takes the kind's title.
  int32_t MessageDialog(TTaliq2DForm* parent, TMessageDialogType type, const QString& description,
                        const QString& checks, const QString& buttons, int32_t default_button,
                        int32_t default_check);
  int32_t MessageDialog(TTaliq2DForm* parent, TMessageDialogType type, const QString& description,
                        const QString& buttons, int32_t default_button);

  // One "Ok" button each; with `checks` and `default_check` as above.
  void ShowMessage(TTaliq2DForm* parent, const QString& msg);
  void ShowMessage(TTaliq2DForm* parent, const QString& msg, const QString& checks,
                   int32_t default_check);
  void ShowTaliq(TTaliq2DForm* parent, const QString& msg);
  void ShowTaliq(TTaliq2DForm* parent, const QString& msg, const QString& checks,
                 int32_t default_check);
  void ShowQuestion(TTaliq2DForm* parent, const QString& msg);
  void ShowQuestion(TTaliq2DForm* parent, const QString& msg, const QString& checks,
                    int32_t default_check);
  void ShowWarning(TTaliq2DForm* parent, const QString& msg);
  void ShowWarning(TTaliq2DForm* parent, const QString& msg, const QString& checks,
                   int32_t default_check);
  void ShowError(TTaliq2DForm* parent, const QString& msg);
  void ShowError(TTaliq2DForm* parent, const QString& msg, const QString& checks,
                 int32_t default_check);

  void BringToFront();

  // Ends the box that waits for an answer, if any, without one: its
  // MessageDialog returns -1 as for a box closed from outside. A box still
  // being built when this is called ends as soon as it shows. The program
  // calls it when it ends, so that a question left open cannot keep it
  // alive.
  void EndWaitingBox();
  // Ends the box that waits, as EndWaitingBox, and every box asked for from now on: each
  // answers -1 at once without showing, until AllowBoxes. The program calls it when it ends,
  // so that no box, however many follow each other (an error report of two), keeps it alive.
  void EndAllBoxes();
  // Lets boxes show again after EndAllBoxes (a program whose wizard runs anew).
  void AllowBoxes();

  // Lays the current box out in the window (runs twice per box).
  void AdjustElements();

  // After an answered box with check boxes: the 1-based positions ("1",
  // "2", ...) of the boxes checked when the answer came, in order.
  const QStringList& CheckBoxesResult() const { return check_boxes_result_; }
  bool Showing() const { return showing_; }
  // The buttons and check boxes of the last box built (none once the
  // window that held them is gone).
  std::vector<TZEMButton*> Buttons() const;
  std::vector<TZEMCheckBox*> CheckBoxes() const;

 private:
  void FreeElements();
  void PlaySound();
  void BuildDescription(const QString& description);

  bool showing_ = false;
  // Set by EndWaitingBox while a box is built or waits.
  bool ending_ = false;
  // Set by EndAllBoxes until AllowBoxes.
  bool boxes_ended_ = false;
  // The window owns them; a window freed before the next box takes them
  // along.
  std::vector<QPointer<TZEMButton>> buttons_;
  std::vector<QPointer<TZEMCheckBox>> check_boxes_;
  QStringList check_boxes_result_;
};

// The process-wide service.
TInfoBoxManager& InfoBoxManager();

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_INFO_BOX_H_
