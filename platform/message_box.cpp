#include "platform/message_box.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace taliq::platform {
namespace {

std::mutex& HookLock() {
  static std::mutex lock;
  return lock;
}

// Shared so that a hook replaced while it runs on another thread stays alive
// until that call ends.
std::shared_ptr<MessageBoxHook>& Hook() {
  static std::shared_ptr<MessageBoxHook> hook;
  return hook;
}

}  // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
  auto next = hook ? std::make_shared<MessageBoxHook>(std::move(hook)) : nullptr;
  std::lock_guard lock(HookLock());
  std::shared_ptr<MessageBoxHook> previous = std::exchange(Hook(), std::move(next));
  return previous ? *previous : MessageBoxHook();
}

void ShowMessageBox(const std::string& text) {
  std::shared_ptr<MessageBoxHook> hook;
  {
    std::lock_guard lock(HookLock());
    hook = Hook();
  }
  if (!hook) {
    std::fprintf(stderr, "taliq: %s\n", text.c_str());
    return;
  }
  try {
    (*hook)(text);
  } catch (...) {
    std::fprintf(stderr, "taliq: %s\n", text.c_str());
  }
}

}  // namespace taliq::platform
