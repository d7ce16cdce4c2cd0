// The one-line links of the main windows' side panels.
//
// `T2DLink` is a place link: an icon and a grey caption. A click makes it
// the window's highlighted link (`GlobalLink` of its window: hover and
// normal pictures swapped, bold caption) and stamps LinkHighlightTime, so
// that TTaliq2DForm::ResetLink leaves it alone for 500 ms. Files dropped on
// it, or an explorer's selection dragged onto it, are copied to its path
// (its TagString) through the window registry's StartProcess.
//
// `T2DContactLink` is a contact row: a 16-pixel avatar, a grey caption and
// an optional check box. Files or a selection dropped on it are shared with
// the contact (its TagString holds the PIN) while a user is signed in.
//
// The place link's icon stands out past the link (28 x 28 at (-8, -6));
// like the avatar's outer shadow it lies in the link's parent beside it and
// follows the link.
//
// Ownership: QWidget children of their owner; a place link owns its icon.
// Threads: main thread only.
#ifndef TALIQ_UI_WIDGETS_SIDEBAR_LINKS_H_
#define TALIQ_UI_WIDGETS_SIDEBAR_LINKS_H_

#include <QPointer>
#include <QString>
#include <functional>
#include <string>

#include "ui/framework/advanced_button.h"
#include "ui/widgets/explorer_parts.h"

class QMimeData;

namespace taliq {
class tfs_taliq_adapter;
}

namespace taliq::ui {

class TImage2D;
class TTaliq2DForm;
class TZEMCheckBox;
class TZEMElementsExplorer;
class T2DNotification;

class T2DLink : public T2DLinkBase {
  Q_OBJECT

 public:
  T2DLink(QWidget* owner, TTaliq2DForm* parent_form);
  ~T2DLink() override;

  QString GetText() const override;
  // Sets the caption and lays the link out: icon 28 x 28 at (-8, -6), 14
  // high, the caption from x 20 centred, width round(caption + 20) + 1.
  void SetText(const QString& value) override;
  void SetCaptionBold(bool bold) override;
  // The icon's rotation in degrees.
  void ImageRotate(int angle);

  TExplorerLabel* TextLabel() const { return fText; }
  TTaliq2DForm* ParentForm() const { return fParentForm; }
  bool Highlighted() const;

  // Copies what `data` carries to the link's path; false when it starts
  // nothing.
  bool DropData(const QMimeData* data);
  bool DropAllowed() const { return !TagString.isEmpty(); }

  tfs_taliq_adapter* Adapter = nullptr;
  TZEMElementsExplorer* Explorer = nullptr;
  QString ID;

  void InternalMouseEnter(TScene2D* sender) override;
  void InternalMouseLeave(TScene2D* sender) override;
  void InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                           float x, float y) override;
  void InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                         float x, float y) override;

 protected:
  void Resized() override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void PlaceIcon();
  void Highlight(bool on);

  TTaliq2DForm* fParentForm;
  TExplorerLabel* fText;
  // The icon once it lies in the link's parent (which may free it first).
  QPointer<TImage2D> icon_;
};

class T2DContactLink : public TTaliq2DControl {
  Q_OBJECT

 public:
  T2DContactLink(QWidget* owner, const QString& pin);
  ~T2DContactLink() override;

  QString GetText() const;
  // Sets the caption and lays the row out (see the header comment).
  void SetText(const QString& value);
  const QString& PIN() const { return fPIN; }
  void SetPIN(const QString& value);
  bool isCheckable() const { return fisCheckable; }
  void SetCheckable(bool value);
  bool GetChecked() const;
  void SetChecked(bool value);
  // Re-renders the avatar.
  void Update();

  TExplorerLabel* TextLabel() const { return fText; }
  T2DNotification* AvatarControl() const { return Avatar; }
  TZEMCheckBox* Check() const { return CheckBox; }

  // Shares what `data` carries with the row's contact; false when it starts
  // nothing.
  bool DropData(const QMimeData* data);
  bool DropAllowed() const;

  tfs_taliq_adapter* Adapter = nullptr;
  TZEMElementsExplorer* Explorer = nullptr;
  std::function<void(QObject* sender)> OnCheckBoxChanged;

  void InternalMouseEnter(TScene2D* sender) override;
  void InternalMouseLeave(TScene2D* sender) override;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  T2DNotification* Avatar;
  TExplorerLabel* fText;
  QString fPIN;
  TZEMCheckBox* CheckBox;
  bool fisCheckable = false;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_SIDEBAR_LINKS_H_
