// The message-box hook of the runtime below the user interface.
//
// Code that must show the user a message (a library that cannot be loaded, a
// device that refuses to open) calls ShowMessageBox. The user interface fills
// the hook at start-up with its own error box; tests install a recorder.
// Without a hook the text goes to the log (standard error) only, never to a
// modal box.
//
// Threads: any thread. The hook runs on the calling thread; a hook that shows a
// window moves the text to the main thread itself.
#ifndef TALIQ_PLATFORM_MESSAGE_BOX_H_
#define TALIQ_PLATFORM_MESSAGE_BOX_H_

#include <functional>
#include <string>

namespace taliq::platform {

using MessageBoxHook = std::function<void(const std::string& text)>;

// Installs `hook` (an empty one removes it) and returns the previous hook.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// Hands `text` to the installed hook, or writes it to standard error when
// there is none. An exception raised by the hook is not passed on.
void ShowMessageBox(const std::string& text);

}  // namespace taliq::platform

#endif  // TALIQ_PLATFORM_MESSAGE_BOX_H_
