/*
 * Runs one command-line media conversion from argument parsing to exit status. The arguments are
 * read twice: a first pass builds an optional preset profile and applies it to the converter, and
 * a second pass writes the explicit options over it and collects inputs and outputs. Existing
 * output files are then refused unless overwriting was asked for. The conversion itself is driven
 * by an event loop on the calling thread, where timers print progress and turn a pending signal
 * into a stop request, while converter callbacks record how the run ended. Parsing problems travel
 * as exceptions, and their type decides the exit status.
 */
#include "media/engine/converter_cli.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "foundation/ini_file.h"
#include "media/base/object.h"
#include "media/engine/avlib.h"
#include "media/engine/converter.h"
#include "media/engine/converter_presets.h"
#include "media/engine/fifo_input.h"
#include "platform/plain_loop.h"

namespace taliq::media::engine {
namespace {

// Written by hand and printed unchanged, so a new option in ApplyArguments or ChoosePreset has to
// be added here as well. The exit statuses listed at the end belong to the kConvert constants that
// RunMediaConvert returns.
constexpr const char* kUsage =
    R"(usage: media-convert [options] INPUT... --output OUTPUT...

Converts one or more media files (or devices) into one or more outputs with
the FFmpeg libraries. Without options the output format, codecs and streams
follow the output file's extension.

options:
  --format NAME            output format (as FFmpeg names it: mp4, matroska, wav...)
  --input-format NAME      format of the inputs named after it (lavfi, v4l2...)
  --video-codec NAME       video encoder, or "copy" to copy the stream
  --audio-codec NAME       audio encoder, or "copy"
  --video-bitrate N        video bit rate in bit/s (k and M suffixes)
  --audio-bitrate N        audio bit rate in bit/s (k and M suffixes)
  --size WxH               picture size
  --rate R                 frame rate (25, 30000/1001)
  --sample-rate N          audio sample rate in Hz
  --channels N             audio channel count
  --start T                start position in the inputs ([[HH:]MM:]SS[.fff])
  --duration T             length to convert
  --video-filter GRAPH     video filter graph of each video stream
  --audio-filter GRAPH     audio filter graph of each audio stream
  --filter-complex GRAPH   a filter graph over several streams (repeatable)
  --map FILE:STREAM        take this input stream (repeatable)
  --pass N                 two-pass encoding: 1 or 2
  --option NAME=VALUE      an FFmpeg option of the outputs (repeatable)
  --input-option NAME=VALUE  an FFmpeg option of the inputs (repeatable)
  --preset NAME            a ready-made preset, applied before the options above,
                           which then override it: vcd, svcd, dvd (--target
                           pal|ntsc|film, default pal), dv, dv50, image, x264
                           (--speed ultrafast...placebo, default medium)
  --target NAME            the disc or camcorder standard: pal, ntsc or film
  --speed NAME             the x264 preset's speed
  --profile-file INI --profile N
                           apply stored profile N of the section "Profile" of INI
                           (a video profile when IsVideoN is 1, else audio-only)
  --overwrite              replace outputs that exist already (without it an
                           existing output is refused); an output that is one
                           of the inputs is always refused
  --help                   this text

Examples: media-convert clip.mov --video-codec libvpx --audio-codec libvorbis --output clip.mkv
          media-convert clip.mov --preset dvd --target ntsc --output clip.vob
A progress line is printed each second; SIGINT or SIGTERM stops the conversion
and finishes the outputs. Exit status: 0 done, 3 stopped, 1 failed, 2 bad usage.
)";

// The only state shared with the signal handler. StopSignals clears it at the start of a run,
// OnStopSignal sets it, and the 50 ms timer in RunMediaConvert takes it back to false when it acts
// on it.
std::atomic<bool> g_stop_requested{false};

// Does nothing but store a flag, because a handler can interrupt the program at almost any
// instruction and may not allocate, lock or call into the converter.
extern "C" void OnStopSignal(int) { g_stop_requested.store(true); }

// A mistake in the command line, reported with a pointer to --help and the usage exit status. It
// derives from runtime_error rather than logic_error so that it passes unchanged through the
// logic_error handler in ApplyArguments.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A preset that cannot be had (a preset file missing, unreadable or without
// the profile asked for).
class PresetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An output the program will not write: it exists and --overwrite was not given.
class OutputRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Builds a profile from the numbered keys of the section "Profile": for number 3 it looks at
// Description3 and IsVideo3. A malformed number is a usage error, while an unreadable file or an
// absent profile is a PresetError.
unaPtr<TAVProfile> LoadStoredProfile(const std::string& file, const std::string& number) {
  size_t used = 0;
  int index = -1;
  try {
    index = std::stoi(number, &used);
  } catch (const std::exception&) {
    // An empty number also lands here, and then used equals its size of 0. It is still rejected
    // below because index has kept its initial -1.
    used = 0;
  }
  // Comparing used with the length rejects trailing text: "3x" parses as 3 but uses only one of
  // two characters.
  if (used != number.size() || index < 0) throw UsageError("bad profile number: " + number);
  IniFile ini;
  if (ini.Read(file) != IniStatus::kRead) throw PresetError("cannot read the preset file " + file);
  // Formatting the parsed value again normalises the key suffix, so "03" looks up Description3.
  const std::string n = std::to_string(index);
  // The control character is a fallback that marks a key as absent, which keeps a key that is
  // present but blank distinct from a missing one. The profile counts as missing only when both
  // keys are absent.
  if (ini.ReadString("Profile", "Description" + n, "\x01") == "\x01" &&
      ini.ReadString("Profile", "IsVideo" + n, "\x01") == "\x01") {
    throw PresetError("no profile " + n + " in " + file);
  }
  unaPtr<TAVProfile> profile;
  if (ini.ReadString("Profile", "IsVideo" + n) == "1") {
    profile = unaMake<TAVCustomVideoProfile>();
  } else {
    profile = unaMake<TAVCustomAudioProfile>();
  }
  profile->LoadFromFile(ini, index);
  return profile;
}

// Shared by both passes: ChoosePreset consumes these options and ApplyArguments skips them with
// their values. In ChoosePreset the last branch of the slot selection takes whatever is not named
// before it as --profile, so a name added here needs its own branch there.
bool IsPresetOption(const std::string& a) {
  return a == "--preset" || a == "--target" || a == "--speed" || a == "--profile-file" ||
         a == "--profile";
}

// The profile named by the preset options, or nullptr when none is given.
unaPtr<TAVProfile> ChoosePreset(const std::vector<std::string>& args) {
  std::string preset, target, speed, file, number;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!IsPresetOption(args[i])) continue;
    if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
    // Binds to the variable that belongs to the option, so one assignment serves all five. When an
    // option is repeated, the last value wins.
    std::string& slot = args[i] == "--preset"   ? preset
                        : args[i] == "--target" ? target
                        : args[i] == "--speed"  ? speed
                        : args[i] == "--profile-file" ? file
                                                      : number;
    slot = args[++i];
  }
  // The combination checks run before anything is built. A blank string means the option was not
  // given, so the two ways of choosing a profile can be told apart without extra flags.
  if (!preset.empty() && !(file.empty() && number.empty())) {
    throw UsageError("--preset and --profile-file exclude each other");
  }
  if (file.empty() != number.empty()) {
    throw UsageError("--profile-file and --profile go together");
  }
  // With no preset at all this also fails, so --target cannot be combined with a stored profile.
  // The --speed check below works the same way.
  if (!target.empty() && preset != "vcd" && preset != "svcd" && preset != "dvd" &&
      preset != "dv" && preset != "dv50") {
    throw UsageError("--target goes with --preset vcd, svcd, dvd, dv or dv50");
  }
  if (!speed.empty() && preset != "x264") throw UsageError("--speed goes with --preset x264");
  if (!file.empty()) return LoadStoredProfile(file, number);
  if (preset.empty()) return nullptr;

  unaPtr<TAVProfile> profile;
  if (preset == "vcd") {
    profile = unaMake<TAVVcdProfile>();
  } else if (preset == "svcd") {
    profile = unaMake<TAVSVcdProfile>();
  } else if (preset == "dvd") {
    profile = unaMake<TAVDvdProfile>();
  } else if (preset == "dv") {
    profile = unaMake<TAVDvProfile>();
  } else if (preset == "dv50") {
    profile = unaMake<TAVDv50Profile>();
  } else if (preset == "image") {
    profile = unaMake<TAVImageProfile>();
  } else if (preset == "x264") {
    auto x264 = unaMake<TAVX264Profile>();
    // Stays in force when --speed is not given; FindPreset is only asked about a speed that was
    // named.
    TPreset value = TPreset::medium;
    if (!speed.empty() && !FindPreset(speed, value)) throw UsageError("unknown speed " + speed);
    x264->Setpreset(value);
    profile = std::move(x264);
  } else {
    throw UsageError("unknown preset " + preset);
  }
  // The cast picks out the profiles that have a target to set, so the branches above need not
  // repeat this step. Without --target the profile keeps the target it was constructed with.
  if (auto* disc = dynamic_cast<TAVTargetProfile*>(profile.get()); disc && !target.empty()) {
    TAVTarget value;
    if (!FindTarget(target, value)) throw UsageError("unknown target " + target);
    disc->SetTarget(value);
  }
  return profile;
}

// Reads a number with an optional decimal suffix: "128k" gives 128000 and "1.5M" gives 1500000.
// Text that does not start with a number makes std::stod throw, which ApplyArguments turns into a
// usage error.
int64_t ParseBitrate(const std::string& text) {
  size_t used = 0;
  double value = std::stod(text, &used);
  const std::string suffix = text.substr(used);
  if (suffix == "k" || suffix == "K") {
    value *= 1000;
  } else if (suffix == "M" || suffix == "m") {
    value *= 1000000;
  } else if (!suffix.empty()) {
    throw UsageError("bad bit rate: " + text);
  }
  return static_cast<int64_t>(value);
}

// [[HH:]MM:]SS[.fff] in microseconds.
int64_t ParseTime(const std::string& text) {
  double total = 0;
  size_t start = 0;
  int parts = 0;
  while (true) {
    const size_t colon = text.find(':', start);
    // With no further colon, npos is passed as the length, which makes substr take the rest of the
    // text.
    const std::string part = text.substr(start, colon == std::string::npos ? colon : colon - start);
    size_t used = 0;
    const double value = std::stod(part, &used);
    // The part counter is raised inside the condition, so a fourth part is refused. The test on
    // used rejects trailing text such as "10s".
    if (used != part.size() || value < 0 || ++parts > 3) throw UsageError("bad time: " + text);
    // Each further part moves the earlier ones up by a factor of 60. For "1:02:03.5" the total
    // goes 1, 62, 3723.5, which is returned as 3723500000 microseconds.
    total = total * 60 + value;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return static_cast<int64_t>(total * 1000000.0 + 0.5);
}

// Accepts a fraction, which is kept exactly as written, or a decimal number. "25" becomes 25/1.
TRational ParseRate(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    return TRational{std::stoi(text.substr(0, slash)), std::stoi(text.substr(slash + 1))};
  }
  const double rate = std::stod(text);
  if (rate <= 0) throw UsageError("bad rate: " + text);
  if (rate == static_cast<int>(rate)) return TRational{static_cast<int>(rate), 1};
  // A fractional rate is expressed over 1001, the denominator of the NTSC rates: 29.97 * 1001 +
  // 0.5 is 30000.47, which truncates to 30000/1001, and 23.976 likewise becomes 24000/1001.
  return TRational{static_cast<int>(rate * 1001 + 0.5), 1001};
}

// Second pass over the arguments. Options apply to the conversion as a whole wherever they stand,
// with two that depend on position: --input-format affects the inputs after it, and --output makes
// the plain names after it outputs. It expects any preset to have been applied to the converter
// already.
void ApplyArguments(const std::vector<std::string>& args, TAVConverter& c) {
  TAVConvertOptions& o = c.ConvertOptions();
  bool outputs = false;
  std::string input_format;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves the loop index onto the option's value, so the main loop does not see that value as an
    // argument of its own. The reference a still names the option afterwards. Call it once per
    // option, since a second call would consume another argument.
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    try {
      if (a == "--output") {
        // Takes no value itself; it only switches how later plain names are filed, so several
        // outputs can follow one --output.
        outputs = true;
      } else if (a == "--format") {
        o.OutputFormat = value();
      } else if (a == "--input-format") {
        input_format = value();
      } else if (a == "--video-codec") {
        const std::string& v = value();
        if (v == "copy") {
          o.VideoOptions().VideoStreamCopy = true;
        } else {
          o.VideoOptions().SetEncoderVideoCodecName(v);
        }
      } else if (a == "--audio-codec") {
        const std::string& v = value();
        if (v == "copy") {
          o.AudioOptions().AudioStreamCopy = true;
        } else {
          o.AudioOptions().SetEncoderAudioCodecName(v);
        }
      } else if (a == "--video-bitrate") {
        o.VideoOptions().Bitrate = static_cast<int32_t>(ParseBitrate(value()));
      } else if (a == "--audio-bitrate") {
        o.AudioOptions().Bitrate = static_cast<int32_t>(ParseBitrate(value()));
      } else if (a == "--size") {
        const std::string& v = value();
        // Splits at the first x: "1280x720" gives 1280 and 720. A missing number on either side
        // makes std::stoi throw and ends in the handler below.
        const size_t x = v.find('x');
        if (x == std::string::npos) throw UsageError("bad size: " + v);
        o.VideoOptions().FrameWidth = std::stoi(v.substr(0, x));
        o.VideoOptions().FrameHeight = std::stoi(v.substr(x + 1));
      } else if (a == "--rate") {
        o.VideoOptions().FrameRate = ParseRate(value());
      } else if (a == "--sample-rate") {
        o.AudioOptions().AudioSampleRate = std::stoi(value());
      } else if (a == "--channels") {
        o.AudioOptions().AudioChannels = std::stoi(value());
      } else if (a == "--start") {
        o.StartTime = ParseTime(value());
      } else if (a == "--duration") {
        o.RecordingTime = ParseTime(value());
      } else if (a == "--video-filter") {
        o.FilterOptions().VideoFilters = value();
      } else if (a == "--audio-filter") {
        o.FilterOptions().AudioFilters = value();
      } else if (a == "--filter-complex") {
        o.FilterOptions().ComplexFilters.Add(value());
      } else if (a == "--map") {
        o.StreamMaps.Add(value());
      } else if (a == "--pass") {
        const int pass = std::stoi(value());
        if (pass != 1 && pass != 2) throw UsageError("--pass takes 1 or 2");
        o.VideoOptions().SetPass(pass);
      } else if (a == "--option" || a == "--input-option") {
        const std::string& v = value();
        // Only the first equals sign separates, so a value may contain more of them:
        // "x264-params=keyint=60" sets x264-params to "keyint=60".
        const size_t eq = v.find('=');
        if (eq == std::string::npos) throw UsageError(a + " takes NAME=VALUE");
        if (a == "--option") {
          o.SetAdvancedOption(v.substr(0, eq), v.substr(eq + 1));
        } else {
          o.SetInputOption(v.substr(0, eq), v.substr(eq + 1));
        }
      } else if (a == "--overwrite") {
        // Read before the conversion starts (RefuseExistingOutputs).
      } else if (IsPresetOption(a)) {
        value();  // applied before the other options
      } else if (a.rfind("--", 0) == 0) {
        throw UsageError("unknown option " + a);
      } else if (outputs) {
        c.OutputFiles().Add(a);
      } else {
        // InputFormats runs parallel to InputFiles by index, so the list is padded until it is one
        // entry short and the current format then lands at this file's position.
        c.InputFiles().Add(a);
        while (o.InputFormats.Count() + 1 < c.InputFiles().Count()) o.InputFormats.Add("");
        o.InputFormats.Add(input_format);
      }
    } catch (const std::logic_error&) {
      // std::stoi and std::stod refuse a value that is no number.
      throw UsageError("bad value for " + a + ": " + args[i]);
    }
  }
  if (c.InputFiles().Empty()) throw UsageError("no input given");
  if (c.OutputFiles().Empty()) throw UsageError("no output given (--output OUTPUT)");
}

// The names an output writes that can be checked before the conversion: the
// name itself and, for an image sequence pattern, its first numbered file.
std::vector<std::string> WrittenNames(const std::string& output) {
  std::vector<std::string> names = {output};
  if (output.find('%') != std::string::npos) {
    char first[4096];
    // For "frame%03d.png" this yields "frame001.png". A return value other than 0 means the name
    // could not be expanded as a pattern, and then the name alone is checked.
    if (av.av_get_frame_filename(first, sizeof first, output.c_str(), 1) == 0) {
      names.emplace_back(first);
    }
  }
  return names;
}

// OutputRefused naming the first output that exists already, unless the
// user asked for outputs to be replaced.
void RefuseExistingOutputs(const std::vector<std::string>& args, TAVConverter& c) {
  if (std::find(args.begin(), args.end(), "--overwrite") != args.end()) return;
  for (const std::string& output : c.OutputFiles().Lines()) {
    // An output for which LocalPath gives no path has nothing to look up in the file system and is
    // passed over.
    const std::string path = LocalPath(output);
    if (path.empty()) continue;
    for (const std::string& name : WrittenNames(path)) {
      std::error_code error;
      // A link counts as existing even when what it points to does not.
      if (std::filesystem::symlink_status(name, error).type() ==
              std::filesystem::file_type::not_found ||
          error) {
        continue;
      }
      // Writing to a device or a pipe (/dev/null, a reader's FIFO) replaces nothing.
      const std::filesystem::file_type type = std::filesystem::status(name, error).type();
      if (!error && (type == std::filesystem::file_type::character ||
                     type == std::filesystem::file_type::fifo)) {
        continue;
      }
      throw OutputRefused("the output " + name + " exists already; give --overwrite to replace it");
    }
  }
}

// Formats seconds as HH:MM:SS.ff. For 3723.5, whole is 3723, giving 1 hour and 62 % 60 = 2
// minutes; whole / 60 * 60 is 3720 by integer division, which leaves 3.50 and prints 01:02:03.50.
std::string Clock(double seconds) {
  const int64_t whole = static_cast<int64_t>(seconds);
  char text[32];
  std::snprintf(text, sizeof(text), "%02lld:%02lld:%05.2f", static_cast<long long>(whole / 3600),
                static_cast<long long>(whole / 60 % 60), seconds - static_cast<double>(whole / 60 * 60));
  return text;
}

// Restores the previous handlers of SIGINT and SIGTERM when it goes.
class StopSignals {
 public:
  StopSignals() {
    // Cleared before the handlers are installed: a request left over from an earlier run must not
    // stop this one, and a signal arriving after installation must not be lost.
    g_stop_requested.store(false);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  // A copy would put the old handlers back a second time, possibly while another instance is still
  // in use.
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace

// Takes the arguments without the program's own name, which would otherwise count as an input. The
// help option wins wherever it stands, before any converter is created.
int RunMediaConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return kConvertCompleted;
    }
  }
  platform::PlainLoop loop;
  platform::InstallMainThread(&loop);
  // Locals are destroyed in reverse order, so the signal handlers are restored first, then the
  // converter goes, then the loop is uninstalled, and the loop itself goes last. Keep the
  // declarations in this order so that the converter does not outlive its loop.
  struct Uninstall {
    ~Uninstall() { platform::InstallMainThread(nullptr); }
  } uninstall;

  // The optional lets a failing constructor be caught in a small try block while the converter
  // lives on to the end of the function.
  std::optional<TAVConverter> converter;
  try {
    converter.emplace();
  } catch (const std::exception& e) {
    err << "media-convert: " << e.what() << "\n";
    return kConvertFailed;
  }
  TAVConverter& c = *converter;
  try {
    // The order matters: the preset goes first so that explicit options override it, and the
    // output check comes last because ApplyArguments fills the list it reads.
    if (unaPtr<TAVProfile> preset = ChoosePreset(args)) preset->ApplyProfile(c);
    ApplyArguments(args, c);
    RefuseExistingOutputs(args, c);
  } catch (const UsageError& e) {
    err << "media-convert: " << e.what() << " (see media-convert --help)\n";
    return kConvertUsage;
  } catch (const PresetError& e) {
    err << "media-convert: " << e.what() << "\n";
    return kConvertFailed;
  } catch (const OutputRefused& e) {
    err << "media-convert: " << e.what() << "\n";
    return kConvertFailed;
  } catch (const ConvertError& e) {
    err << "media-convert: " << e.what() << "\n";
    // The general handler after this one has to stay last, since it would also catch the more
    // specific types above.
    return kConvertFailed;
  } catch (const std::exception& e) {
    err << "media-convert: bad value (" << e.what() << ")\n";
    return kConvertUsage;
  }
  c.SetLogLevel(TAVLogLevel::llError);

  bool ended = false;
  bool stopped = false;
  std::string failure;
  // Builds a single message from the converter's text and the log line, adding the log in
  // parentheses only when the message does not contain it already. Trailing blanks and newlines
  // are cut first, as they would defeat that search.
  c.OnError = [&](TAVConverter&, const std::string& message, const std::string& log,
                  bool& handled) {
    // Some messages carry FFmpeg's last line already.
    std::string line = log;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    failure = line.empty() || message.find(line) != std::string::npos ? message
                                                                      : message + " (" + line + ")";
    while (!failure.empty() && failure.back() == '\n') failure.pop_back();
    handled = true;
    ended = true;
  };
  // Does not end the wait below: a stopped run still has to report completion or an error, which
  // is what sets ended.
  c.OnStopped = [&](TAVConverter&) { stopped = true; };
  c.OnComplete = [&](TAVConverter&) { ended = true; };

  StopSignals signals;
  // A steady clock keeps the speed figure right when the system time is changed during a
  // conversion.
  const auto started = std::chrono::steady_clock::now();
  const platform::TimerId progress = loop.StartTimer(std::chrono::seconds(1), [&] {
    const double done = c.ConvertedDuration();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char line[128];
    // Speed is media time over elapsed time: 50 seconds converted in 20 seconds shows as 2.50x.
    // The test on elapsed avoids a division by zero.
    std::snprintf(line, sizeof(line), "%3d%%  time=%s  speed=%.2fx", c.Progress(),
                  Clock(done).c_str(), elapsed > 0 ? done / elapsed : 0.0);
    // The flush makes the line appear at once even when the output goes to a pipe or a file.
    out << line << std::endl;
  });
  // Carries the stop request from the signal handler to normal code, at most about 50 ms late
  // while the loop is running. The exchange reads and clears the flag in one step, so a signal
  // arriving in between is not dropped.
  const platform::TimerId watch = loop.StartTimer(std::chrono::milliseconds(50), [&] {
    if (g_stop_requested.exchange(false)) c.Stop();
  });
  try {
    c.Convert();
  } catch (const std::exception& e) {
    err << "media-convert: " << e.what() << "\n";
    return kConvertFailed;
  }
  // Both conditions are needed: a callback has reported the end, and the converter has returned to
  // its idle state. RunUntil gives up after a second, so the outer loop keeps calling it until
  // both hold.
  while (!(ended && c.State() == TAVConvertState::csNone)) {
    loop.RunUntil([&] { return ended && c.State() == TAVConvertState::csNone; },
                  std::chrono::seconds(1));
  }
  loop.StopTimer(progress);
  loop.StopTimer(watch);
  // Failure is tested before stopped, so a run that was stopped and then failed while finishing
  // its outputs is reported as failed.
  if (!failure.empty()) {
    err << "media-convert: " << failure << "\n";
    return kConvertFailed;
  }
  if (stopped) {
    out << "stopped; the outputs are finished up to that point\n";
    return kConvertStopped;
  }
  out << "done\n";
  return kConvertCompleted;
}

}  // namespace taliq::media::engine
