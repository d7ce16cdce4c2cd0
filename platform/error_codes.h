// Result codes of the runtime's socket and system calls.
//
// The whole runtime maps errno through one function: 11 (the call would
// block) and 115 (a connection is in progress) keep their values, every
// other error becomes 10000 plus its errno. Callers compare against the
// named constants below, never against raw errno values.
//
// Thread safety: pure functions and constants; callable from any thread.
#ifndef TALIQ_PLATFORM_ERROR_CODES_H_
#define TALIQ_PLATFORM_ERROR_CODES_H_

#include <cstdint>

namespace taliq::platform {

inline constexpr int32_t kErrorNone = 0;
inline constexpr int32_t kErrorWouldBlock = 11;     // EAGAIN / EWOULDBLOCK
inline constexpr int32_t kErrorNotConnected = 107;  // peer closed the connection
inline constexpr int32_t kErrorInProgress = 115;    // EINPROGRESS
inline constexpr int32_t kErrorBase = 10000;
inline constexpr int32_t kErrorSocksFailed = 10057;
inline constexpr int32_t kErrorTimedOut = kErrorBase + 110;           // ETIMEDOUT
inline constexpr int32_t kErrorConnectionRefused = kErrorBase + 111;  // ECONNREFUSED
inline constexpr int32_t kErrorConnectionReset = kErrorBase + 104;    // ECONNRESET
inline constexpr int32_t kErrorNotSupported = kErrorBase + 38;        // ENOSYS
inline constexpr int32_t kErrorNameTooLong = kErrorBase + 36;         // ENAMETOOLONG
inline constexpr int32_t kErrorMessageTooLong = kErrorBase + 90;      // EMSGSIZE

// Codes that the socket layer sets itself rather than taking from errno.
inline constexpr int32_t kErrorSocksListenFailed = 3;  // listen through a proxy failed
inline constexpr int32_t kErrorPeerClosed = 104;       // a blocking read found the peer gone
inline constexpr int32_t kErrorLineTooLong = 105;      // a line outgrew the maximum length
inline constexpr int32_t kErrorReadTimeout = 110;      // a blocking read or peek timed out

// Maps an errno value to the runtime's result code. 0 stays 0.
int32_t ErrorFromErrno(int err);

// ErrorFromErrno(errno) for the calling thread's current errno.
int32_t LastError();

}  // namespace taliq::platform

#endif  // TALIQ_PLATFORM_ERROR_CODES_H_
