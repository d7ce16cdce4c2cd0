// TAVProfileList and the profile classes by name.
#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "media/base/object.h"
#include "media/engine/converter_presets.h"

namespace taliq::media::engine {
namespace {

// Keeps an ordered list of profiles in step with each profile's back pointer list_, and makes
// profiles from class names. Adding, removing and the opRemove notification change both sides
// together, so a profile is in one list at most. The list frees whatever it still holds when it is
// destroyed. The class registry is separate: one map for the process behind a mutex, while the
// lists have no lock.
bool IsCustom(const TAVProfile* profile) {
  return dynamic_cast<const TAVCustomAudioProfile*>(profile) != nullptr;
}

template <class T>
TAVProfile* Make(unaComponent* owner) {
  return unaNew<T>(owner);
}

struct Registry {
  std::mutex mutex;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, ProfileFactory, std::less<>> classes = {
      {"TAVVcdProfile", Make<TAVVcdProfile>},
      {"TAVSVcdProfile", Make<TAVSVcdProfile>},
      {"TAVDvdProfile", Make<TAVDvdProfile>},
      {"TAVDvProfile", Make<TAVDvProfile>},
      {"TAVDv50Profile", Make<TAVDv50Profile>},
      {"TAVImageProfile", Make<TAVImageProfile>},
      {"TAVCustomAudioProfile", Make<TAVCustomAudioProfile>},
      {"TAVCustomVideoProfile", Make<TAVCustomVideoProfile>},
  };
};

Registry& Classes() {
  // Built on first use, so a registration made during static initialisation elsewhere finds the
  // map ready.
  static Registry registry;
  return registry;
}

}  // namespace

TAVProfileList::TAVProfileList(unaComponent* owner) : unaComponent(owner) {}

TAVProfileList::~TAVProfileList() { FreeProfiles(); }

void TAVProfileList::BeforeDestruction() {
  // The destructor calls this again and then finds the list empty.
  FreeProfiles();
  unaComponent::BeforeDestruction();
}

void TAVProfileList::FreeProfiles() {
  while (!profiles_.empty()) {
    TAVProfile* profile = profiles_.back();
    // Unlisting first shrinks the vector, which ends the loop, and clears list_, so the dying
    // profile does not call back into this list.
    RemoveProfile(profile);
    unaFree(profile);
  }
  categories_.Clear();
}

int32_t TAVProfileList::IndexOf(const TAVProfile* profile) const {
  const auto it = std::find(profiles_.begin(), profiles_.end(), profile);
  return it == profiles_.end() ? -1 : static_cast<int32_t>(it - profiles_.begin());
}

void TAVProfileList::AddProfile(TAVProfile* profile) {
  if (profile == nullptr || IndexOf(profile) >= 0) return;
  // Must come before list_ is set below, because LeaveList works on the list that list_ names.
  profile->LeaveList();
  profiles_.push_back(profile);
  profile->list_ = this;
  FreeNotification(profile);
}

void TAVProfileList::RemoveProfile(TAVProfile* profile) {
  const int32_t index = IndexOf(profile);
  if (index < 0) return;
  profiles_.erase(profiles_.begin() + index);
  RemoveFreeNotification(profile);
  profile->list_ = nullptr;
}

TAVProfile* TAVProfileList::GetProfile(int32_t index) const {
  if (index < 0 || index >= ProfileCount()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }
  return profiles_[static_cast<size_t>(index)];
}

void TAVProfileList::SetProfile(int32_t index, const TAVProfile& profile) {
  GetProfile(index)->Assign(profile);
}

void TAVProfileList::Clear() {
  // Runs backwards so that erasing entry i shifts no entry still to be visited: custom, DVD,
  // custom leaves just DVD.
  for (int32_t i = ProfileCount() - 1; i >= 0; --i) {
    TAVProfile* profile = profiles_[static_cast<size_t>(i)];
    if (!IsCustom(profile)) continue;
    RemoveProfile(profile);
    unaFree(profile);
  }
}

void TAVProfileList::Move(int32_t from, int32_t to) {
  // Both positions must be in range; SetIndex clamps them. `to` counts after the erase: moving 0
  // to 2 in A B C D gives B C A D.
  TAVProfile* profile = profiles_[static_cast<size_t>(from)];
  profiles_.erase(profiles_.begin() + from);
  profiles_.insert(profiles_.begin() + to, profile);
}

void TAVProfileList::GetChildren(const std::function<void(unaComponent*)>& proc,
                                 unaComponent* root) const {
  // Iterates over a copy, so proc may reorder the list without upsetting the loop.
  const std::vector<TAVProfile*> listed = profiles_;
  for (TAVProfile* profile : listed) {
    if (profile->owner() == root) proc(profile);
  }
}

void TAVProfileList::SetChildOrder(unaComponent* child, int32_t order) {
  auto* profile = dynamic_cast<TAVProfile*>(child);
  if (profile != nullptr && IndexOf(profile) >= 0) profile->SetIndex(order);
}

void TAVProfileList::Notification(unaComponent* component, unaComponentOperation operation) {
  if (operation == opRemove) {
    const auto it = std::find(profiles_.begin(), profiles_.end(), component);
    if (it != profiles_.end()) {
      (*it)->list_ = nullptr;
      profiles_.erase(it);
    }
  }
  unaComponent::Notification(component, operation);
}

void RegisterProfileClass(std::string_view class_name, ProfileFactory factory) {
  Registry& registry = Classes();
  std::lock_guard lock(registry.mutex);
  registry.classes.insert_or_assign(std::string(class_name), factory);
}

ProfileFactory FindProfileClass(std::string_view class_name) {
  Registry& registry = Classes();
  std::lock_guard lock(registry.mutex);
  const auto it = registry.classes.find(class_name);
  return it == registry.classes.end() ? nullptr : it->second;
}

TAVProfile* CreateProfile(std::string_view class_name, unaComponent* owner) {
  // The lock is released before the factory runs, so a factory may use the registry itself.
  const ProfileFactory factory = FindProfileClass(class_name);
  return factory == nullptr ? nullptr : factory(owner);
}

}  // namespace taliq::media::engine
