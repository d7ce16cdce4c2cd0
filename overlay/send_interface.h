// The one way every part of the process sends a command to the supernodes: sendback (link or
// none, command, payload). The link thread implements SupernodeSender; the process-wide
// SendPort forwards to it while it exists and drops the command before the link thread has
// attached and after it has detached, with a null sender standing in meanwhile.
//
// Threads: any thread may call SendPort::sendback. Attach and Detach are called by the node
// (the link thread's owner); Detach waits for sends in flight, so the link thread's sender is
// never called once Detach has returned. A sender must not call back into the port.
#ifndef TALIQ_OVERLAY_SEND_INTERFACE_H_
#define TALIQ_OVERLAY_SEND_INTERFACE_H_

#include <cstdint>
#include <mutex>
#include <string_view>

namespace taliq::overlay {

struct tkorv_node;

class SupernodeSender {
 public:
  virtual ~SupernodeSender() = default;
  // Queues `command` with its plain `payload` for `link`, or with `link` null for every
  // established link. Returns at once: whether any link took the frame. A command that cannot
  // be queued is dropped.
  virtual bool sendback(tkorv_node* link, uint8_t command, std::string_view payload) = 0;
  // Whether any link to a supernode is established now.
  virtual bool linked() const = 0;
};

// Drops every command.
class NullSender final : public SupernodeSender {
 public:
  bool sendback(tkorv_node*, uint8_t, std::string_view) override { return false; }
  bool linked() const override { return false; }
};

class SendPort final : public SupernodeSender {
 public:
  // Forwards to `sender` from now on (null: drop again). The sender outlives its attachment.
  void Attach(SupernodeSender* sender);
  // Drops from now on; returns once no send is running in the previous sender.
  void Detach() { Attach(nullptr); }
  bool attached() const;

  bool sendback(tkorv_node* link, uint8_t command, std::string_view payload) override;
  bool linked() const override;

 private:
  mutable std::mutex mutex_;
  NullSender null_;
  SupernodeSender* sender_ = &null_;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_SEND_INTERFACE_H_
