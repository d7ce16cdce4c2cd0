// Ssh2Memory: the memory libssh2 takes for one session.
//
// libssh2 keeps an SFTP file whose close request could not be sent (a
// server that stopped reading leaves the channel's window shut) allocated
// for good, with the writes it still held: libssh2_session_free does not
// reach it. So a session gets its memory through these functions, which
// list every block, and the blocks libssh2 did not give back are freed
// when the Ssh2Memory dies, after the session was freed.
//
// Ownership: an Ssh2Memory must outlive the libssh2 session made with it.
// Threads: the thread that drives the session (libssh2 calls these from
// within its own calls); not safe for two sessions at once.
#ifndef TALIQ_FS_SSH2_MEMORY_H_
#define TALIQ_FS_SSH2_MEMORY_H_

#include <cstddef>

namespace taliq {

class Ssh2Memory {
 public:
  Ssh2Memory() = default;
  // Frees every block still listed.
  ~Ssh2Memory();
  Ssh2Memory(const Ssh2Memory&) = delete;
  Ssh2Memory& operator=(const Ssh2Memory&) = delete;

  // libssh2's allocation callbacks (libssh2_session_init_ex); `*abstract`
  // is the Ssh2Memory given there.
  static void* Allocate(size_t count, void** abstract);
  static void Release(void* block, void** abstract);
  static void* Resize(void* block, size_t count, void** abstract);

  // The blocks handed out and not yet given back.
  size_t blocks() const { return blocks_; }

 private:
  // Sits in front of every block; its size keeps the block's alignment.
  struct alignas(16) Header {
    Header* previous;
    Header* next;
  };
  static Ssh2Memory& Of(void** abstract) { return *static_cast<Ssh2Memory*>(*abstract); }
  void Link(Header* header);
  void Unlink(Header* header);

  Header list_{&list_, &list_};
  size_t blocks_ = 0;
};

}  // namespace taliq

#endif  // TALIQ_FS_SSH2_MEMORY_H_
