// The one process-wide table of handles that name the application's objects
// to the media libraries: in-memory streams ("stream:" names), bitmaps
// ("bmpcap"), capture regions ("gdi") and packet sources ("air").
//
// A handle is a signed 32-bit number, so it fits a name as decimal text; no
// address is ever printed into a name. Owners register an object for as long
// as the libraries may use it and unregister it before it goes; a name whose
// handle is unknown, or names an object of another kind, fails to open.
//
// Threads: any thread. The registry does not own the objects; an owner must
// not free an object while an input that resolved it is open.
#ifndef TALIQ_MEDIA_ENGINE_HANDLE_REGISTRY_H_
#define TALIQ_MEDIA_ENGINE_HANDLE_REGISTRY_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace taliq::media::engine {

enum class HandleKind { kStream, kBitmap, kCaptureRegion, kAirSource };

class HandleRegistry {
 public:
  // Issues a new positive handle for `object`.
  static int32_t Register(HandleKind kind, void* object);
  // Forgets `handle`; an unknown handle is ignored.
  static void Unregister(int32_t handle);
  // The object `handle` names, or null when it names none of `kind`.
  static void* Find(HandleKind kind, int32_t handle);

  template <typename T>
  static T* Find(HandleKind kind, int32_t handle) {
    return static_cast<T*>(Find(kind, handle));
  }
};

// Registers an object for the life of this holder.
class RegisteredHandle {
 public:
  RegisteredHandle(HandleKind kind, void* object)
      : handle_(HandleRegistry::Register(kind, object)) {}
  ~RegisteredHandle() { HandleRegistry::Unregister(handle_); }
  RegisteredHandle(const RegisteredHandle&) = delete;
  RegisteredHandle& operator=(const RegisteredHandle&) = delete;
  int32_t handle() const { return handle_; }

 private:
  int32_t handle_;
};

// The signed decimal number `text` holds in full (an optional "-", then
// digits, within 32 bits); nothing otherwise.
std::optional<int32_t> ParseHandle(std::string_view text);

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_HANDLE_REGISTRY_H_
