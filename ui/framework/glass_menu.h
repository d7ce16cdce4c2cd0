// `TZEMGlassMenu`: a glass panel that slides into its owner from the top,
// the left or the right and shows one caller's layout at a time. A layout
// pushed while another is shown makes the panel slide out, drop the old
// one and slide back in with the new one.
//
// Panels are grouped in three process-wide registries (0, 1, 2), normally
// one top and one left and one right panel each; the panels of a registry
// size themselves against each other whenever the owner is resized (an
// event filter on the owner, so the owner's own resize handling still runs)
// and on every frame of a slide. A rule that needs a panel its registry
// lacks is skipped.
//
// Ownership: a QWidget child of its owner. Layouts stay the caller's: the
// panel takes them as children while they are stacked and gives each back
// to its former parent, hidden, when it drops it or is destroyed. A panel
// is in its registry from construction to destruction. Threads: main
// thread only; the registries take no lock.
#ifndef TALIQ_UI_FRAMEWORK_GLASS_MENU_H_
#define TALIQ_UI_FRAMEWORK_GLASS_MENU_H_

#include <QPointer>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "ui/framework/control.h"
#include "ui/framework/dialog_styler.h"

namespace taliq::ui {

class TFloatAnimation;
class TImage2D;
class TZEMAdvancedButton;

enum class TGlassOrientationStyle : uint8_t { osTop, osLeft, osRight };
enum class TZEMGlassMenuTopAnimation : uint8_t { taSimple, taShiftDown, taShiftMiddle };

class TZEMGlassMenu;

// The panels of registry `index` (0 to 2), in order of construction.
// Throws std::out_of_range for another index.
const std::vector<TZEMGlassMenu*>& GlassMenuRegistry(uint8_t index);

class TZEMGlassMenu : public TTaliq2DControl {
  Q_OBJECT

 public:
  // Joins registry `registry_index` (std::out_of_range past 2); the panel
  // is 400 x 400, placed out of sight on `owner`'s `orientation` edge.
  TZEMGlassMenu(QWidget* owner, TGlassOrientationStyle orientation, uint8_t registry_index);
  ~TZEMGlassMenu() override;

  // Pushes a layout. Counted always; refused while the slide runs or when
  // the layout is stacked already.
  void SetNewLayout(QWidget* layout);
  // Slides in with the one stacked layout, or out when none or several
  // are stacked (dropping the first and sliding in with the next).
  void Show();
  // Slides out unless a slide runs or the panel is not showing.
  void Hide();
  // Interrupts any slide and slides out; clears the request count.
  void ForceHide();
  // Freezes a running slide where it is.
  void Stop();
  // Places the first layout anew: a top panel slides to its new height; a
  // side panel is placed at once.
  void Realign();

  int LayoutsCount() const { return static_cast<int>(layouts_.size()); }
  QWidget* CurrentLayout() const;
  bool Opening() const;
  bool Running() const;
  int32_t ChangedLayouts() const { return changed_layouts_; }

  // The slide's end values for the first layout.
  void ResetAnimations();
  // Sizes this panel and its registry's others against the owner and lays
  // out the frame.
  void Resized(QObject* sender);
  // Every frame of the slide.
  void MenuRealigned(QObject* sender);
  // Resized for every panel of this registry, in registry order.
  void ProcessGlobalResize(QObject* sender);
  void ApplyStyle(TZEMGlassStyle style);
  TZEMGlassStyle Style() const { return style_; }

  bool Showing() const { return showing_; }
  QWidget* Parent() const { return owner_; }
  TGlassOrientationStyle OrientationStyle() const { return orientation_; }
  uint8_t RegistryIndex() const { return registry_index_; }
  // Stored as the value less 23 and read back as stored.
  float HeaderHeight() const { return header_height_; }
  void SetHeaderHeight(float value) { header_height_ = value - 23; }
  // Stored as the value plus 42 and read back as stored.
  float FooterHeight() const { return footer_height_; }
  void SetFooterHeight(float value) { footer_height_ = value + 42; }
  bool ButtonsVisible() const { return buttons_visible_; }
  void SetButtonsVisible(bool value);
  TZEMGlassMenuTopAnimation TopAnimation() const { return top_animation_; }
  void SetTopAnimation(TZEMGlassMenuTopAnimation value) { top_animation_ = value; }

  TFloatAnimation* SlidingAnimation() const { return sliding_animation_; }
  TZEMAdvancedButton* LeftCloseButton() const { return left_close_; }
  TZEMAdvancedButton* RightCloseButton() const { return right_close_; }
  // The frame images by name: "TL", "T", "TR", "L", "R", "BL", "B", "BR",
  // "Background", "InnerGradient".
  TImage2D* FrameImage(const QString& name) const;

  std::function<void(QObject* sender)> OnChanging;
  std::function<void(QObject* sender)> OnHide;
  std::function<void(QObject* sender)> OnForceHide;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Stacked {
    QPointer<QWidget> layout;
    QPointer<QWidget> former_parent;
  };

  void OnAnimationFinished();
  void OnMenuButtonClick(QObject* sender);
  void SlideForwards();
  void SlideBackwards();
  void DropFirstLayout();
  void PlaceLayout(QWidget* layout);
  void ApplySlide(double value);
  // The last (or first) panel of this registry with `orientation`.
  TZEMGlassMenu* Find(TGlassOrientationStyle orientation, bool last) const;

  QPointer<QWidget> owner_;
  float header_height_ = 0;
  float footer_height_ = 0;
  bool showing_ = false;
  TGlassOrientationStyle orientation_;
  TZEMAdvancedButton* left_close_ = nullptr;
  TZEMAdvancedButton* right_close_ = nullptr;
  int32_t changed_layouts_ = 0;
  std::vector<Stacked> layouts_;
  TImage2D* tl_ = nullptr;
  TImage2D* t_ = nullptr;
  TImage2D* tr_ = nullptr;
  TImage2D* l_ = nullptr;
  TImage2D* r_ = nullptr;
  TImage2D* bl_ = nullptr;
  TImage2D* b_ = nullptr;
  TImage2D* br_ = nullptr;
  TImage2D* background_ = nullptr;
  TImage2D* inner_gradient_ = nullptr;
  TZEMGlassStyle style_ = TZEMGlassStyle::dsWhite;
  TFloatAnimation* sliding_animation_ = nullptr;
  TZEMGlassMenuTopAnimation top_animation_ = TZEMGlassMenuTopAnimation::taSimple;
  bool buttons_visible_ = true;
  uint8_t registry_index_ = 0;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_GLASS_MENU_H_
