// unaComponent: the small component base under the media pipes: an owner that frees what it
// owns, a name, loading and designing states, and notification when a component goes.
//
// When a component goes (BeforeDestruction, run by unaFree), the owner and every component
// that asked with FreeNotification get Notification(component, opRemove); an owner passes a
// notification on to every component it owns. Then the components it owns are freed.
//
// Ownership: an owner owns the components made with it as owner. Threads: create, link and
// free components from one thread at a time; the registrations themselves are guarded.
#ifndef TALIQ_MEDIA_BASE_COMPONENT_H_
#define TALIQ_MEDIA_BASE_COMPONENT_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/base/object.h"

namespace taliq::media {

enum unaComponentOperation { opInsert, opRemove };

class unaComponent : public unaRootObject {
 public:
  explicit unaComponent(unaComponent* owner = nullptr);
  ~unaComponent() override;
  // Tells the owner and the registered components that this one goes, then frees the
  // components it owns.
  void BeforeDestruction() override;

  unaComponent* owner() const { return f_owner; }
  std::string name() const;
  void setName(std::string value);
  bool loading() const { return (f_state.load() & kLoading) != 0; }
  bool designing() const { return (f_state.load() & kDesigning) != 0; }
  bool removing() const { return (f_state.load() & kRemoving) != 0; }
  // Loading ends with Loaded.
  void beginLoading();
  void endLoading();
  void setDesigning(bool value);

  // Registers both ways: each is told when the other goes.
  void FreeNotification(unaComponent* component);
  void RemoveFreeNotification(unaComponent* component);
  int32_t componentCount() const;
  unaComponent* component(int32_t index) const;

 protected:
  virtual void Loaded() {}
  // Forgets a component that goes and passes the notification to the owned components.
  virtual void Notification(unaComponent* component, unaComponentOperation operation);

 private:
  static constexpr uint32_t kLoading = 1;
  static constexpr uint32_t kDesigning = 2;
  static constexpr uint32_t kRemoving = 4;

  void notifyRemoval();
  void insertOwned(unaComponent* component);
  void removeOwned(unaComponent* component);

  unaComponent* const f_owner;
  std::string f_name;
  std::atomic<uint32_t> f_state{0};
  mutable std::mutex f_mutex;
  // Guarded by f_mutex.
  std::vector<unaComponent*> f_owned;
  std::vector<unaComponent*> f_freeNotifies;
  bool f_removed = false;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_COMPONENT_H_
