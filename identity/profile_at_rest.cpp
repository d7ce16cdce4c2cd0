/*
 * Encrypts and decrypts a profile as a passphrase-protected OpenPGP message, in memory or streamed
 * between files. The public functions build an input and a sink, then hand both to Encrypt or
 * Decrypt, where librnp pulls bytes from the input and pushes its output through a callback into
 * the sink. MessageSink armours what it gets and passes it on in pieces, while PlainSink counts,
 * limits and stores plain bytes. The sinks also record why a callback refused, since librnp sees
 * only a false. Plain bytes reach their sink before the verdict on the message is known, so
 * callers keep them only on kOk.
 */
#include "identity/profile_at_rest.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "identity/armour_writer.h"
#include "identity/private_files.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace taliq::identity {
namespace {

using platform::UniqueFd;

// The length is given because the literal holds a NUL: built from the pointer alone, the view
// would stop after 15 characters and lose the sixteenth byte of the header.
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

// Owners of librnp's handles.
struct FfiFree {
  void operator()(rnp_ffi_st* ffi) const { rnp_ffi_destroy(ffi); }
};
struct InputFree {
  void operator()(rnp_input_st* input) const { rnp_input_destroy(input); }
};
struct OutputFree {
  void operator()(rnp_output_st* output) const { rnp_output_destroy(output); }
};
struct EncryptFree {
  void operator()(rnp_op_encrypt_st* op) const { rnp_op_encrypt_destroy(op); }
};
struct VerifyFree {
  void operator()(rnp_op_verify_st* op) const { rnp_op_verify_destroy(op); }
};
struct BufferFree {
  void operator()(char* buffer) const { rnp_buffer_destroy(buffer); }
};
using Ffi = std::unique_ptr<rnp_ffi_st, FfiFree>;
using Input = std::unique_ptr<rnp_input_st, InputFree>;
using Output = std::unique_ptr<rnp_output_st, OutputFree>;
using EncryptOp = std::unique_ptr<rnp_op_encrypt_st, EncryptFree>;
using VerifyOp = std::unique_ptr<rnp_op_verify_st, VerifyFree>;
using RnpText = std::unique_ptr<char, BufferFree>;

// Each operation gets its own handle, so the passphrase provider set by one decryption is not seen
// by another. Null on failure, which both users test before going on.
Ffi MakeFfi() {
  rnp_ffi_t ffi = nullptr;
  if (rnp_ffi_create(&ffi, "GPG", "GPG") != RNP_SUCCESS) return nullptr;
  return Ffi(ffi);
}

// The final false tells librnp not to copy: `bytes` must stay alive and unchanged for as long as
// the returned input is in use.
Input MemoryInput(std::string_view bytes) {
  rnp_input_t input = nullptr;
  if (rnp_input_from_memory(&input, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                            false) != RNP_SUCCESS) {
    return nullptr;
  }
  return Input(input);
}

// The passphrase for one decryption; librnp asks again after a wrong one, which would only
// repeat it, so the second request is refused.
struct PassphraseSource {
  std::string_view passphrase;
  int asked = 0;
};

bool ProvidePassphrase(rnp_ffi_t, void* context, rnp_key_handle_t, const char*, char buf[],
                       size_t buf_len) {
  auto* source = static_cast<PassphraseSource*>(context);
  // The size test leaves a byte for the terminator: a 256-byte buffer takes at most 255
  // characters. A longer passphrase is refused rather than cut, as a cut one would be a different
  // passphrase.
  if (source->asked++ > 0 || source->passphrase.size() >= buf_len) return false;
  std::memcpy(buf, source->passphrase.data(), source->passphrase.size());
  buf[source->passphrase.size()] = '\0';
  return true;
}

// Reads a message from a descriptor the caller keeps open.
bool ReadFromFd(void* context, void* buffer, size_t length, size_t* read) {
  const int fd = *static_cast<int*>(context);
  for (;;) {
    // At the end of the file read() returns 0, which goes out as success with a length of 0; that
    // is how librnp learns that the input has ended. An interrupted read is simply tried again.
    const ssize_t n = ::read(fd, buffer, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    *read = static_cast<size_t>(n);
    return true;
  }
}

// librnp keeps the pointer, not the number, so the int behind `fd` must outlive the input. No
// close callback is given, so the descriptor stays the caller's to close.
Input FdInput(int* fd) {
  rnp_input_t input = nullptr;
  if (rnp_input_from_callback(&input, ReadFromFd, nullptr, fd) != RNP_SUCCESS) return nullptr;
  return Input(input);
}

// Where the plain bytes of a decryption go: its first bytes are kept to tell a profile from
// anything else; all of them are written to `fd` (when not -1) or appended to `text` (when set).
struct PlainSink {
  int fd = -1;
  std::string* text = nullptr;
  std::string head;
  // Counts the accepted plain bytes even when neither `fd` nor `text` is set.
  uint64_t size = 0;
  // Set beside the callback's false, so that Decrypt can tell a failed write from a message that
  // does not decrypt.
  bool write_failed = false;
  // Plain bytes past this end the decryption.
  uint64_t limit = UINT64_MAX;
  bool too_large = false;
};

bool WritePlain(void* context, const void* buffer, size_t length) {
  auto* sink = static_cast<PlainSink*>(context);
  const std::string_view bytes(static_cast<const char*>(buffer), length);
  // Compared by subtraction because `size + length` could wrap round; `size` never passes `limit`,
  // so the difference cannot. With a limit of 100 and 90 bytes taken, a piece of 10 still fits,
  // while a piece of 11 is refused whole and none of it is stored.
  if (length > sink->limit - sink->size) {
    sink->too_large = true;
    return false;
  }
  // The header may arrive split over several pieces: after a first piece of 10 bytes, the next one
  // adds at most 6, and from 16 on nothing more is kept.
  if (sink->head.size() < kSqliteMagic.size()) {
    sink->head.append(bytes.substr(0, kSqliteMagic.size() - sink->head.size()));
  }
  sink->size += length;
  if (sink->text != nullptr) sink->text->append(bytes);
  if (sink->fd >= 0 && !platform::WriteAll(sink->fd, bytes)) {
    sink->write_failed = true;
    return false;
  }
  return true;
}

// Where the message of an encryption goes: armoured into `text`, which is passed on to `fd`
// (when not -1) in pieces of about kFlushBytes; the first `head_limit` bytes are kept.
struct MessageSink {
  // A threshold, not a maximum: `text` is passed on once it has reached 1048576 bytes, so it may
  // exceed that by what the last piece added.
  static constexpr size_t kFlushBytes = size_t{1} << 20;

  explicit MessageSink(std::string_view header_lines, int out_fd = -1, size_t keep = 0)
      : fd(out_fd), head_limit(keep), armour("PGP MESSAGE", header_lines, text) {}

  // Passes the armour written so far on to the file; false when the write failed.
  bool Flush() {
    // Without a file `text` is itself the result and must not be cleared. `head` and `size` then
    // stay empty and 0, which is why EncryptProfile measures `text` instead.
    if (fd < 0) return true;
    // Must come before the clear below. With a `head_limit` of 100, the first flush of a large
    // message supplies all 100 bytes and later ones add none; a shorter first piece is topped up
    // by the next.
    if (head.size() < head_limit) head.append(text, 0, head_limit - head.size());
    size += text.size();
    const bool ok = platform::WriteAll(fd, text);
    text.clear();
    // Once set, the flag stays set, so Encrypt still finds the failure after librnp has returned.
    write_failed = write_failed || !ok;
    return ok;
  }

  int fd;
  size_t head_limit;
  // Declared before `armour`, because members are built in this order and the constructor hands
  // `text` to the armour writer.
  std::string text;
  ArmourWriter armour;
  std::string head;
  uint64_t size = 0;
  bool write_failed = false;
};

bool WriteMessage(void* context, const void* buffer, size_t length) {
  auto* sink = static_cast<MessageSink*>(context);
  sink->armour.Add(std::string_view(static_cast<const char*>(buffer), length));
  // Returning false makes librnp give up the encryption. What remains below the threshold at the
  // end is written by the last Flush in Encrypt.
  return sink->text.size() < MessageSink::kFlushBytes || sink->Flush();
}

// Encrypts `input` into `sink` and finishes its armour; kOk, kEncryptFailed or kWriteFailed.
ProfileCodecStatus Encrypt(rnp_input_t input, std::string_view passphrase,
                           std::string_view literal_name, uint32_t mtime, MessageSink& sink) {
  // The owners are declared in order of dependence, handle, output, operation, so that on every
  // return they are destroyed in reverse and nothing outlives what it uses.
  Ffi ffi = MakeFfi();
  rnp_output_t raw_output = nullptr;
  if (!ffi || rnp_output_to_callback(&raw_output, WriteMessage, nullptr, &sink) != RNP_SUCCESS) {
    return ProfileCodecStatus::kEncryptFailed;
  }
  Output output(raw_output);
  rnp_op_encrypt_t raw_op = nullptr;
  if (rnp_op_encrypt_create(&raw_op, ffi.get(), input, output.get()) != RNP_SUCCESS) {
    return ProfileCodecStatus::kEncryptFailed;
  }
  EncryptOp op(raw_op);
  // librnp takes NUL-terminated strings, which a string_view does not promise, hence the copies.
  const std::string password(passphrase);
  const std::string cipher(kProfileCipher);
  const std::string hash(kProfileS2KHash);
  const std::string name(literal_name);
  // The chain stops at the first setting that fails, so nothing is encrypted with only part of the
  // settings. librnp's own armour is off because WriteMessage already armours the bytes; with both
  // on, the message would be armoured twice.
  const bool encrypted =
      rnp_op_encrypt_add_password(op.get(), password.c_str(), hash.c_str(),
                                  kProfileS2KIterations, cipher.c_str()) == RNP_SUCCESS &&
      rnp_op_encrypt_set_cipher(op.get(), cipher.c_str()) == RNP_SUCCESS &&
      rnp_op_encrypt_set_aead(op.get(), "None") == RNP_SUCCESS &&
      rnp_op_encrypt_set_compression(op.get(), "ZLIB", kProfileCompressionLevel) == RNP_SUCCESS &&
      rnp_op_encrypt_set_armor(op.get(), false) == RNP_SUCCESS &&
      rnp_op_encrypt_set_file_name(op.get(), name.c_str()) == RNP_SUCCESS &&
      rnp_op_encrypt_set_file_mtime(op.get(), mtime) == RNP_SUCCESS &&
      rnp_op_encrypt_execute(op.get()) == RNP_SUCCESS;
  // librnp may hold the last bytes until its output is finished.
  op.reset();
  const bool finished = encrypted && rnp_output_finish(output.get()) == RNP_SUCCESS;
  // Tested before `finished`: a failed write also makes librnp's call fail, and would otherwise be
  // reported as kEncryptFailed.
  if (sink.write_failed) return ProfileCodecStatus::kWriteFailed;
  if (!finished) return ProfileCodecStatus::kEncryptFailed;
  // Only now has WriteMessage received every byte, so the armour can be closed. The Flush that
  // follows writes the closing lines with whatever was still waiting in `text`.
  sink.armour.Finish();
  return sink.Flush() ? ProfileCodecStatus::kOk : ProfileCodecStatus::kWriteFailed;
}

// Decrypts `input` into `sink`; see the file comment of the header for what is accepted. A
// message that is not a profile (an avatar) passes with `require_profile` false.
ProfileCodecStatus Decrypt(rnp_input_t input, std::string_view passphrase, PlainSink& sink,
                           bool require_profile) {
  Ffi ffi = MakeFfi();
  rnp_output_t raw_output = nullptr;
  if (!ffi || rnp_output_to_callback(&raw_output, WritePlain, nullptr, &sink) != RNP_SUCCESS) {
    return ProfileCodecStatus::kUndecryptable;
  }
  Output output(raw_output);
  // Lives on this stack frame while librnp holds its address, so requests for the passphrase must
  // fall within this call, as they do during the execute step.
  PassphraseSource source{passphrase};
  if (rnp_ffi_set_pass_provider(ffi.get(), ProvidePassphrase, &source) != RNP_SUCCESS) {
    return ProfileCodecStatus::kUndecryptable;
  }
  rnp_op_verify_t raw_op = nullptr;
  if (rnp_op_verify_create(&raw_op, ffi.get(), input, output.get()) != RNP_SUCCESS) {
    return ProfileCodecStatus::kUndecryptable;
  }
  VerifyOp op(raw_op);
  // librnp may hold the last plain bytes until its output is finished.
  const bool executed = rnp_op_verify_execute(op.get()) == RNP_SUCCESS &&
                        rnp_output_finish(output.get()) == RNP_SUCCESS;
  // The sink's own reasons come first: a refusal by WritePlain also makes the execute step fail,
  // and would otherwise look like a wrong passphrase.
  if (sink.too_large) return ProfileCodecStatus::kTooLarge;
  if (sink.write_failed) return ProfileCodecStatus::kWriteFailed;
  if (!executed) return ProfileCodecStatus::kUndecryptable;
  char* raw_mode = nullptr;
  bool valid = false;
  if (rnp_op_verify_get_protection_info(op.get(), &raw_mode, nullptr, &valid) != RNP_SUCCESS) {
    return ProfileCodecStatus::kUndecryptable;
  }
  RnpText mode(raw_mode);
  // A message that was never encrypted can be processed without error too; its mode is "none", and
  // it is refused here because it proves nothing about the passphrase.
  if (mode == nullptr || std::string_view(mode.get()) == "none") {
    return ProfileCodecStatus::kUndecryptable;
  }
  if (!valid) return ProfileCodecStatus::kNoIntegrity;
  // The 16 bytes kept in `head` are enough for both forms that LooksLikeProfile knows, so the
  // content test works even when the plain bytes went to a file or nowhere.
  if (require_profile && !LooksLikeProfile(sink.head)) return ProfileCodecStatus::kNotProfile;
  return ProfileCodecStatus::kOk;
}

}  // namespace

// The views point to string literals and stay valid for the life of the program. A value outside
// the enum gives "unknown".
std::string_view ProfileCodecStatusText(ProfileCodecStatus status) {
  switch (status) {
    case ProfileCodecStatus::kOk:
      return "ok";
    case ProfileCodecStatus::kMissing:
      return "the profile file is missing or empty";
    case ProfileCodecStatus::kUndecryptable:
      return "the profile does not decrypt with this account's key";
    case ProfileCodecStatus::kNoIntegrity:
      return "the profile has no valid integrity check";
    case ProfileCodecStatus::kNotProfile:
      return "the decrypted file is not a profile database";
    case ProfileCodecStatus::kEncryptFailed:
      return "the profile could not be encrypted";
    case ProfileCodecStatus::kWriteFailed:
      return "the profile file could not be written";
    case ProfileCodecStatus::kTooLarge:
      return "the decrypted message is larger than allowed";
  }
  return "unknown";
}

// Empty input is no profile. For the "{" form only the first byte is looked at; the rest is not
// parsed.
bool LooksLikeProfile(std::string_view plain) {
  return plain.starts_with(kSqliteMagic) || plain.starts_with('{');
}

std::string ArmourMessage(std::string_view binary, std::string_view type,
                          std::string_view header_lines) {
  std::string text;
  ArmourWriter armour(type, header_lines, text);
  armour.Add(binary);
  armour.Finish();
  return text;
}

ProfileCodecResult EncryptProfile(std::string_view plain, std::string_view passphrase,
                                  std::string_view literal_name, std::string_view header_lines,
                                  uint32_t mtime) {
  Input input = MemoryInput(plain);
  if (!input) return {ProfileCodecStatus::kEncryptFailed, {}, 0};
  MessageSink sink(header_lines);
  const ProfileCodecStatus status = Encrypt(input.get(), passphrase, literal_name, mtime, sink);
  if (status != ProfileCodecStatus::kOk) return {status, {}, 0};
  // Taken before the move: a braced list is evaluated left to right, so a size() written there
  // would read the string after its content had gone.
  const uint64_t size = sink.text.size();
  return {ProfileCodecStatus::kOk, std::move(sink.text), size};
}

namespace {

// `plain` is local, so whatever was decrypted before a failure is dropped with it and the caller
// gets only the status.
ProfileCodecResult DecryptInMemory(std::string_view message, std::string_view passphrase,
                                   bool require_profile, uint64_t limit) {
  if (message.empty()) return {ProfileCodecStatus::kMissing, {}, 0};
  Input input = MemoryInput(message);
  if (!input) return {ProfileCodecStatus::kUndecryptable, {}, 0};
  std::string plain;
  PlainSink sink;
  sink.text = &plain;
  sink.limit = limit;
  const ProfileCodecStatus status = Decrypt(input.get(), passphrase, sink, require_profile);
  if (status != ProfileCodecStatus::kOk) return {status, {}, 0};
  return {ProfileCodecStatus::kOk, std::move(plain), sink.size};
}

}  // namespace

ProfileCodecResult DecryptProfile(std::string_view message, std::string_view passphrase) {
  return DecryptInMemory(message, passphrase, true, UINT64_MAX);
}

ProfileCodecResult DecryptMessage(std::string_view message, std::string_view passphrase,
                                  uint64_t limit) {
  return DecryptInMemory(message, passphrase, false, limit);
}

ProfileCodecResult WriteProfileAtRest(const std::string& path, std::string_view plain,
                                      std::string_view passphrase, std::string_view literal_name,
                                      std::string_view header_lines, uint32_t mtime) {
  ProfileCodecResult result = EncryptProfile(plain, passphrase, literal_name, header_lines, mtime);
  // A failed encryption returns before `path` is touched.
  if (!result.ok()) return result;
  if (!ReplaceFile(path, result.bytes)) return {ProfileCodecStatus::kWriteFailed, {}, 0};
  return result;
}

ProfileCodecResult StoreProfileFile(const std::string& plain_path, const std::string& path,
                                    std::string_view passphrase, std::string_view literal_name,
                                    std::string_view header_lines, uint32_t mtime,
                                    size_t head_bytes) {
  UniqueFd plain(::open(plain_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // An empty database is refused here, before it could be encrypted and take the place of a good
  // message.
  if (plain.get() < 0 || ::fstat(plain.get(), &st) != 0 || st.st_size == 0) {
    return {ProfileCodecStatus::kMissing, {}, 0};
  }
  ReplacementFile file(path);
  if (!file.ok()) return {ProfileCodecStatus::kWriteFailed, {}, 0};
  // FdInput needs the address of an int. `input` is declared after both `fd` and `plain`, so it is
  // destroyed before the descriptor closes.
  int fd = plain.get();
  Input input = FdInput(&fd);
  if (!input) return {ProfileCodecStatus::kEncryptFailed, {}, 0};
  MessageSink sink(header_lines, file.fd(), head_bytes);
  const ProfileCodecStatus status = Encrypt(input.get(), passphrase, literal_name, mtime, sink);
  if (status != ProfileCodecStatus::kOk) return {status, {}, 0};
  // The new file takes the place of `path` only here, after Encrypt has written the last armour
  // line; each earlier return leaves without committing.
  if (!file.Commit()) return {ProfileCodecStatus::kWriteFailed, {}, 0};
  return {ProfileCodecStatus::kOk, std::move(sink.head), sink.size};
}

namespace {

// Decrypts the message in file `path` into `sink`.
ProfileCodecStatus DecryptFile(const std::string& path, std::string_view passphrase,
                               PlainSink& sink) {
  UniqueFd message(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (message.get() < 0 || ::fstat(message.get(), &st) != 0 || st.st_size == 0) {
    return ProfileCodecStatus::kMissing;
  }
  int fd = message.get();
  Input input = FdInput(&fd);
  if (!input) return ProfileCodecStatus::kUndecryptable;
  // Messages read from files must be profiles; other content, such as an avatar, goes through
  // DecryptMessage.
  return Decrypt(input.get(), passphrase, sink, true);
}

}  // namespace

ProfileCodecResult ReadProfileAtRest(const std::string& path, std::string_view passphrase) {
  std::string plain;
  PlainSink sink;
  sink.text = &plain;
  const ProfileCodecStatus status = DecryptFile(path, passphrase, sink);
  if (status != ProfileCodecStatus::kOk) return {status, {}, 0};
  return {ProfileCodecStatus::kOk, std::move(plain), sink.size};
}

// With neither `fd` nor `text` set, WritePlain keeps just the head and the count. The message is
// still decrypted to its end, because the integrity check covers all of it.
ProfileCodecStatus CheckProfileAtRest(const std::string& path, std::string_view passphrase) {
  PlainSink sink;
  return DecryptFile(path, passphrase, sink);
}

ProfileCodecResult OpenProfileFile(const std::string& path, std::string_view passphrase,
                                   const std::string& plain_path) {
  // Opened before the message is looked at, so a target that cannot be written gives kWriteFailed
  // even when the message is missing too.
  ReplacementFile file(plain_path);
  if (!file.ok()) return {ProfileCodecStatus::kWriteFailed, {}, 0};
  PlainSink sink;
  sink.fd = file.fd();
  const ProfileCodecStatus status = DecryptFile(path, passphrase, sink);
  if (status != ProfileCodecStatus::kOk) return {status, {}, 0};
  // DecryptFile has by now confirmed both integrity and content. Committing any earlier could put
  // unchecked plain bytes in place of `plain_path`.
  if (!file.Commit()) return {ProfileCodecStatus::kWriteFailed, {}, 0};
  return {ProfileCodecStatus::kOk, {}, sink.size};
}

}  // namespace taliq::identity
