// The names of the settings keys that other subsystems read and write through the identity
// store, so that a key is spelled in one place. Keys with an application id or a window name
// are made by the functions below; the schema's "config" table gives each key its type and
// default.
//
// Thread safety: constants and pure functions; callable from any thread.
#ifndef TALIQ_IDENTITY_CONFIG_KEYS_H_
#define TALIQ_IDENTITY_CONFIG_KEYS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::identity::config_keys {

inline constexpr std::string_view kAppUpdate = "app_update";
inline constexpr std::string_view kBetaTester = "beta_tester";
inline constexpr std::string_view kSystemUpdate = "system_update";
inline constexpr std::string_view kThumbSize = "thumb_size";
inline constexpr std::string_view kFthumbSize = "fthumb_size";
inline constexpr std::string_view kShowUsername = "show_username";
inline constexpr std::string_view kShowPassword = "show_password";
inline constexpr std::string_view kShowHints = "show_hints";
inline constexpr std::string_view kVideoDisableInterpolation = "video_disable_interpolation";
inline constexpr std::string_view kDirectUidLogin = "direct_uid_login";
inline constexpr std::string_view kAudioInfoboxInformation = "audio_infobox_information";
inline constexpr std::string_view kAudioInfoboxQuestion = "audio_infobox_question";
inline constexpr std::string_view kAudioInfoboxWarning = "audio_infobox_warning";
inline constexpr std::string_view kAudioInfoboxError = "audio_infobox_error";
inline constexpr std::string_view kUpdateHost = "update_host";
inline constexpr std::string_view kUpdateCaFile = "update_ca_file";
// The overlay's RTP relay for calls (dotted IPv4, optionally ":port") and the STUN server's
// host; empty by default, so calls open nothing until they are set.
inline constexpr std::string_view kRtpRelayAddress = "rtp_relay_address";
inline constexpr std::string_view kStunHost = "stun_host";
// The camera a deployment names instead of the platform's default, "FORMAT:INPUT" (an FFmpeg
// capture input, for example "lavfi:testsrc=size=320x240:rate=15"); empty by default.
inline constexpr std::string_view kCameraInput = "camera_input";

// The file window's direct copy, move and delete: true once the user asked
// not to be asked again.
inline constexpr std::string_view kDirectFilesCopy = "direct_files_copy";
inline constexpr std::string_view kDirectFilesMove = "direct_files_move";
inline constexpr std::string_view kDirectFilesDelete = "direct_files_delete";

// "port_" / "dhtport_" and the application id in decimal: the peer port and the DHT port.
std::string PortKey(uint8_t application_id);
std::string DhtPortKey(uint8_t application_id);

// "id" + id + "_default" / "_firewalled": the application was registered as the default media
// application / with the system firewall.
std::string DefaultAppKey(uint8_t application_id);
std::string FirewalledKey(uint8_t application_id);
// Whether `key` is exactly DefaultAppKey(n) or FirewalledKey(n) for an application id n: the
// only keys that the setup program writes to the settings file.
bool IsSetupWrittenKey(std::string_view key);

// A window geometry or background key: `prefix` ("left_", "top_", "width_", "height_",
// "fleft_", "ftop_", "fwidth_", "fheight_", "background_") and the application id in decimal.
std::string AppKey(std::string_view prefix, uint8_t application_id);

}  // namespace taliq::identity::config_keys

#endif  // TALIQ_IDENTITY_CONFIG_KEYS_H_
