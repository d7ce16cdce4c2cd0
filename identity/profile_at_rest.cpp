#include "identity/profile_at_rest.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <array>
#include <cstring>
#include <memory>

#include "foundation/encodings.h"
#include "identity/private_files.h"

namespace taliq::identity {
namespace {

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

Ffi MakeFfi() {
  rnp_ffi_t ffi = nullptr;
  if (rnp_ffi_create(&ffi, "GPG", "GPG") != RNP_SUCCESS) return nullptr;
  return Ffi(ffi);
}

Input MemoryInput(std::string_view bytes) {
  rnp_input_t input = nullptr;
  if (rnp_input_from_memory(&input, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                            false) != RNP_SUCCESS) {
    return nullptr;
  }
  return Input(input);
}

Output MemoryOutput() {
  rnp_output_t output = nullptr;
  if (rnp_output_to_memory(&output, 0) != RNP_SUCCESS) return nullptr;
  return Output(output);
}

std::string OutputBytes(rnp_output_t output) {
  uint8_t* buffer = nullptr;
  size_t length = 0;
  if (rnp_output_memory_get_buf(output, &buffer, &length, false) != RNP_SUCCESS) return {};
  return std::string(reinterpret_cast<const char*>(buffer), length);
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
  if (source->asked++ > 0 || source->passphrase.size() >= buf_len) return false;
  std::memcpy(buf, source->passphrase.data(), source->passphrase.size());
  buf[source->passphrase.size()] = '\0';
  return true;
}

// RFC 4880 CRC-24, a byte at a time from a table of the 256 byte steps.
uint32_t Crc24(std::string_view data) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
      uint32_t crc = byte << 16;
      for (int bit = 0; bit < 8; ++bit) {
        crc <<= 1;
        if (crc & 0x1000000) crc ^= 0x1864CFB;
      }
      table[byte] = crc & 0xFFFFFF;
    }
    return table;
  }();
  uint32_t crc = 0xB704CE;
  for (unsigned char byte : data) {
    crc = ((crc << 8) ^ kTable[((crc >> 16) ^ byte) & 0xFF]) & 0xFFFFFF;
  }
  return crc;
}

}  // namespace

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
  }
  return "unknown";
}

bool LooksLikeProfile(std::string_view plain) {
  return plain.starts_with(kSqliteMagic) || plain.starts_with('{');
}

std::string ArmourMessage(std::string_view binary, std::string_view type,
                          std::string_view header_lines) {
  std::string text = "-----BEGIN " + std::string(type) + "-----\n";
  while (!header_lines.empty()) {
    const size_t end = header_lines.find('\n');
    std::string_view line = header_lines.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) {
      text += line;
      text += '\n';
    }
    header_lines =
        end == std::string_view::npos ? std::string_view() : header_lines.substr(end + 1);
  }
  text += '\n';
  const std::string body = EncodeBase64(binary);
  for (size_t at = 0; at < body.size(); at += 64) {
    text.append(body, at, 64);
    text += '\n';
  }
  const uint32_t crc = Crc24(binary);
  const char crc_bytes[3] = {static_cast<char>(crc >> 16), static_cast<char>(crc >> 8),
                             static_cast<char>(crc)};
  text += '=';
  text += EncodeBase64(std::string_view(crc_bytes, 3));
  text += "\n-----END " + std::string(type) + "-----\n";
  return text;
}

ProfileCodecResult EncryptProfile(std::string_view plain, std::string_view passphrase,
                                  std::string_view literal_name, std::string_view header_lines,
                                  uint32_t mtime) {
  const ProfileCodecResult failed{ProfileCodecStatus::kEncryptFailed, {}};
  Ffi ffi = MakeFfi();
  Input input = MemoryInput(plain);
  Output output = MemoryOutput();
  if (!ffi || !input || !output) return failed;
  rnp_op_encrypt_t raw_op = nullptr;
  if (rnp_op_encrypt_create(&raw_op, ffi.get(), input.get(), output.get()) != RNP_SUCCESS) {
    return failed;
  }
  EncryptOp op(raw_op);
  const std::string password(passphrase);
  const std::string cipher(kProfileCipher);
  const std::string hash(kProfileS2KHash);
  const std::string name(literal_name);
  if (rnp_op_encrypt_add_password(op.get(), password.c_str(), hash.c_str(), kProfileS2KIterations,
                                  cipher.c_str()) != RNP_SUCCESS ||
      rnp_op_encrypt_set_cipher(op.get(), cipher.c_str()) != RNP_SUCCESS ||
      rnp_op_encrypt_set_aead(op.get(), "None") != RNP_SUCCESS ||
      rnp_op_encrypt_set_compression(op.get(), "ZLIB", kProfileCompressionLevel) != RNP_SUCCESS ||
      rnp_op_encrypt_set_armor(op.get(), false) != RNP_SUCCESS ||
      rnp_op_encrypt_set_file_name(op.get(), name.c_str()) != RNP_SUCCESS ||
      rnp_op_encrypt_set_file_mtime(op.get(), mtime) != RNP_SUCCESS ||
      rnp_op_encrypt_execute(op.get()) != RNP_SUCCESS) {
    return failed;
  }
  uint8_t* buffer = nullptr;
  size_t length = 0;
  if (rnp_output_memory_get_buf(output.get(), &buffer, &length, false) != RNP_SUCCESS ||
      length == 0) {
    return failed;
  }
  // Armoured straight from librnp's buffer, which the output owns until it is destroyed.
  const std::string_view binary(reinterpret_cast<const char*>(buffer), length);
  return {ProfileCodecStatus::kOk, ArmourMessage(binary, "PGP MESSAGE", header_lines)};
}

ProfileCodecResult DecryptProfile(std::string_view message, std::string_view passphrase) {
  const ProfileCodecResult undecryptable{ProfileCodecStatus::kUndecryptable, {}};
  if (message.empty()) return {ProfileCodecStatus::kMissing, {}};
  Ffi ffi = MakeFfi();
  Input input = MemoryInput(message);
  Output output = MemoryOutput();
  if (!ffi || !input || !output) return undecryptable;
  PassphraseSource source{passphrase};
  if (rnp_ffi_set_pass_provider(ffi.get(), ProvidePassphrase, &source) != RNP_SUCCESS) {
    return undecryptable;
  }
  rnp_op_verify_t raw_op = nullptr;
  if (rnp_op_verify_create(&raw_op, ffi.get(), input.get(), output.get()) != RNP_SUCCESS) {
    return undecryptable;
  }
  VerifyOp op(raw_op);
  if (rnp_op_verify_execute(op.get()) != RNP_SUCCESS) return undecryptable;
  char* raw_mode = nullptr;
  bool valid = false;
  if (rnp_op_verify_get_protection_info(op.get(), &raw_mode, nullptr, &valid) != RNP_SUCCESS) {
    return undecryptable;
  }
  RnpText mode(raw_mode);
  if (mode == nullptr || std::string_view(mode.get()) == "none") return undecryptable;
  if (!valid) return {ProfileCodecStatus::kNoIntegrity, {}};
  std::string plain = OutputBytes(output.get());
  if (!LooksLikeProfile(plain)) return {ProfileCodecStatus::kNotProfile, {}};
  return {ProfileCodecStatus::kOk, std::move(plain)};
}

ProfileCodecResult WriteProfileAtRest(const std::string& path, std::string_view plain,
                                      std::string_view passphrase, std::string_view literal_name,
                                      std::string_view header_lines, uint32_t mtime) {
  ProfileCodecResult result = EncryptProfile(plain, passphrase, literal_name, header_lines, mtime);
  if (!result.ok()) return result;
  if (!ReplaceFile(path, result.bytes)) return {ProfileCodecStatus::kWriteFailed, {}};
  return result;
}

ProfileCodecResult ReadProfileAtRest(const std::string& path, std::string_view passphrase) {
  std::optional<std::string> message = ReadWholeFile(path);
  if (!message || message->empty()) return {ProfileCodecStatus::kMissing, {}};
  return DecryptProfile(*message, passphrase);
}

}  // namespace taliq::identity
