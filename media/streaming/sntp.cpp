/*
 * Measures how far the local clock is from an SNTP server and converts between milliseconds and
 * NTP timestamps. synch sets the number of rounds and starts the thread; in each round execute
 * sends one request, waits for the matching answer and feeds its four times through sntpRound and
 * sntpRunning. The results reach readers through atomics, and nowNTP adds the measured offset on
 * demand. Timestamps are kept in host order and become big-endian only inside packets.
 */
#include "media/streaming/sntp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "media/base/big_endian.h"
#include "media/base/clock.h"
#include "media/base/net_settings.h"
#include "media/base/socket_layer.h"
#include "media/base/string_list.h"
#include "media/base/udp_socket.h"

namespace taliq::media {
namespace {

// Milliseconds from the NTP epoch, the start of 1900, to the Unix epoch of 1970 that the system
// clock counts from.
constexpr uint64_t kNtpEpochOffsetMs = 2208988800ULL * 1000;

// Entry m: bits 31 down to 1 of m/1000 s, found by subtracting 500 ms, 250 ms, ... in turn.
std::array<uint32_t, 1000> makeFractionTable() {
  std::array<uint32_t, 1000> table{};
  for (uint32_t m = 1; m < 1000; ++m) {
    double rest = m;
    uint32_t bits = 0;
    double step = 1000.0;
    for (int k = 1; k <= 31; ++k) {
      step /= 2;
      if (rest >= step) {
        bits |= 1u << (32 - k);
        rest -= step;
      }
    }
    table[m] = bits;
  }
  return table;
}

const std::array<uint32_t, 1000>& fractionTable() {
  static const std::array<uint32_t, 1000> table = makeFractionTable();
  return table;
}


void putBe32(std::string& out, size_t at, uint32_t value) {
  out[at] = static_cast<char>(value >> 24);
  out[at + 1] = static_cast<char>(value >> 16);
  out[at + 2] = static_cast<char>(value >> 8);
  out[at + 3] = static_cast<char>(value);
}

uint32_t swap32(uint32_t value) { return __builtin_bswap32(value); }

}  // namespace

uint64_t NTP2ms(const unaNTP_timestamp& ntp) {
  // Adding half of 2^32 rounds to the nearest millisecond, which undoes the table's rounding down.
  // The entry for 1 ms is 4294966, a little under 1 ms; plain truncation would turn it into 0,
  // while this gives 1 again.
  const uint64_t fractionMs = (uint64_t{ntp.r_fraction} * 1000 + (uint64_t{1} << 31)) >> 32;
  return uint64_t{ntp.r_seconds} * 1000 + fractionMs;
}

void ms2NTP(unaNTP_timestamp& ntp, uint64_t ms) {
  ntp.r_seconds = static_cast<uint32_t>(ms / 1000);
  ntp.r_fraction = fractionTable()[ms % 1000];
}

void swapNTP(unaNTP_timestamp& ntp) {
  ntp.r_seconds = swap32(ntp.r_seconds);
  ntp.r_fraction = swap32(ntp.r_fraction);
}

// Values from 1000 up give 0 instead of reading past the table.
uint32_t msFraction(uint32_t ms) { return ms < 1000 ? fractionTable()[ms] : 0; }

std::string sntpBuildRequest(const unaNTP_timestamp& transmit) {
  std::string out(kSntpPacketSize, '\0');
  out[0] = static_cast<char>(0xDB);  // leap 3, version 3, mode 3 (client)
  out[2] = 1;                        // poll
  out[3] = static_cast<char>(0xFA);  // precision -6
  out[9] = 0x01;                     // root dispersion 00 01 04 00
  out[10] = 0x04;
  // The transmit timestamp sits at byte 40. The server returns it at byte 24 of its answer, where
  // sntpAcceptAnswer looks for it.
  putBe32(out, 40, transmit.r_seconds);
  putBe32(out, 44, transmit.r_fraction);
  return out;
}

unaNTP_timestamp sntpTimestampAt(std::string_view message, size_t at) {
  unaNTP_timestamp ntp;
  // A message too short for all eight bytes gives the zero timestamp.
  if (message.size() < at + 8) return ntp;
  ntp.r_seconds = be32At(message, at);
  ntp.r_fraction = be32At(message, at + 4);
  return ntp;
}

bool sntpAcceptAnswer(const sockaddr_in& from, const sockaddr_in& server,
                      std::string_view datagram, const unaNTP_timestamp& transmit) {
  // Address and port are compared in network order, as sockaddr_in holds them, hence the htons.
  if (from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != htons(kSntpPort))
    return false;
  if (datagram.size() < kSntpPacketSize) return false;
  // The echoed timestamp ties the answer to this very request, so a late answer to an earlier
  // round is refused.
  const unaNTP_timestamp originate = sntpTimestampAt(datagram, 24);
  return originate.r_seconds == transmit.r_seconds && originate.r_fraction == transmit.r_fraction;
}

void sntpRound(int64_t t1, int64_t t2, int64_t t3, int64_t t4, int64_t& delay, int64_t& offset) {
  // Whole milliseconds on both clocks can make a loopback round trip come out at -1: a round
  // trip is never shorter than nothing.
  delay = std::max<int64_t>(0, (t4 - t1) - (t3 - t2));
  // With T1 = 1000, T2 = 1150, T3 = 1160 and T4 = 1110 the delay is 110 - 10 = 100 and the offset
  // (150 + 50) / 2 = 100. A positive offset means that the server's clock is ahead, so it is added
  // to local time.
  offset = ((t2 - t1) + (t3 - t4)) / 2;
}

// The newest sample weighs as much as all earlier ones together: 100, 200, 50 run as 100, 150,
// 100. Zero doubles as "no sample yet".
int64_t sntpRunning(int64_t running, int64_t sample) {
  return running == 0 ? sample : (running + sample) / 2;
}

unaSNTP::unaSNTP() : unaThread(false, 0) {
  // The first letter goes in the lowest byte, the layout execute uses for received codes. With the
  // initial stratum of 1, getRefCodeAsString gives "Primary, LOCL" before any measurement.
  f_refCode = static_cast<uint32_t>('L') | (static_cast<uint32_t>('O') << 8) |
              (static_cast<uint32_t>('C') << 16) | (static_cast<uint32_t>('L') << 24);
}

unaSNTP::~unaSNTP() { stop(1000, true); }

// `server` only determines the number of rounds; the requests themselves go to the address in the
// settings.
int32_t unaSNTP::synch(std::string_view server) {
  if (netSettings().sntpServerAddress.empty()) return 0;
  unaStringList addresses;
  std::string first;
  if (lookupHost(server, first, &addresses) != 0) return 0;
  const int32_t count = addresses.count();
  if (count <= 0) return 0;
  // Set before start, because execute reads it once at its beginning.
  f_rounds = count;
  start(10000);
  return count;
}

bool unaSNTP::nowNTP(unaNTP_timestamp& ntp, bool adjustOffset) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() +
               static_cast<int64_t>(kNtpEpochOffsetMs);
  // The offset is in milliseconds, so it has to be added before the conversion to NTP format.
  if (adjustOffset) ms += f_co.load();
  ms2NTP(ntp, static_cast<uint64_t>(ms));
  return true;
}

std::string unaSNTP::getRefCodeAsString() const {
  const uint32_t code = f_refCode.load();
  const uint8_t bytes[4] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                            static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 24)};
  const std::string text(reinterpret_cast<const char*>(bytes), 4);
  const uint32_t stratum = f_stratum.load();
  if (stratum == 0) return "KoD, " + text;
  if (stratum == 1) return "Primary, " + text;
  char out[32];
  if (stratum <= 15) {
    std::snprintf(out, sizeof(out), "Src=%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  } else {
    std::snprintf(out, sizeof(out), "0x%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  return out;
}

intptr_t unaSNTP::execute(int32_t /*globalIndex*/) {
  // 255 marks that no valid answer has come yet. Until one does, getRefCodeAsString shows the code
  // in hexadecimal.
  f_stratum = 255;
  f_refCode = 0;
  int64_t delay = 0;
  int64_t offset = 0;
  const int32_t rounds = f_rounds.load();
  const std::string serverText = netSettings().sntpServerAddress;
  for (int32_t round = 0; round < rounds && !shouldStop(); ++round) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(kSntpPort);
    server.sin_addr.s_addr = lookupHostN(serverText);
    auto socket = unaMake<unaUdpSocket>();
    socket->setBindToIP("0.0.0.0");
    // A round that fails here, in sending or in waiting is used up, not repeated.
    if (server.sin_addr.s_addr == 0 || socket->bindSocketToPort(0) != 0) continue;
    unaNTP_timestamp transmit;
    // This is T1 and also the mark by which the answer is recognised. It leaves out the measured
    // offset, as T4 does, so that an earlier result does not enter the new one.
    nowNTP(transmit, false);
    const std::string request = sntpBuildRequest(transmit);
    if (socket->sendto(server, request.data(), static_cast<int32_t>(request.size()), 0, 1000,
                       false) != 0)
      continue;
    const uint64_t sentMark = timeMarkU();
    std::string answer;
    unaNTP_timestamp arrival;
    std::string buffer(4096, '\0');
    while (!shouldStop()) {
      sockaddr_in from{};
      const int32_t count = socket->recvfrom(from, buffer.data(),
                                             static_cast<int32_t>(buffer.size()), false, 0, 100);
      if (count > 0) {
        const std::string_view datagram(buffer.data(), static_cast<size_t>(count));
        if (sntpAcceptAnswer(from, server, datagram, transmit)) {
          // T4 is taken before the datagram is copied, so that handling time does not count as
          // network delay.
          nowNTP(arrival, false);
          answer.assign(datagram);
          break;
        }
        continue;  // a stranger's datagram or a stale answer
      }
      if (count == 0) break;
      if (timeElapsed64U(sentMark) > kSntpAnswerWaitMs) break;
      sleepThread(10);
    }
    if (answer.empty()) continue;
    const uint8_t stratum = static_cast<uint8_t>(answer[1]);
    uint32_t refCode = 0;
    // Runs from the last byte to the first so that byte 12 ends up lowest. Accepted answers have
    // at least 48 bytes, which covers every index used here.
    for (int i = 3; i >= 0; --i) refCode = (refCode << 8) | static_cast<uint8_t>(answer[12 + i]);
    if (stratum != 0) {
      int64_t d = 0;
      int64_t o = 0;
      // Bytes 24, 32 and 40 hold T1 as echoed, T2 when the server received the request and T3 when
      // it answered.
      sntpRound(static_cast<int64_t>(NTP2ms(sntpTimestampAt(answer, 24))),
                static_cast<int64_t>(NTP2ms(sntpTimestampAt(answer, 32))),
                static_cast<int64_t>(NTP2ms(sntpTimestampAt(answer, 40))),
                static_cast<int64_t>(NTP2ms(arrival)), d, o);
      delay = sntpRunning(delay, d);
      offset = sntpRunning(offset, o);
      f_stratum = stratum;
      f_refCode = refCode;
    } else if (f_stratum.load() == 255 && round == rounds - 1) {
      // A kiss-o'-death counts only when nothing valid came before and it answers the last
      // round.
      f_stratum = 0;
      f_refCode = refCode;
    }
  }
  // Zero stands for no sample, so a run without a valid answer leaves the earlier delay and offset
  // in place.
  if (delay != 0) f_rtd = delay;
  if (offset != 0) f_co = offset;
  return 0;
}

}  // namespace taliq::media
