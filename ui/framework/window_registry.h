// The one registry of the suite's process-wide windows and objects, and of the
// calls that lower libraries make into the higher ones that build them.
//
// Every window of the suite's applications exists once per process (the
// Actions window, the account window, the file window and file popup, the
// contacts window, the call window, the settings window) and so does the
// shared-content object; the message-box window has its own entry,
// InfoBoxForm (info_box_form.h). Each is reached here through a nullable
// entry: null means the program does not make it (the setup program makes
// none of them; a test makes one at a time), and every caller tolerates null.
//
// The window classes live in the libraries above this one (app/fileops,
// app/windows). An entry therefore holds the window as the framework sees it,
// a TTaliq2DForm; a library that knows the class reads it typed with
// `As<TFilesForm>()`. Where a lower library must call up (a widget starts a
// file operation, a bubble starts a call), the registry holds a std::function
// declared here and filled at start-up by the library that makes the object;
// an empty function means the object is absent, and the caller does nothing.
//
// Adding an entry: a window or object gets a WindowSlot (or ObjectSlot)
// member below; a call up gets a std::function member with a contract
// comment, filled by whoever makes the object and emptied when it is freed.
//
// Ownership: the registry never owns a window or object. The program that
// creates a window stores it with Set and frees it after the shared content's
// Done; a slot turns null by itself when its window is destroyed.
// Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_WINDOW_REGISTRY_H_
#define TALIQ_UI_FRAMEWORK_WINDOW_REGISTRY_H_

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/file_operation_item.h"
#include "ui/framework/form.h"

namespace taliq {
class TZEMNetworkSession;
}

namespace taliq::ui {

// A nullable, non-owning entry for one process-wide window.
class WindowSlot {
 public:
  TTaliq2DForm* get() const { return form_.data(); }
  explicit operator bool() const { return !form_.isNull(); }
  // The window as its own class; null when the entry is empty or holds a
  // window of another class.
  template <class T>
  T* As() const {
    return qobject_cast<T*>(form_.data());
  }
  void Set(TTaliq2DForm* form) { form_ = form; }
  void Clear() { form_.clear(); }

 private:
  QPointer<TTaliq2DForm> form_;
};

// A nullable, non-owning entry for one process-wide object that is not a
// window.
class ObjectSlot {
 public:
  QObject* get() const { return object_.data(); }
  explicit operator bool() const { return !object_.isNull(); }
  template <class T>
  T* As() const {
    return qobject_cast<T*>(object_.data());
  }
  void Set(QObject* object) { object_ = object; }
  void Clear() { object_.clear(); }

 private:
  QPointer<QObject> object_;
};

struct TWindowRegistry {
  // The "Actions" window (TFilesProcessor): every file operation runs in it.
  WindowSlot FilesProcessor;
  // The account window (TUIDForm).
  WindowSlot UIDForm;
  // The file browser window (TFilesForm) and the file popup window
  // (TPopupForm).
  WindowSlot FilesForm;
  WindowSlot PopupForm;
  // The contacts window (TConnectForm).
  WindowSlot ConnectForm;
  // The call window (TCallForm).
  WindowSlot CallForm;
  // The settings window (TZEMSettingsForm).
  WindowSlot ZEMSettingsForm;
  // The shared-content object (TZEMSharedContent).
  ObjectSlot SharedContent;

  // Calls up, filled by the library that makes the object.

  // Starts a file operation of `type` on `files` towards `destination` (a
  // folder, or a contact's PIN for a share) in the Actions window;
  // `known_fs` is the size the caller already knows (0: none). Filled by the
  // Actions window.
  std::function<void(TZEMProcessType type, std::vector<TAdapterFileInfo> files,
                     std::string destination, int64_t known_fs)>
      StartProcess;
  // Starts a paused receive request of `files` offered by the contact `pin`
  // in `session`. Filled by the Actions window.
  std::function<void(TZEMProcessType type, std::vector<TAdapterFileInfo> files, std::string pin,
                     std::shared_ptr<TZEMNetworkSession> session, int64_t known_fs)>
      StartProcessSession;
  // Shows the call prompt of `session` in the call window; `kind` 0 calling,
  // 1 incoming voice call, 2 video calling, 3 incoming video call. Filled by
  // the call window.
  std::function<void(std::shared_ptr<TZEMNetworkSession> session, uint8_t kind)> ShowCall;
  // Queues the overlay command `command` with its text payload for every
  // linked supernode (the supernode link's send-back without a node). Filled
  // by the overlay node when the program wires it; empty: nothing is sent.
  std::function<void(uint8_t command, const std::string& payload)> SendBack;
  // Asks the user for the folder that the accepted receive request of
  // `session_guid` lands in (the file popup's folder choice); `finished`
  // runs later with whether the user confirmed and the folder chosen. Filled
  // by the file popup window; empty: the request keeps waiting.
  std::function<void(const std::string& session_guid,
                     std::function<void(bool confirmed, std::string folder)> finished)>
      ChooseReceiveFolder;
  // Asks the user for the file to share with the contact `pin` (the file
  // popup over the contacts window); `finished` runs when the popup hides,
  // with whether a file was chosen (the shared content's ExecutedObject) and
  // the adapter the popup showed. Filled by the file popup window; empty:
  // nothing opens.
  std::function<void(const std::string& pin,
                     std::function<void(bool confirmed, tfs_taliq_adapter* adapter)> finished)>
      ChooseShareFile;

  // Empties every entry and call (tests, and the program after Done).
  void Clear();
};

// The process's registry.
TWindowRegistry& Windows();

// The application's main window: the contacts window in the contacts
// application (current application id 2), the file window otherwise; null
// when that window is not made. Message boxes and dialogs without a parent
// of their own stand over it.
TTaliq2DForm* ApplicationMainForm();

// Moves `form` to the centre of `parent`: left = parent left + parent width
// div 2 - own width div 2, top likewise (halves rounded toward zero), then
// as little as needed to keep it on the screen's available area
// (screen_area.h). Nothing when either is null.
void CentreOn(QWidget* form, const QWidget* parent);

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_WINDOW_REGISTRY_H_
