// `TInfoBoxForm`: the one skinned message-box window (`InfoBoxForm`). It
// draws its own frame from nine-slice skins, carries a header with the
// title, two window buttons, and a white content area with the type icon,
// the message, the check-box area and the answer buttons. The message-box
// service (ui/framework/info_box.h) fills, sizes and shows it for each box
// and waits until ResponseAvailable; `Tag` then holds the answer: the
// 0-based position of the pressed answer button, or -1 when the box was
// closed instead.
//
// Ownership: the program creates the window once (after its main window),
// stores it in InfoBoxForm and frees it at exit; the window owns every
// part, the answer buttons and check boxes included.
// Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_INFO_BOX_FORM_H_
#define TALIQ_UI_FRAMEWORK_INFO_BOX_FORM_H_

#include <QObject>
#include <cstdint>
#include <memory>

#include "ui/framework/form.h"

namespace taliq::ui {

class TImage2D;
class TRectangle2D;
class TScene2D;
class TWindowDrag;
class TZEM3DIcons;
class TZEMAdvancedButton;
class TZEMHTMLText;

enum class TMessageDialogType { mtNone, mtTaliq, mtQuestion, mtWarning, mtError };
enum class TMessageDialogSysButtons { sbMinimizeClose, sbCloseClose };

// The kind of the box being shown; written by the typed overloads of the
// service, read by its layout and sound steps and by the window on close.
inline TMessageDialogType InfoBoxDialogType = TMessageDialogType::mtNone;

// The answer of a box that ended without an answer button.
inline constexpr int32_t kInfoBoxNoAnswer = -1;

class TInfoBoxForm : public TTaliq2DForm {
  Q_OBJECT

 public:
  TInfoBoxForm();
  ~TInfoBoxForm() override;

  TMessageDialogSysButtons SystemButtons() const { return system_buttons_; }
  // Also sets the left window button's hover picture and hint.
  void SetSystemButtons(TMessageDialogSysButtons value);

  // Lays the frame out on the current client size.
  void FormResize();
  // The click of every answer button (a TZEMButton carrying its position in
  // Tag); any other sender leaves Tag at -1 and the box open.
  void ClickHandle(QObject* sender);
  // The click of the two window buttons.
  void ApplicationButtonClick(QObject* sender);
  // Ends a waiting box without an answer (Tag -1), as a close from outside
  // does; nothing when no box waits.
  void EndWithoutAnswer();

  // The answer, and whether the box has ended.
  int32_t Tag = kInfoBoxNoAnswer;
  bool ResponseAvailable = false;
  // The window's modal result, as the service hands it over.
  int32_t ModalResult = 0;

  TImage2D* TopLeft() const { return ib_top_left_; }
  TImage2D* TopMiddle() const { return ib_top_middle_; }
  TImage2D* TopRight() const { return ib_top_right_; }
  TImage2D* BottomLeft() const { return ib_botom_left_; }
  TImage2D* BottomMiddle() const { return ib_botom_middle_; }
  TImage2D* BottomRight() const { return ib_botom_right_; }
  TImage2D* CenterLeft() const { return ib_center_left_; }
  TImage2D* CenterRight() const { return ib_center_right_; }
  TImage2D* HeaderLeft() const { return ib_header_left_; }
  TImage2D* HeaderMiddle() const { return ib_header_middle_; }
  TImage2D* HeaderRight() const { return ib_header_right_; }
  TZEMAdvancedButton* LeftCloseButtonHolder() const { return left_close_; }
  TZEMAdvancedButton* RightCloseButtonHolder() const { return right_close_; }
  TZEMHTMLText* HTMLHeader() const { return html_header_; }
  TZEMHTMLText* Description() const { return description_; }
  TImage2D* IconLayout() const { return icon_layout_; }
  TZEM3DIcons* Icon3D() const { return icon_3d_.get(); }
  TRectangle2D* ContentFrame() const { return content_frame_; }
  TScene2D* CheckBoxArea() const { return check_box_area_; }
  TWindowDrag* Drag() const { return drag_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  TMessageDialogSysButtons system_buttons_ = TMessageDialogSysButtons::sbMinimizeClose;
  std::unique_ptr<TZEM3DIcons> icon_3d_;
  TImage2D* ib_top_left_ = nullptr;
  TImage2D* ib_top_middle_ = nullptr;
  TImage2D* ib_top_right_ = nullptr;
  TImage2D* ib_botom_left_ = nullptr;
  TImage2D* ib_botom_middle_ = nullptr;
  TImage2D* ib_botom_right_ = nullptr;
  TImage2D* ib_center_left_ = nullptr;
  TImage2D* ib_center_right_ = nullptr;
  TImage2D* ib_header_left_ = nullptr;
  TImage2D* ib_header_middle_ = nullptr;
  TImage2D* ib_header_right_ = nullptr;
  TZEMAdvancedButton* left_close_ = nullptr;
  TZEMAdvancedButton* right_close_ = nullptr;
  TZEMHTMLText* html_header_ = nullptr;
  TRectangle2D* content_frame_ = nullptr;
  TImage2D* icon_layout_ = nullptr;
  TZEMHTMLText* description_ = nullptr;
  TScene2D* check_box_area_ = nullptr;
  TWindowDrag* drag_ = nullptr;
};

// The program's message-box window; null until the program creates it.
inline TInfoBoxForm* InfoBoxForm = nullptr;

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_INFO_BOX_FORM_H_
