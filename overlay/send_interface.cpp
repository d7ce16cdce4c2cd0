/*
 * Holds one mutex through every forwarded call, so Attach can swap the sender only between calls;
 * sender_ is never null, which spares the callers a null test.
 */
#include "overlay/send_interface.h"

namespace taliq::overlay {

void SendPort::Attach(SupernodeSender* sender) {
  std::lock_guard lock(mutex_);
  sender_ = sender != nullptr ? sender : &null_;
}

bool SendPort::attached() const {
  std::lock_guard lock(mutex_);
  return sender_ != &null_;
}

bool SendPort::sendback(tkorv_node* link, uint8_t command, std::string_view payload) {
  std::lock_guard lock(mutex_);
  return sender_->sendback(link, command, payload);
}

bool SendPort::linked() const {
  std::lock_guard lock(mutex_);
  return sender_->linked();
}

}  // namespace taliq::overlay
