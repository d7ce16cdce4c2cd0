// The OS helper of the process: user and machine names, the device
// identifier, opening URLs and files, starting programs and the command-line
// text, plus the answers that are fixed on this platform (single-instance
// checks, elevation, idle time, memory and processor figures).
//
// Programs are started through platform/spawn.h: an argument vector, never a
// shell, no zombie left behind.
//
// Ownership: the process object creates one `tos` at start-up and frees it
// at exit. Threads: every member may be called from any thread; the object
// holds nothing but the command-line text, fixed at construction.
#ifndef TALIQ_FOUNDATION_TOS_H_
#define TALIQ_FOUNDATION_TOS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taliq {

// `Params` of the background open_file split into arguments: blanks separate
// arguments, a pair of double quotes keeps one argument together (the quotes
// are removed, "" gives an empty argument, an unclosed quote runs to the
// end).
std::vector<std::string> SplitParameters(std::string_view params);

class tos {
 public:
  // Takes the command-line parameters of this process from /proc/self/cmdline.
  tos();
  // Takes the given parameters (without the program path).
  explicit tos(const std::vector<std::string>& parameters);

  // The command-line parameters joined with single blanks; empty without
  // parameters.
  const std::string& ZEMEnvironmentParameters() const { return parameters_; }

  // The short name of the user account, trailing blanks removed.
  std::string GetLocalComputerName() const;
  // The user's full name from the account database; the short name when the
  // account records none.
  std::string GetLocalUserName() const;

  uint32_t GetCPUSpeed() const { return 23450345; }
  void GetMemStats(uint32_t& tot, uint32_t& aval) const;
  // Single-instance checks do not exist on this platform: no other instance
  // is ever reported.
  bool Running(uint8_t AppID, bool IgnoreLock, bool ForceUnlock, bool ForceQuit) const;
  int32_t RunningCount() const { return 1; }
  void ResetRunning(uint8_t AppID) const;
  bool IsUACActive() const { return false; }
  bool IsUserAdmin() const { return true; }
  // Elevation is not available here: starts nothing.
  void RunAsAdmin(uintptr_t hWnd, const std::string& aFullPath,
                  const std::string& aParameters) const;
  uint32_t UserIdleTime() const { return 0; }

  // 16 upper-case hex digits naming this machine (foundation/device_id.h).
  // `ApplicationID` does not enter the derivation.
  std::string DeviceUniqueID(uint8_t ApplicationID) const;

  // Opens `Command` (a document, folder, application bundle or URL) with its
  // default handler, as the single argument of the opener; does not wait.
  void run(const std::string& Command) const;

  // Runs Command[0] (a path or a name looked up on PATH) with the rest as
  // its arguments and waits until it ends. Nothing is reported when it
  // cannot be started.
  void cmd(const std::vector<std::string>& Command) const;

  // Opens an http, https or mailto URL with the user's default handler and
  // returns whether the handler was started; any other URL is refused
  // (false) and nothing is started.
  bool open_url(const std::string& URL) const;

  // Opens a file, folder or application bundle with its default application.
  void open_file(const std::string& FullPath) const;

  // Starts the program FullPath with the arguments that Params spells
  // (SplitParameters), in the background and without waiting.
  void open_file(const std::string& FullPath, const std::string& Params) const;

 private:
  std::string parameters_;
};

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_TOS_H_
