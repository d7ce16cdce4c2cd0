// Test helpers of the device-request suites: the own-device view of a fake
// device, and a relay that carries request and reply texts between several
// device ends in one process, delivering on the main thread (a PlainLoop)
// as the overlay does, with the origin verdict a test chooses.
#ifndef TALIQ_TESTS_FS_DEVICE_RELAY_H_
#define TALIQ_TESTS_FS_DEVICE_RELAY_H_

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fs/device_channel.h"
#include "fs/remote_answer.h"
#include "platform/plain_loop.h"

namespace taliq::test {

class FakeOwnDevice : public OwnDevice {
 public:
  FakeOwnDevice(std::string id, std::string guid, std::string pin)
      : id(std::move(id)), guid(std::move(guid)), pin(std::move(pin)) {}
  std::string SessionText() override {
    return guid + "|0|0|0|0|" + pin + "|0|0|0|0|" + pin;
  }
  std::string SessionGUID() override { return guid; }
  std::string PIN() override { return pin; }
  bool IsCurrentZELK(std::string_view uri) override {
    std::string lower(uri);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string prefix = "zelk://" + id;
    std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.starts_with(prefix);
  }
  std::string id;
  std::string guid;
  std::string pin;
};

// A clock that stands still until a test moves it forward.
class ManualClock {
 public:
  DeviceClock clock() {
    return [this] { return start_ + skew_.load(); };
  }
  void Advance(std::chrono::milliseconds by) { skew_.store(skew_.load() + by); }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::chrono::nanoseconds> skew_{std::chrono::nanoseconds(0)};
};

class DeviceRelay {
 public:
  struct Device : DeviceChannel {
    Device(DeviceRelay& relay, std::string id, std::string guid, std::string pin)
        : relay(relay), own(id, std::move(guid), std::move(pin)) {}
    bool Send(const std::string& to_pin, const std::string& text) override {
      return relay.Carry(*this, to_pin, text);
    }
    DeviceRelay& relay;
    FakeOwnDevice own;
    DeviceAnswerContext answer;
    std::vector<std::shared_ptr<tfs_taliq_adapter>> adapters;
  };

  explicit DeviceRelay(platform::PlainLoop& loop) : loop_(loop) {}

  Device& Add(std::string id, std::string guid, std::string pin) {
    devices_.push_back(std::make_unique<Device>(*this, std::move(id), std::move(guid),
                                                std::move(pin)));
    devices_.back()->answer.own = &devices_.back()->own;
    return *devices_.back();
  }

  // Keeps texts back until Release.
  void Hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void Release() {
    std::vector<Message> held;
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
      held.swap(held_);
    }
    for (Message& message : held) Post(std::move(message));
  }

  // The verdict the transport gives every text from now on.
  void SetVerified(bool verified) { verified_.store(verified); }

  // Every text sent so far, in order.
  std::vector<std::string> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // Sent texts that begin with `prefix`.
  std::vector<std::string> SentStartingWith(std::string_view prefix) const {
    std::vector<std::string> matching;
    for (const std::string& text : Sent()) {
      if (text.starts_with(prefix)) matching.push_back(text);
    }
    return matching;
  }
  size_t HeldCount() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  int RepliesTaken() const { return replies_taken_.load(); }
  int RepliesDropped() const { return replies_dropped_.load(); }

 private:
  struct Message {
    Device* from;
    std::string pin;
    std::string text;
  };

  bool Carry(Device& from, const std::string& pin, const std::string& text) {
    Message message{&from, pin, text};
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(text);
      if (holding_) {
        held_.push_back(std::move(message));
        return true;
      }
    }
    Post(std::move(message));
    return true;
  }

  // Every device signed in with the PIN gets the text, the sender too.
  void Post(Message message) {
    loop_.Post([this, message = std::move(message)] {
      const MessageOrigin origin{verified_.load(), message.from->own.id};
      for (const std::unique_ptr<Device>& device : devices_) {
        if (device->own.pin != message.pin) continue;
        if (message.text.starts_with("zelk|")) {
          HandleDeviceRequest(message.text, origin, device->answer, *device);
        } else if (HandleDeviceReply(message.text, origin, device->own, device->adapters)) {
          ++replies_taken_;
        } else {
          ++replies_dropped_;
        }
      }
    });
  }

  platform::PlainLoop& loop_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::atomic<bool> verified_{true};
  std::atomic<int> replies_taken_{0};
  std::atomic<int> replies_dropped_{0};
  mutable std::mutex mutex_;
  bool holding_ = false;
  std::vector<Message> held_;
  std::vector<std::string> sent_;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_FS_DEVICE_RELAY_H_
