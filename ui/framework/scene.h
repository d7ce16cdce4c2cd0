// The scene base of the skinned framework: QWidget objects that behave as
// the toolkit model of the suite's windows expects.
//
// `TScene2D` adds to QWidget an opacity that children inherit (what a child
// paints is multiplied by the product of its own and its scene ancestors'
// opacities, so a container fades its whole subtree without any graphics
// effect), a rotation angle and mirroring for what the object paints, an
// explicit hit-test flag (off: the object itself takes no mouse events; they
// go to what lies beneath it, while its children keep taking theirs),
// bring-to-front, the "IsMouseOver" state with its enter and leave events,
// and trigger-started animations (ui/framework/animation.h) that are its
// QObject children. Mouse and resize events are offered as std::function
// members that name the object that raised them.
//
// `TImage2D` shows a bitmap; `TRectangle2D` a rounded, filled and stroked
// rectangle; `TFrame2D` is a plain container for one page or panel of a
// window, which the dialog frame (dialog_styler.h) moves onto its glass.
//
// Ownership: Qt's parent-child ownership. Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_SCENE_H_
#define TALIQ_UI_FRAMEWORK_SCENE_H_

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QMouseEvent;
class QPainter;
class QWheelEvent;

namespace taliq::ui {

class TScene2D;

using TNotifyHandler = std::function<void(TScene2D* sender)>;
using TMouseHandler = std::function<void(TScene2D* sender, Qt::MouseButton button,
                                         Qt::KeyboardModifiers shift, float x, float y)>;

class TScene2D : public QWidget {
  Q_OBJECT

 public:
  explicit TScene2D(QWidget* parent = nullptr);
  ~TScene2D() override;

  // Own opacity in [0, 1] (clamped); 1 at creation.
  double Opacity() const { return opacity_; }
  void SetOpacity(double value);
  // The product of the own opacity and that of every TScene2D ancestor.
  double EffectiveOpacity() const;

  // Rotation in degrees about the centre, and mirroring about the vertical
  // axis, of what the object itself paints.
  double RotationAngle() const { return rotation_; }
  void SetRotationAngle(double degrees);
  bool Mirrored() const { return mirrored_; }
  void SetMirrored(bool value);

  // Off: the object itself takes no mouse events, and no enter or leave;
  // a press on it reaches what lies beneath (a sibling stacked lower, or
  // else the nearest ancestor that takes the mouse), as do the moves and
  // the release that follow it. Its children still take their own.
  bool HitTest() const { return hit_test_; }
  void SetHitTest(bool value);

  bool Visible() const { return !isHidden(); }
  void SetVisible(bool value) { setVisible(value); }

  // Geometry in the parent's coordinates. Positions are rounded to whole
  // pixels, sizes rounded up (never below 0).
  void SetPosition(double x, double y);
  void SetX(double x) { SetPosition(x, y()); }
  void SetY(double y) { SetPosition(x(), y); }
  void SetSize(double w, double h);
  void SetWidth(double w) { SetSize(w, height()); }
  void SetHeight(double h) { SetSize(width(), h); }
  void SetBounds(double x, double y, double w, double h);

  // Stacks the object above its siblings.
  void BringToFront() { raise(); }

  // Whether the mouse is over the object (between its enter and leave).
  bool IsMouseOver() const { return mouse_over_; }

  // Starts the child animations whose trigger is `name`=true/false
  // (`value`): a match of Trigger runs forward, of TriggerInverse backward.
  void ApplyTriggers(const QString& name, bool value);

  // Sends the enter or leave that a real mouse would (tests, and controls
  // that forward events); nothing when the state already is `over`.
  void SetMouseOver(bool over);

  TNotifyHandler OnMouseEnter;
  TNotifyHandler OnMouseLeave;
  TMouseHandler OnMouseDown;
  TMouseHandler OnMouseUp;
  // A left release over the object that was pressed.
  TNotifyHandler OnClick;
  TNotifyHandler OnResize;

 protected:
  bool event(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Runs after every size change, at once even while the object is hidden
  // (Qt defers a hidden widget's resize event until it is shown, so this
  // may run once more then). Raises OnResize.
  virtual void Resized();

 private:
  void ApplyGeometry(const QRect& r);
  // Qt's own hit-test skips a widget marked transparent for the mouse
  // together with everything inside it, so only an object with hit-testing
  // off and nothing inside that takes the mouse is marked; the others pass
  // their mouse events on themselves (PassMouseOn). Runs again up the
  // ancestors when the mark changes, since it decides theirs.
  void UpdateMouseTransparency();
  // Delivers a mouse event that reached this object, with hit-testing off,
  // to what lies beneath the pointer.
  void PassMouseOn(QMouseEvent* event);
  void PassWheelOn(QWheelEvent* event);

  double opacity_ = 1.0;
  double rotation_ = 0.0;
  bool mirrored_ = false;
  bool hit_test_ = true;
  bool mouse_over_ = false;
  // Where a press passed on went: its moves and release follow it there.
  QPointer<QWidget> pressed_beneath_;
};

class TImage2D : public TScene2D {
  Q_OBJECT

 public:
  enum class TWrapMode { Original, Stretch, Fit };

  explicit TImage2D(QWidget* parent = nullptr);

  const QImage& Bitmap() const { return bitmap_; }
  // A bitmap from anywhere; the image then shows no skin.
  void SetBitmap(const QImage& bitmap);
  // A skin's bitmap (skin_images.h's UpdateImage), remembered by name for
  // tools that describe a window.
  void SetSkin(const QString& name, const QImage& bitmap);
  // The name of the skin shown; empty when the bitmap came from elsewhere.
  const QString& SkinName() const { return skin_name_; }

  // Original (the default) draws the bitmap at its own size from the top
  // left; Stretch fills the object; Fit scales it into the object keeping
  // its proportions, centred.
  TWrapMode WrapMode() const { return wrap_mode_; }
  void SetWrapMode(TWrapMode mode);

  // Smooth scaling; on at creation.
  bool Interpolation() const { return interpolation_; }
  void SetInterpolation(bool value);

  // How many bitmaps' scaled renderings the image keeps; 1 (the default)
  // drops them at each new bitmap. An animation that shows its frames again
  // keeps one per frame, so a frame is scaled once, not at each showing;
  // such a frame's first paint at full opacity is kept at once. A change of
  // the count drops the renderings.
  void KeepScaledBitmaps(int count);

  // How many scaled renderings the image keeps (one per bitmap, size and
  // opacity painted at lately, newest first); for tests.
  int ScaledCacheCount() const;
  // How many renderings the image has made; for tests.
  int ScaledRenderings() const { return renderings_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The bitmap scaled into a device size at one opacity, so that a repaint
  // at a size and opacity seen lately is a plain copy instead of a
  // resample. The opacity is baked in because blending a copy at a lower
  // opacity rounds differently from blending the resampled bitmap.
  struct Scaled {
    qint64 bitmap_key = 0;
    QSize device_size;
    double opacity = 1.0;
    QImage image;  // null until the look is known to stay (see ScaledFor)
  };
  // Draws the bitmap by its wrap mode into `area` (no rotation).
  void DrawWrapped(QPainter& p, const QSizeF& area) const;
  // Whether DrawWrapped into `area` at device pixel ratio `ratio` puts each
  // bitmap pixel on one device pixel.
  bool DrawsPixelForPixel(const QSizeF& area, qreal ratio) const;
  // The scaled rendering for `area` at `opacity`. A look is kept once it is
  // painted a second time, so a fade or a resize, which paints a new look
  // each frame, keeps none of them; the image's first paint at full opacity
  // is kept at once (`first_paint`), since nothing changes it yet, and so
  // is each kept bitmap's (KeepScaledBitmaps). Null on
  // a look's first paint otherwise, and for images too large to keep or
  // longer than a screen on either side.
  const QImage* ScaledFor(const QSizeF& area, qreal ratio, double opacity, bool first_paint);
  // The rendering ScaledFor keeps, `device` pixels large; for a one-pixel
  // column stretched to another height, only its first column, which the
  // paint repeats across.
  QImage Rendering(const QSizeF& area, qreal ratio, double opacity, const QSize& device) const;
  void DropScaled() { scaled_.clear(); }

  QImage bitmap_;
  QString skin_name_;
  TWrapMode wrap_mode_ = TWrapMode::Original;
  bool interpolation_ = true;
  // Set by the first paint that draws the bitmap; a new bitmap (a sprite's
  // next frame) leaves it set.
  bool painted_ = false;
  int bitmaps_kept_ = 1;
  int renderings_ = 0;
  std::vector<Scaled> scaled_;
};

class TRectangle2D : public TScene2D {
  Q_OBJECT

 public:
  explicit TRectangle2D(QWidget* parent = nullptr);

  void SetFill(const QColor& color);
  void SetStroke(const QColor& color, double thickness);
  void SetCornerRadius(double radius);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_ = Qt::white;
  QColor stroke_ = Qt::black;
  double stroke_thickness_ = 1.0;
  double radius_ = 0.0;
};

class TFrame2D : public TScene2D {
  Q_OBJECT

 public:
  explicit TFrame2D(QWidget* parent = nullptr) : TScene2D(parent) {}
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_SCENE_H_
