// The runtime's result codes (error_codes.h) in words, for messages that people read.
//
// Thread safety: pure function; callable from any thread.
#ifndef TALIQ_PLATFORM_ERROR_TEXT_H_
#define TALIQ_PLATFORM_ERROR_TEXT_H_

#include <cstdint>
#include <string>

namespace taliq::platform {

// The reason `code` stands for: the system's text with its errno after it ("Connection
// refused (errno 111)"), or the socket layer's own reason for the codes it sets itself.
std::string ErrorText(int32_t code);

}  // namespace taliq::platform

#endif  // TALIQ_PLATFORM_ERROR_TEXT_H_
