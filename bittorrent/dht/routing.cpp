/*
 * Fits the shared Kademlia table to 160-bit identifiers and keeps its contacts across restarts in
 * a node file. The shared tree calls the MdhtRouting functions to derive zone indexes, make and
 * readdress contacts, and pick lookup targets; these reach the clock, the ping and the timer list
 * through the context. The zone timers run only when one is due. Saving picks contacts from the
 * tree and writes fixed-size records, and loading feeds the accepted records back through the
 * root's Add.
 */
#include "bittorrent/dht/routing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/random.h"
#include "transfer/dht/kademlia_rules.h"

namespace taliq::transfer::dht {
// These instantiations pair with the extern template declarations in the header: other files that
// include it link to the code generated here, so removing a line leaves them with undefined
// symbols.
template class KademliaBin<bittorrent::dht::MdhtRouting>;
template class KademliaZone<bittorrent::dht::MdhtRouting>;
}  // namespace taliq::transfer::dht

namespace taliq::bittorrent::dht {
namespace {

// 20 bytes of identifier, 4 of address, 2 of port and 1 of class; a file of 200 contacts is
// therefore 4 + 200 * 27 = 5404 bytes.
constexpr size_t kRecordSize = 27;
constexpr uint32_t kMaxFileRecords = 5000;
constexpr int kFileContacts = 200;

}  // namespace

tmdhtbucket::tmdhtbucket(const CU_INT160& contact_id, uint32_t ip, uint16_t udp_port,
                         const CU_INT160& me, uint32_t now)
    : ipC(ip),
      port(udp_port),
      id(contact_id),
      m_distance(CU_INT160_fillNXor(contact_id, me)),
      m_created(now),
      m_lastTypeSet(now) {}

void tmdhtbucket::updateType(uint32_t now) {
  transfer::dht::ClassOnAnswer(m_type, m_expires, m_created, now);
}

void tmdhtbucket::checkingType(uint32_t now) {
  transfer::dht::ClassOnCheck(m_type, m_expires, m_lastTypeSet, now);
}

void mdht_sortCloserContacts(MdhtContactList& list, const CU_INT160& target) {
  transfer::dht::SortCloser<MdhtRouting>(list, target);
}

// A zone's index is the path of sides from the root, one bit per level: index 5 (binary 101) has
// the children 10 (1010) and 11 (1011).
CU_INT160 MdhtRouting::Child(const CU_INT160& index, int side) {
  CU_INT160 child = index;
  CU_Int160_shiftLeft(child, 1);
  if (side == 1) CU_Int160_add(child, 1u);
  return child;
}

const CU_INT160& MdhtRouting::IdOf(const tmdhtbucket& c) { return c.id; }

uint32_t MdhtRouting::IpOf(const tmdhtbucket& c) { return c.ipC; }

uint16_t MdhtRouting::PortOf(const tmdhtbucket& c) { return c.port; }

bool MdhtRouting::Admissible(const MdhtRoutingContext& context, const CU_INT160& id) {
  return id.w[0] != 0 && !(id == context.me);
}

// The new contact's distance to our own identifier is worked out once here, and it starts in class
// 3 until an answer or a check changes that.
std::unique_ptr<tmdhtbucket> MdhtRouting::Make(MdhtRoutingContext& context, const CU_INT160& id,
                                               uint32_t ip, uint16_t port, uint16_t /*tcp_port*/) {
  return std::make_unique<tmdhtbucket>(id, ip, port, context.me, context.now());
}

void MdhtRouting::Readdress(tmdhtbucket& c, uint32_t ip, uint16_t port, uint16_t /*tcp_port*/) {
  c.ipC = ip;
  c.port = port;
}

void MdhtRouting::Answered(MdhtRoutingContext& context, tmdhtbucket& c, bool /*round_trip*/) {
  c.updateType(context.now());
}

void MdhtRouting::TestOldest(MdhtRoutingContext& context, tmdhtbucket& c) {
  if (context.ping) context.ping(c.ipC, c.port);
}

int MdhtRouting::RandomSide(MdhtRoutingContext& /*context*/) { return static_cast<int>(Random(2)); }

CU_INT160 MdhtRouting::RandomTarget(MdhtRoutingContext& context, const CU_INT160& index,
                                    uint32_t level) {
  // The index sits in the lowest bits, so it is moved up to become the leading ones: at level 3,
  // index 5 is shifted by 157 and the top three bits read 101. Zones are laid out by distance from
  // us, so the final XOR with our identifier turns the distance into an identifier to look for.
  CU_INT160 prefix = index;
  CU_Int160_shiftLeft(prefix, 160 - level);
  return CU_INT160_fillNXor(CU_INT160_fill(prefix, level), context.me);
}

std::vector<transfer::dht::KademliaZone<MdhtRouting>*>& MdhtRouting::Timers(
    MdhtRoutingContext& context) {
  return context.timer_zones;
}

void MDHT_getBootstrapContacts(TMDHTRoutingZone& root, MdhtContactList& list, int max) {
  transfer::dht::BootstrapContacts<MdhtRouting>(root, list, max);
}

void mdht_checkZoneEvents(MdhtRoutingContext& context, uint32_t now, uint32_t& big_timer,
                          bool quiet) {
  // The timers run once a second or less, the engine's passes a hundred times: a pass with no
  // timer due leaves the tree alone and spares the copy of the zone list the run makes.
  const bool big_due = now >= big_timer;
  // A zone's big timer counts only once the shared big_timer has come; after that, quiet makes
  // every listed zone due whatever its own big timer says.
  const bool due = std::any_of(
      context.timer_zones.begin(), context.timer_zones.end(), [&](const auto* zone) {
        return now >= zone->m_nextSmallTimer ||
               (big_due && (quiet || now >= zone->m_nextBigTimer));
      });
  if (!due) return;
  transfer::dht::RunZoneTimers<MdhtRouting>(context, now, big_timer, quiet);
}

bool MDHT_writeNodeFile(const std::string& path, TMDHTRoutingZone& root) {
  MdhtContactList list;
  MDHT_getBootstrapContacts(root, list, kFileContacts);
  std::string out(4, '\0');
  const auto count = static_cast<uint32_t>(std::min<size_t>(list.size(), kMaxFileRecords));
  // Least significant byte first whatever the machine's byte order: 200 is written as C8 00 00 00.
  for (int b = 0; b < 4; ++b) out[static_cast<size_t>(b)] = static_cast<char>(count >> (8 * b));
  for (uint32_t i = 0; i < count; ++i) {
    const tmdhtbucket& c = *list[i];
    uint8_t record[kRecordSize];
    CU_INT160_copytoBuffer(c.id, record);
    // The address is copied as it lies in memory; with the first octet in the lowest byte, a
    // little-endian machine thus writes it in network order. The port is split by hand, high byte
    // first: 6881 becomes 1A E1.
    std::memcpy(record + 20, &c.ipC, 4);
    record[24] = static_cast<uint8_t>(c.port >> 8);
    record[25] = static_cast<uint8_t>(c.port);
    record[26] = c.m_type;
    out.append(reinterpret_cast<const char*>(record), kRecordSize);
  }
  // O_NOFOLLOW makes the open fail when the path itself is a symbolic link, and mode 0600 applies
  // only when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < out.size()) {
    // A write may take only part of the data, so the loop goes on from done; an error or a zero
    // ends it and the size comparison below reports failure.
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == out.size();
}

int MDHT_readnodeFile(const std::string& path, TMDHTRoutingZone& root,
                      const std::function<bool(uint32_t ip)>& usable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  auto read_exact = [fd](uint8_t* into, size_t size) {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd, into + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  uint8_t head[4];
  int added = 0;
  if (read_exact(head, 4)) {
    const uint32_t count = uint32_t{head[0]} | uint32_t{head[1]} << 8 | uint32_t{head[2]} << 16 |
                           uint32_t{head[3]} << 24;
    uint8_t record[kRecordSize];
    // The cap bounds the loop even if the header claims billions of records. The count is tested
    // before the read, so nothing is read past the last wanted record.
    for (uint32_t i = 0; i < std::min(count, kMaxFileRecords) && read_exact(record, kRecordSize);
         ++i) {
      uint32_t ip = 0;
      std::memcpy(&ip, record + 20, 4);
      const auto port = static_cast<uint16_t>(record[24] << 8 | record[25]);
      // The stored class only decides whether the record is taken; it is not handed to Add. A
      // refused record has already been read in full, so the next one still starts at the right
      // byte.
      if (record[26] >= 4 || (usable && !usable(ip))) continue;
      if (root.Add(CU_INT160_copyFromBuffer(record), ip, port)) ++added;
    }
  }
  ::close(fd);
  return added;
}

}  // namespace taliq::bittorrent::dht
