// Raw deflate (no zlib or gzip wrapper) of a test's bytes, as a package stores an entry.
#ifndef TALIQ_TESTS_SETUP_ENGINE_RAW_DEFLATE_H_
#define TALIQ_TESTS_SETUP_ENGINE_RAW_DEFLATE_H_

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace taliq::test {

inline std::string RawDeflate(const std::string& in) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SETUP_ENGINE_RAW_DEFLATE_H_
