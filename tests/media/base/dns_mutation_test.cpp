// Seeded mutations of DNS answers for the section reader: whatever the bytes, every record's
// data lies inside the message, names stay within 255 bytes, and reading always ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/base/dns_records.h"
#include "tests/media/base/dns_fixtures.h"
#include "tests/support/mutation.h"

namespace taliq::media::test {
namespace {

std::vector<std::string> Answers() {
  std::string chain = DnsHeader(9, 0x8180, 1, 2, 0, 0) + Label("end") + std::string(1, '\0') +
                      Be16(33) + Be16(1);
  chain += DnsRecord("\xC0\x0C", 33, 1, Be16(1) + Be16(2) + Be16(3) + "\xC0\x0C");
  chain += DnsRecord(Label("x") + "\xC0\x0C", 16, 1, Label(std::string(200, 't')));
  return {TypedAnswer(), chain};
}

void CheckRecords(const std::vector<unaDNSRR>& records, size_t size) {
  for (const unaDNSRR& r : records) {
    EXPECT_LE(r.rname().size(), kDnsMaxNameText);
    EXPECT_GE(r.rdlen(), 0);
    EXPECT_LE(static_cast<size_t>(r.rdata()) + static_cast<size_t>(r.rdlen()), size);
    if (const auto* srv = r.rdataAs<unaDNSRR_SRV>()) {
      EXPECT_LE(srv->target().size(), 255u);
    }
    if (const auto* soa = r.rdataAs<unaDNSRR_SOA>()) {
      EXPECT_LE(soa->rname().size(), 255u);
    }
  }
}

TEST(DnsAnswerMutation, ReadingStaysInsideTheMessage) {
  taliq::test::RunMutations(Answers(), [](const std::string& input) {
    // An exactly sized block, so a read past the end is a sanitizer report.
    std::vector<char> bytes(input.begin(), input.end());
    unaDNSSections sections;
    dnsParseSections(std::string_view(bytes.data(), bytes.size()), sections);
    for (const auto* list : {&sections.QD, &sections.AN, &sections.NS, &sections.AR})
      CheckRecords(*list, bytes.size());
  }, 20000);
}

}  // namespace
}  // namespace taliq::media::test
