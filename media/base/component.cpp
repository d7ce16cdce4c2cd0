/*
 * Keeps a tree of components in which an owner frees its children, and a symmetric set of links
 * through which linked components hear of a removal. Construction enters a component in its
 * owner's list; removal runs through notifyRemoval, which tells linked components, frees children,
 * then leaves the owner. The lists, the name and the removal flag share f_mutex, which is released
 * before calls into other components, since those often call back.
 */
#include "media/base/component.h"

#include <algorithm>

namespace taliq::media {
namespace {

void Erase(std::vector<unaComponent*>& list, unaComponent* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

unaComponent::unaComponent(unaComponent* owner) : f_owner(owner) {
  if (f_owner != nullptr) f_owner->insertOwned(this);
}

// Covers a component destroyed without BeforeDestruction; after BeforeDestruction has run,
// f_removed turns this second call into a no-op.
unaComponent::~unaComponent() { notifyRemoval(); }

void unaComponent::BeforeDestruction() { notifyRemoval(); }

std::string unaComponent::name() const {
  std::lock_guard<std::mutex> lock(f_mutex);
  return f_name;
}

void unaComponent::setName(std::string value) {
  std::lock_guard<std::mutex> lock(f_mutex);
  f_name = std::move(value);
}

void unaComponent::beginLoading() { f_state.fetch_or(kLoading); }

void unaComponent::endLoading() {
  // Cleared before Loaded runs, so an override already sees loading() as false.
  f_state.fetch_and(~kLoading);
  Loaded();
}

void unaComponent::setDesigning(bool value) {
  if (value) {
    f_state.fetch_or(kDesigning);
  } else {
    f_state.fetch_and(~kDesigning);
  }
}

void unaComponent::insertOwned(unaComponent* component) {
  std::lock_guard<std::mutex> lock(f_mutex);
  f_owned.push_back(component);
}

void unaComponent::removeOwned(unaComponent* component) {
  std::lock_guard<std::mutex> lock(f_mutex);
  Erase(f_owned, component);
}

int32_t unaComponent::componentCount() const {
  std::lock_guard<std::mutex> lock(f_mutex);
  return static_cast<int32_t>(f_owned.size());
}

unaComponent* unaComponent::component(int32_t index) const {
  std::lock_guard<std::mutex> lock(f_mutex);
  if (index < 0 || static_cast<size_t>(index) >= f_owned.size()) return nullptr;
  return f_owned[static_cast<size_t>(index)];
}

// The two sides call each other until one finds the link present: A adds B, B adds A, and the
// third call, back on A, finds B and returns. The lock has to be dropped before the call, because
// that third call takes the same non-recursive mutex again.
void unaComponent::FreeNotification(unaComponent* component) {
  if (component == nullptr || component == this) return;
  {
    std::lock_guard<std::mutex> lock(f_mutex);
    if (std::find(f_freeNotifies.begin(), f_freeNotifies.end(), component) !=
        f_freeNotifies.end()) {
      return;
    }
    f_freeNotifies.push_back(component);
  }
  component->FreeNotification(this);
}

void unaComponent::RemoveFreeNotification(unaComponent* component) {
  bool had;
  {
    std::lock_guard<std::mutex> lock(f_mutex);
    // The earlier presence ends the mutual calls: once the link is gone from both sides, had is
    // false and the chain stops.
    had =
        std::find(f_freeNotifies.begin(), f_freeNotifies.end(), component) != f_freeNotifies.end();
    Erase(f_freeNotifies, component);
  }
  if (had && component != nullptr) component->RemoveFreeNotification(this);
}

void unaComponent::Notification(unaComponent* component, unaComponentOperation operation) {
  std::vector<unaComponent*> owned;
  {
    std::lock_guard<std::mutex> lock(f_mutex);
    if (operation == opRemove) Erase(f_freeNotifies, component);
    // A copy is walked without the lock, so a child's handler may add or remove owned components
    // meanwhile.
    owned = f_owned;
  }
  for (unaComponent* child : owned) {
    if (child != component) child->Notification(component, operation);
  }
}

void unaComponent::notifyRemoval() {
  std::vector<unaComponent*> told;
  {
    std::lock_guard<std::mutex> lock(f_mutex);
    if (f_removed) return;
    f_removed = true;
    // Taking the whole list leaves this side without links, so a RemoveFreeNotification made by a
    // handler finds nothing here and does not call back.
    told.swap(f_freeNotifies);
  }
  f_state.fetch_or(kRemoving);
  for (unaComponent* other : told) other->Notification(this, opRemove);
  // Owned components go first, each telling the others (and this one is past caring). They
  // are taken one at a time: freeing one may free others this one owns (a list freeing its
  // items), which leave the owned list as they go.
  while (true) {
    unaComponent* child;
    {
      std::lock_guard<std::mutex> lock(f_mutex);
      if (f_owned.empty()) break;
      child = f_owned.front();
      f_owned.erase(f_owned.begin());
    }
    unaFree(child);
  }
  // When the owner itself is freeing this component, it has already taken it off its list, and
  // removeOwned then changes nothing.
  if (f_owner != nullptr) {
    f_owner->removeOwned(this);
    f_owner->Notification(this, opRemove);
  }
}

}  // namespace taliq::media
