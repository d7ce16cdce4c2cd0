// The socket layer's exception.
//
// Socket objects raise ESocketLayerError only when their RaiseExcept flag is
// set; the process object raises it when the socket interface cannot be
// loaded. Everything else in the socket layer reports result codes.
//
// Thread safety: a plain value type.
#ifndef TALIQ_FOUNDATION_SOCKET_ERROR_H_
#define TALIQ_FOUNDATION_SOCKET_ERROR_H_

#include <cstdint>
#include <stdexcept>
#include <string>

namespace taliq::net {

class ESocketLayerError : public std::runtime_error {
 public:
  // `message` is the text of what(); `error_message` the bare description.
  ESocketLayerError(const std::string& message, int32_t error_code, std::string error_message)
      : std::runtime_error(message),
        error_code_(error_code),
        error_message_(std::move(error_message)) {}

  int32_t ErrorCode() const { return error_code_; }
  const std::string& ErrorMessage() const { return error_message_; }

 private:
  int32_t error_code_;
  std::string error_message_;
};

}  // namespace taliq::net

#endif  // TALIQ_FOUNDATION_SOCKET_ERROR_H_
