// The wiring tables of the shared content: which service event reaches which
// handler. Each table is written once and serves both directions, so what
// Init wires is exactly what DetachServices empties.
#include <utility>

#include "app/fileops/file_window_base.h"
#include "app/fileops/shared_content.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "overlay/node.h"
#include "overlay/session_dispatcher.h"
#include "setup/engine/update_engine.h"

namespace taliq::fileops {
namespace {

// Routes events from the node, identity store, updater, session dispatcher and two file systems to
// the shared content or its windows. The attach flag passes down to Bind, which either stores a
// handler in the event or clears it. Binding is plain assignment: attaching twice replaces the
// handler instead of doubling it, and detaching drops whatever handler is there. Handlers trace
// their name first and then forward the arguments. They hold a raw pointer to the content, so the
// events must be emptied before it is destroyed.
template <class Event, class Handler>
void Bind(Event& event, bool attach, Handler handler) {
  if (attach) {
    event = std::move(handler);
  } else {
    event = nullptr;
  }
}

}  // namespace

// Covers connection, login, lock and update events. Each service pointer is tested on its own, so
// a null one is skipped and the others are still wired. The handlers are built in both directions,
// but on detach Bind discards them.
void TZEMSharedContent::WireServices(bool attach) {
  if (overlay::tzelk* node = services_.node) {
    Bind(node->fOnConnect, attach, [this](void*) {
      Note("OnConnect");
      OnConnect();
    });
    Bind(node->fOnDisconnect, attach, [this](void*) {
      Note("OnDisconnect");
      OnDisconnect();
    });
  }
  if (tuid* store = services_.store) {
    Bind(store->OnLoginSuccess, attach, [this] {
      Note("OnLoginSuccess");
      OnLoginSuccess();
    });
    Bind(store->OnLock, attach, [this] {
      Note("OnLock");
      OnLock();
    });
    Bind(store->OnUnLock, attach, [this] {
      Note("OnUnLock");
      OnUnLock();
    });
    Bind(store->OnUnLockFailed, attach, [this] {
      Note("OnUnLockFailed");
      OnUnLockFailed();
    });
  }
  if (setup::TTaliqUpdate* updater = services_.updater) {
    // The updater passes itself as the argument. The handler drops it, so the content's method
    // takes no parameters and has to reach the updater through services_.
    Bind(updater->OnUpdatesAvailable, attach, [this](setup::TTaliqUpdate&) {
      Note("OnUpdatesAvailable");
      OnUpdatesAvailable();
    });
    Bind(updater->OnUpdatesUnavailable, attach, [this](setup::TTaliqUpdate&) {
      Note("OnUpdatesUnavailable");
      OnUpdatesUnavailable();
    });
  }
}

void TZEMSharedContent::SetupUID() {
  // Identity events are wired at most once, and not before the content is initialized. A call that
  // comes too early returns without setting the flag, so a later call can still do the wiring. The
  // service pointers must be in place by then, because the flag is set even if WireIdentity finds
  // them null.
  if (!initialized_ || uid_wired_) return;
  WireIdentity(true);
  uid_wired_ = true;
}

// Store and dispatcher are checked separately in each block, so either one may be absent without
// stopping the other. Both directions must see the same service pointers: if one is swapped
// between attach and detach, the old object keeps its handlers.
void TZEMSharedContent::WireIdentity(bool attach) {
  if (tuid* store = services_.store) {
    // The names differ on the three sides here: the event is OnFileShareRequest, the trace says
    // OnShareRequest, and the method called is OnShareRequestWithPIN. Search for all three when
    // following a share request.
    Bind(store->OnFileShareRequest, attach, [this](const std::string& pin) {
      Note("OnShareRequest");
      OnShareRequestWithPIN(pin);
    });
    Bind(store->OnFileTransferGUID, attach, [this](const std::string& pin, const std::string& d) {
      Note("OnFileTransferGUID");
      OnFileTransferGUID(pin, d);
    });
    // The two 64-bit values are handed on in the order received; swapping them would still
    // compile, since both have the same type.
    Bind(store->OnFileTransferProgress, attach,
         [this](const std::string& id, int64_t p1, int64_t p2) {
           Note("OnFileTransferProgress");
           OnFileTransferProgress(id, p1, p2);
         });
    Bind(store->OnIncomingFileTransfer, attach,
         [this](const std::string& name, const std::string& pin, int64_t size) {
           Note("OnIncomingFileTransfer");
           OnIncomingFileTransfer(name, pin, size);
         });
    Bind(store->OnFileTransferCanceled, attach, [this](const std::string& guid) {
      Note("OnFileTransferCanceled");
      OnFileTransferCanceled(guid);
    });
    Bind(store->OnContactHand, attach, [this](const std::string& pin) {
      Note("OnContactHand");
      OnContactHand(pin);
    });
    Bind(store->OnPinNotFound, attach, [this](const std::string& pin) {
      Note("OnPinNotFound");
      OnPinNotFound(pin);
    });
    Bind(store->OnPinAvailable, attach, [this](const std::string& pin, const std::string& alias) {
      Note("OnPinAvailable");
      OnPinAvailable(pin, alias);
    });
  }
  // The store's contact-request and departure events are raised by the
  // dispatcher that reads the contact texts for it.
  if (overlay::SessionDispatcher* sessions = services_.sessions) {
    Bind(sessions->OnNewContactRequest, attach,
         [this](const std::string& pin, const std::string& alias) {
           Note("OnNewContactRequest");
           OnNewContactRequest(pin, alias);
         });
  }
  if (tuid* store = services_.store) {
    // The store is tested again because the dispatcher's block sits between the two groups of
    // store events. The order of the assignments has no effect, as each one touches a different
    // event.
    Bind(store->OnUnimplemented, attach, [this](const std::string& pin) {
      Note("OnUnimplemented");
      OnUnimplemented(pin);
    });
  }
  if (overlay::SessionDispatcher* sessions = services_.sessions) {
    Bind(sessions->OnContactDisconnect, attach, [this](const std::string& pin) {
      Note("OnContactDisconnect");
      OnContactDisconnect(pin);
    });
  }
  if (tuid* store = services_.store) {
    Bind(store->OnAvatarChanged, attach, [this](const std::string& pin, const std::string& d) {
      Note("OnAvatarChanged");
      OnAvatarChanged(pin, d);
    });
    Bind(store->OnContactsChanged, attach, [this] {
      Note("OnContactsChanged");
      OnContactsChanged();
    });
    Bind(store->OnContactSynchronization, attach, [this](const std::string& pin) {
      Note("OnContactSynchronization");
      OnContactSynchronization(pin);
    });
    Bind(store->OnContactNameChanged, attach, [this](const std::string& pin, const std::string& d) {
      Note("OnContactNameChanged");
      OnContactNameChanged(pin, d);
    });
    // This is the store's text event, which identifies the contact by a pin string. The dispatcher
    // has an event of the same name that passes a session and goes to OnContactTextChanged1 in
    // WireSessions.
    Bind(store->OnContactTextChanged, attach, [this](const std::string& pin, const std::string& d) {
      Note("OnContactTextChanged");
      OnContactTextChanged(pin, d);
    });
    Bind(store->OnErrorInitiateCall, attach, [this](const std::string& pin) {
      Note("OnErrorInitiateCall");
      OnErrorInitiateCall(pin);
    });
    Bind(store->OnUnknownCommand, attach, [this](const std::string& pin) {
      Note("OnUnknownCommand");
      OnUnknownCommand(pin);
    });
    Bind(store->OnInputAvailable, attach, [this] {
      Note("OnInputAvailable");
      OnInputAvailable();
    });
    Bind(store->OnProfileModified, attach, [this](const std::string& table) {
      Note("OnProfileModified");
      OnProfileModified(table);
    });
  }
}

// Wires the dispatcher's call, desktop, message and file-sharing events. Without a dispatcher
// there is nothing to attach or detach, so it returns at once.
void TZEMSharedContent::WireSessions(bool attach) {
  overlay::SessionDispatcher* d = services_.sessions;
  if (d == nullptr) return;
  using S = const TZEMNetworkSession&;
  using T = const std::string&;
  // Handlers that take SessionPtr& receive the raiser's own pointer variable, so the method they
  // call can reset or replace it. Those that take S see a const session and cannot do that. Keep
  // the form when adding an event, as it decides what the handler may change.
  Bind(d->OnNewAVCall, attach, [this](SessionPtr& s) {
    Note("OnNewAVCall");
    OnNewAVCall(s);
  });
  Bind(d->OnEndAVCall, attach, [this](SessionPtr& s) {
    Note("OnEndAVCall");
    OnEndAVCall(s);
  });
  Bind(d->OnCallPauseToggle, attach, [this](S s, T v) {
    Note("OnCallPauseToggle");
    OnCallPauseToggle(s, v);
  });
  Bind(d->OnCallMicToggle, attach, [this](S s, T v) {
    Note("OnCallMicToggle");
    OnCallMicToggle(s, v);
  });
  Bind(d->OnCallVideoToggle, attach, [this](S s, T v) {
    Note("OnCallVideoToggle");
    OnCallVideoToggle(s, v);
  });
  Bind(d->OnContactMessage, attach, [this](S s, T message, T id, uint32_t time) {
    Note("OnContactMessage");
    OnContactMessage(s, message, id, time);
  });
  Bind(d->OnShareFile, attach, [this](SessionPtr& s) {
    Note("OnShareFile");
    OnShareFile(s);
  });
  Bind(d->OnFileTransferStart, attach, [this](SessionPtr& s) {
    Note("OnFileTransferStart");
    OnFileTransferStart(s);
  });
  // A call's tunnel and start turn the local devices to the call's states.
  Bind(d->hooks().turn_devices_by_session, attach, [this](S s) {
    // This binding sits on the dispatcher's hooks object and not among its own events, but it
    // follows the same attach flag, so detaching clears it too.
    Note("TurnDevicesBySession");
    TurnDevicesBySession(s);
  });
  Bind(d->OnIncomingCall, attach, [this](S s) {
    Note("OnIncomingCall");
    OnIncomingCall(s);
  });
  Bind(d->OnDesktopInit, attach, [this](S s) {
    Note("OnDesktopInit");
    OnDesktopInit(s);
  });
  Bind(d->OnDesktopData, attach, [this](S s, T v) {
    Note("OnDesktopData");
    OnDesktopData(s, v);
  });
  Bind(d->OnDesktopDone, attach, [this](S s) {
    Note("OnDesktopDone");
    OnDesktopDone(s);
  });
  Bind(d->OnContactStatusChanged, attach, [this](S s, T v) {
    Note("OnContactStatusChanged");
    OnContactStatusChanged(s, v);
  });
  Bind(d->OnContactAvatarKeyChanged, attach, [this](S s, T v) {
    Note("OnContactAvatarKeyChanged");
    OnContactAvatarKeyChanged(s, v);
  });
  Bind(d->OnContactAvatarData, attach, [this](S s, T v) {
    Note("OnContactAvatarData");
    OnContactAvatarData(s, v);
  });
  Bind(d->OnContactShareRequest, attach, [this](S s, T v, int64_t known) {
    Note("OnContactShareRequest");
    OnContactShareRequest(s, v, known);
  });
  Bind(d->OnContactShareRead, attach, [this](S s, uint32_t offset, uint32_t length) {
    Note("OnContactShareRead");
    OnContactShareRead(s, offset, length);
  });
  // Offset, length and total are 32-bit here, while the known value in OnContactShareRequest is
  // 64-bit. Three neighbouring arguments share one type, so the compiler would not notice a
  // changed order.
  Bind(d->OnContactShareWrite, attach,
       [this](S s, uint32_t offset, uint32_t length, uint32_t total, T v) {
         Note("OnContactShareWrite");
         OnContactShareWrite(s, offset, length, total, v);
       });
  Bind(d->OnContactNicknameChanged, attach, [this](S s, T v) {
    Note("OnContactNicknameChanged");
    OnContactNicknameChanged(s, v);
  });
  // The trace name and the method carry a trailing 1 to keep them apart from the pin-based
  // OnContactTextChanged that WireIdentity binds.
  Bind(d->OnContactTextChanged, attach, [this](S s, T v) {
    Note("OnContactTextChanged1");
    OnContactTextChanged1(s, v);
  });
  Bind(d->OnContactSharePause, attach, [this](S s, T v) {
    Note("OnContactSharePause");
    OnContactSharePause(s, v);
  });
  Bind(d->OnContactShareDone, attach, [this](S s, T v) {
    Note("OnContactShareDone");
    OnContactShareDone(s, v);
  });
  Bind(d->OnContactShareCancel, attach, [this](S s, T v) {
    Note("OnContactShareCancel");
    OnContactShareCancel(s, v);
  });
  Bind(d->OnLocationOnline, attach, [this](S s, T v) {
    Note("OnLocationOnline");
    OnLocationOnline(s, v);
  });
  Bind(d->OnToggleFullScreen, attach, [this](SessionPtr& s) {
    Note("OnToggleFullScreen");
    OnToggleFullScreen(s);
  });
}

namespace {

// Points one file system's events at the window that `window` finds at the
// time of each event (the registry's entry, which turns null when the
// window goes); `prefix` names the window for the trace.
void WireFileSystem(tfs& fs, bool attach, bool popup, TFileWindowBase* (*window)(),
                    const std::function<void(std::string_view)>& note) {
  // Captures the finder and the trace function by value, because the handlers below copy this
  // helper and outlive the call. It traces before it looks for the window, so an event is still
  // recorded when the window is gone and the handler then does nothing.
  const auto at = [window, note](std::string_view name) {
    if (note) note(name);
    return window();
  };
  const bool main_window = !popup;
  // The pattern for the table: the window is looked up when the event fires, used for that one
  // call, and skipped if null. Storing the window pointer here instead would leave it dangling
  // after the window closes.
  Bind(fs.OnServiceAliasChanged, attach,
       [at](tfs_taliq_adapter* adapter, const std::string& name) {
         if (auto* w = at("OnServiceAliasChanged")) w->OnServiceAliasChanged(adapter, name);
       });
  // The popup's drive list follows the file window's refresh.
  if (main_window) {
    // The condition depends on popup and not on attach, so detaching the popup's file system
    // leaves this event untouched, just as attaching does.
    Bind(fs.OnDrivesRefresh, attach, [at](void*) {
      if (auto* w = at("OnFileDrivesRefresh")) w->OnFileDrivesRefresh();
    });
  }
  // The window method and the trace name have File in them while the event does not; OnClear shows
  // up in the trace as OnFileClear.
  Bind(fs.OnClear, attach, [at](void*) {
    if (auto* w = at("OnFileClear")) w->OnFileClear();
  });
  Bind(fs.OnRefreshingFinished, attach, [at](void*) {
    if (auto* w = at("OnFileListingFinished")) w->OnFileListingFinished();
  });
  // The unnamed pointer argument is dropped, and the window gets the adapter, shell and image.
  // OnItemUpdated below does the same.
  Bind(fs.OnNewItemAvailable, attach,
       [at](tfs_taliq_adapter* adapter, void*, TMacShell* shell, const std::string& image) {
         if (auto* w = at("OnNewItemAvailable")) w->OnNewItemAvailable(adapter, shell, image);
       });
  Bind(fs.OnItemUpdated, attach,
       [at](tfs_taliq_adapter* adapter, void*, TMacShell* shell, const std::string& image) {
         if (auto* w = at("OnItemUpdated")) w->OnItemUpdated(adapter, shell, image);
       });
  Bind(fs.OnNewRemoteItemAvailable, attach, [at](const RemoteItemNotice& notice) {
    if (auto* w = at("OnNewRemoteItemAvailable")) w->OnNewRemoteItemAvailable(notice);
  });
  // The one handler in this table that returns an answer. With no window it answers false, and the
  // null test must come first because the method is called on that pointer.
  Bind(fs.OnItemAvailable, attach, [at](const std::string& name) {
    auto* w = at("OnItemAvailable");
    return w != nullptr && w->OnItemAvailable(name);
  });
  Bind(fs.OnItemRemoved, attach, [at](void*, TMacShell* shell) {
    if (auto* w = at("OnItemRemoved")) w->OnItemRemoved(shell);
  });
  Bind(fs.OnItemRenamed, attach,
       [at](tfs_taliq_adapter* adapter, TZEMResourceType element, const std::string& old_path,
            const std::string& new_path) {
         if (auto* w = at("OnItemRenamed")) w->OnItemRenamed(adapter, element, old_path, new_path);
       });
  Bind(fs.OnDownloadCompleted, attach, [at](const std::string& path) {
    if (auto* w = at("OnDownloadCompleted")) w->OnDownloadCompleted(path);
  });
  Bind(fs.OnItemRemovedByName, attach, [at](const std::string& name) {
    if (auto* w = at("OnItemRemovedByName")) w->OnItemRemovedByName(name);
  });
  Bind(fs.OnUpdateView, attach, [at](void*) {
    if (auto* w = at("OnUpdateView")) w->OnUpdateView();
  });
  Bind(fs.OnItemCrypted, attach, [at](const std::string& name, const std::string& crypted) {
    if (auto* w = at("OnItemCrypted")) w->OnItemCrypted(name, crypted);
  });
  Bind(fs.OnLargeIconAvailable, attach, [at](intptr_t tag, const std::string& picture) {
    if (auto* w = at("OnLargeIconAvailable")) w->OnLargeIconAvailable(tag, picture);
  });
}

}  // namespace

// Passes each file system its own window finder and trace prefix. A missing file system is
// skipped, so the popup's can be wired without the main one.
void TZEMSharedContent::WireFileSystems(bool attach) {
  // The window name is captured as a bare pointer, which stays valid because both callers pass
  // string literals.
  const auto trace = [this](const char* window) {
    return std::function<void(std::string_view)>([this, window](std::string_view name) {
      // Trace is tested at each event and not at wiring time, so it can be set or removed later
      // without rewiring. A clear event in the main window is reported as TFilesForm.OnFileClear.
      if (Trace) Trace(std::string(window) + "." + std::string(name));
    });
  };
  if (services_.files != nullptr) {
    WireFileSystem(*services_.files, attach, false, &FileWindow, trace("TFilesForm"));
  }
  // The true argument marks the popup, which makes WireFileSystem leave out the drive refresh.
  if (services_.popup_files != nullptr) {
    WireFileSystem(*services_.popup_files, attach, true, &PopupWindow, trace("TPopupForm"));
  }
}

}  // namespace taliq::fileops
