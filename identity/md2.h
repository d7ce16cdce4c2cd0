// MD2 (RFC 1319), one of the digests of the account-identifier hash table. The hash library
// no longer carries it, so the runtime has its own.
//
// Thread safety: a pure function; callable from any thread.
#ifndef TALIQ_IDENTITY_MD2_H_
#define TALIQ_IDENTITY_MD2_H_

#include <string>
#include <string_view>

namespace taliq::identity {

// The 16-byte MD2 digest of `data`.
std::string Md2(std::string_view data);

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_MD2_H_
