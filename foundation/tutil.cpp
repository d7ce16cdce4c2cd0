/*
 * Supplies the request-writing members by pairing the caller's data with noise drawn afresh on
 * each call, so equal inputs need not give equal bytes.
 */
#include "foundation/tutil.h"

#include <chrono>
#include <thread>

namespace taliq {

void tutil::init_vars() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

std::string tutil::encap_new_stat_string(std::string_view stats) const {
  return EncapNewStatString(stats, DrawTransferRequestNoise().stats);
}

std::string tutil::out_http_get_req_str(const TransferRequestFields& fields) const {
  return OutHttpGetReqStr(fields, DrawTransferRequestNoise());
}

}  // namespace taliq
