// weft: downloads one URL to a file in parallel byte ranges. An interrupted
// download (Ctrl-C, termination, a crash) resumes when the same command runs
// again, from the temporary file and index file left beside the target.

#include <CLI/CLI.hpp>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "support/hash.h"
#include "support/utils.h"
#include "text.h"
#include "weft/engine.h"

namespace weft::cli {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Without a terminal every report would be a line of its own; logs want few.
constexpr auto kPlainReportInterval = std::chrono::seconds(5);

constexpr char kHashPassedLine[] = "[weft] Hash check passed.";
constexpr char kNoSliceLine[] = "[weft] No available slice.";

struct Settings {
  std::string url;
  std::string output;
  int32_t threads = 1;
  int64_t slice_size = 0;  // 0: not given, for all four sizes
  int64_t slice_count = 0;
  int64_t max_speed = 0;
  int64_t min_speed = 0;
  int32_t min_speed_time = 0;
  std::string hash;  // "ALG:HEX", already checked by its validator
  bool content_md5 = false;
  std::vector<std::string> headers;  // "Name: value", already checked
  std::string proxy;
  std::string cacert;
  int32_t retries = 0;  // 0: the engine's default
  bool verbose = false;
  bool quiet = false;
};

// Accepts a size with an optional K/M/G suffix and hands the option its
// value in plain bytes.
CLI::Validator SizeInBytes(int64_t min, int64_t max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        const std::optional<int64_t> bytes = ParseSize(text);
        if (!bytes) return "'" + text + "' is not a size (a whole number of bytes, optionally followed by K, M or G)";
        if (*bytes < min || *bytes > max) {
          return "'" + text + "' is out of range (" + std::to_string(min) + " to " + std::to_string(max) + " bytes)";
        }
        text = std::to_string(*bytes);
        return {};
      },
      "");
}

CLI::Validator HashText() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (ParseHash(text)) return {};
        return "'" + text +
               "' is not ALG:HEX with ALG md5, crc32, sha1, sha256 or sha512 and HEX its digest in hexadecimal";
      },
      "");
}

CLI::Validator HeaderText() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (ParseHeader(text)) return {};
        return "'" + text + "' is not 'Name: value'";
      },
      "");
}

// Fills `settings` from the command line. Returns the exit status when the
// command line alone ends the program: help, or a usage error.
std::optional<int> ParseCommandLine(const std::vector<std::string>& arguments, Settings& s) {
  CLI::App app(
      "Downloads URL to PATH over several connections at once. An interrupted download leaves PATH.weft and "
      "PATH.weftidx behind; the same command resumes it.",
      "weft");
  app.footer(
      "Sizes take a K, M or G suffix (1024-based). Over N connections the file is cut into N equal slices unless "
      "--slice-size or --slice-count says otherwise.\n"
      "Exit status: 0 downloaded; 1 failed or stopped (the engine's result follows 'weft: '); 2 bad command line.");
  constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
  constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

  app.add_option("URL", s.url, "Address to download (http, https)")->required()->option_text("URL");
  app.add_option("-o,--output", s.output, "File to write")->required()->option_text("PATH");
  app.add_option("-t,--threads", s.threads, "Connections (slices downloaded at the same time)")
      ->check(CLI::Range(1, 100))
      ->option_text("N (1-100, default 1)");
  CLI::Option* slice_size = app.add_option("--slice-size", s.slice_size, "Cut the file into slices of this size")
                                ->transform(SizeInBytes(1, kInt64Max))
                                ->option_text("BYTES");
  app.add_option("--slice-count", s.slice_count, "Cut the file into this many slices")
      ->check(CLI::Range(int64_t{1}, kInt64Max))
      ->excludes(slice_size)
      ->option_text("N");
  app.add_option("--max-speed", s.max_speed, "Limit for the whole download, bytes per second")
      ->transform(SizeInBytes(1, kInt32Max))
      ->option_text("BYTES");
  CLI::Option* min_speed =
      app.add_option("--min-speed", s.min_speed, "Restart a slice that stays slower than this (bytes per second)...")
          ->transform(SizeInBytes(1, kInt32Max))
          ->option_text("BYTES");
  CLI::Option* min_speed_time = app.add_option("--min-speed-time", s.min_speed_time, "...for this many seconds")
                                    ->check(CLI::Range(1, std::numeric_limits<int32_t>::max()))
                                    ->option_text("SECONDS");
  min_speed->needs(min_speed_time);
  min_speed_time->needs(min_speed);
  app.add_option("--hash", s.hash, "Verify the finished file: md5, crc32, sha1, sha256 or sha512 and its digest")
      ->check(HashText())
      ->option_text("ALG:HEX");
  app.add_flag("--content-md5", s.content_md5,
               "Use the server's Content-MD5: verify against it and drop a stored download when it changed");
  app.add_option("-H,--header", s.headers, "Extra request header (repeatable)")
      ->check(HeaderText())
      ->allow_extra_args(false)
      ->option_text("'NAME: VALUE'");
  app.add_option("--proxy", s.proxy, "Proxy address, e.g. http://host:3128")->option_text("URL");
  app.add_option("--cacert", s.cacert, "Also trust the certificate authorities in this file")
      ->check(CLI::ExistingFile)
      ->option_text("FILE");
  app.add_option("--retries", s.retries, "Further attempts to get the file's size and properties")
      ->check(CLI::Range(1, 100))
      ->option_text("N");
  CLI::Option* verbose = app.add_flag("-v,--verbose", s.verbose, "Print the engine's log lines");
  app.add_flag("-q,--quiet", s.quiet, "Print nothing but errors")->excludes(verbose);

  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);  // --help
    std::fprintf(stderr, "weft: %s\nRun 'weft --help' for the options.\n", e.what());
    return kExitUsage;
  }
  return std::nullopt;
}

// Everything the command writes to stderr during a run: the progress line and
// engine log lines. They come from the engine's reporter and worker threads,
// so the writing is serialised.
class StatusPrinter {
 public:
  enum class Mode { kQuiet, kPlain, kLive };

  explicit StatusPrinter(Mode mode)
      : mode_(mode), next_plain_report_(std::chrono::steady_clock::now() + kPlainReportInterval) {}

  void OnSpeed(int64_t bytes_per_second) {
    // The engine reports each second's bytes as they are; a short memory
    // keeps the time left from jumping about. Only the speed reporter writes.
    const int64_t previous = speed_.load();
    speed_.store(previous < 0 ? bytes_per_second : (previous + 2 * bytes_per_second) / 3);
  }

  void OnProgress(int64_t total, int64_t downloaded) {
    std::lock_guard lock(mutex_);
    const std::string line = FormatProgressLine(total, downloaded, speed_.load());
    if (mode_ == Mode::kLive) {
      // Carriage return and padding rather than terminal escapes: every
      // console understands them.
      std::string text = "\r" + line;
      if (line.size() < drawn_) text.append(drawn_ - line.size(), ' ');
      drawn_ = line.size();
      std::fputs(text.c_str(), stderr);
      std::fflush(stderr);
    } else if (mode_ == Mode::kPlain) {
      const auto now = std::chrono::steady_clock::now();
      if (now < next_plain_report_) return;
      next_plain_report_ = now + kPlainReportInterval;
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  // `line` ends with its own newline.
  void OnLog(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (drawn_ > 0) {
      // Wipe the live line; the next report draws it again below the log.
      std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_), "");
      drawn_ = 0;
    }
    std::fputs(line.c_str(), stderr);
  }

  // Moves past the live line so that what follows starts on a line of its own.
  void Finish() {
    std::lock_guard lock(mutex_);
    if (drawn_ > 0) std::fputc('\n', stderr);
    drawn_ = 0;
  }

 private:
  const Mode mode_;
  std::atomic<int64_t> speed_{-1};
  std::mutex mutex_;
  size_t drawn_ = 0;  // width of the live line on screen; 0 when none
  std::chrono::steady_clock::time_point next_plain_report_;
};

// The settings go through the engine's setters; the values were checked while
// parsing, so a refusal is reported as a usage error.
Result Configure(Engine& engine, const Settings& s, Event* stop_event) {
  Result result = SUCCESSED;
  auto apply = [&result](Result r) {
    if (result == SUCCESSED) result = r;
  };
  apply(engine.SetThreadNum(s.threads));
  if (s.slice_size > 0) {
    apply(engine.SetSlicePolicy(SLICE_POLICY_FIXED_SIZE, s.slice_size));
  } else if (s.slice_count > 0) {
    apply(engine.SetSlicePolicy(SLICE_POLICY_FIXED_NUM, s.slice_count));
  } else if (s.threads > 1) {
    // One equal slice per connection: every connection stays busy to the
    // end, where the engine's fixed 10 MiB slices can leave a tail with few
    // connections at work (120 MiB over 5 connections: a third round of only
    // 2 slices). All slices start at once; each connection makes one request.
    apply(engine.SetSlicePolicy(SLICE_POLICY_FIXED_NUM, s.threads));
  }
  if (s.max_speed > 0) apply(engine.SetMaxSpeed(static_cast<int32_t>(s.max_speed)));
  if (s.min_speed > 0) apply(engine.SetMinSpeed(static_cast<int32_t>(s.min_speed), s.min_speed_time));
  if (const std::optional<HashSpec> hash = ParseHash(s.hash)) {
    apply(engine.SetHashVerifyPolicy(HASH_VERIFY_ALWAYS, hash->type, hash->hex));
  }
  if (s.content_md5) apply(engine.SetContentMd5Enabled(true));
  if (!s.headers.empty()) {
    std::map<std::string, std::string> headers;
    for (const std::string& text : s.headers) {
      auto [name, value] = *ParseHeader(text);
      headers.insert_or_assign(std::move(name), std::move(value));  // the last of a name wins
    }
    apply(engine.SetRequestHeaders(std::move(headers)));
  }
  if (!s.proxy.empty()) apply(engine.SetProxy(s.proxy));
  if (!s.cacert.empty()) apply(engine.SetCaBundle(s.cacert));
  if (s.retries > 0) apply(engine.SetFetchFileInfoRetryTimes(s.retries));
  // A stop by the user leaves good bytes in the slices still running; keep
  // them for the resume. Bytes of a failed transfer are still thrown away.
  apply(engine.SetUncompletedSliceSavePolicy(KEEP_UNLESS_FAILED));
  // Besides Stop: a stop event survives a request that arrives before the
  // run's worker has begun.
  apply(engine.SetUserStopEvent(stop_event));
  return result;
}

Result HashFile(HashType type, const std::string& path, const Options* options, std::string* out) {
  switch (type) {
    case HASH_MD5: return GetFileMd5(path, options, out);
    case HASH_CRC32: return GetFileCrc32(path, options, out);
    case HASH_SHA1: return GetFileSha1(path, options, out);
    case HASH_SHA256: return GetFileSha256(path, options, out);
    case HASH_SHA512: return GetFileSha512(path, options, out);
  }
  return CALCULATE_HASH_FAILED;
}

// The engine moves a temporary file that was already complete when the run
// began straight to the target, without verifying it (an earlier run may
// have been stopped while it hashed). A digest the user asked for is then
// checked here.
Result VerifyTarget(const HashSpec& hash, const std::string& path, Event* stop_event) {
  // The engine's own options would not do: their stop event is set once a
  // run has ended. Only the user's stop request ends this hashing.
  Options options;
  options.internal_stop_event.Unset();
  options.user_stop_event = stop_event;
  std::string digest;
  const Result r = HashFile(hash.type, path, &options, &digest);
  if (r != SUCCESSED) return r;
  if (digest.size() != hash.hex.size()) return HASH_VERIFY_NOT_PASS;
  for (size_t i = 0; i < digest.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(digest[i])) != std::tolower(static_cast<unsigned char>(hash.hex[i]))) {
      return HASH_VERIFY_NOT_PASS;
    }
  }
  return SUCCESSED;
}

int Download(const Settings& s) {
  using Mode = StatusPrinter::Mode;
  StatusPrinter printer(s.quiet ? Mode::kQuiet : StderrIsTerminal() ? Mode::kLive : Mode::kPlain);
  Event stop_event(false);
  std::atomic<bool> engine_verified{false};
  std::atomic<bool> no_slice{false};
  std::mutex engine_mutex;  // Start on this thread against Stop on the watcher's
  Engine engine;

  if (const Result r = Configure(engine, s, &stop_event); r != SUCCESSED) {
    std::fprintf(stderr, "weft: %s\n", GetResultString(r));
    return kExitUsage;
  }
  engine.SetVerboseOutput([&](const std::string& line) {
    if (line.rfind(kHashPassedLine, 0) == 0) engine_verified = true;
    if (line.rfind(kNoSliceLine, 0) == 0) no_slice = true;
    if (s.verbose) printer.OnLog(line);
  });

  ProgressFunctor on_progress;
  SpeedFunctor on_speed;
  if (!s.quiet) {
    on_progress = [&printer](int64_t total, int64_t downloaded) { printer.OnProgress(total, downloaded); };
    on_speed = [&printer](int64_t bytes_per_second) { printer.OnSpeed(bytes_per_second); };
  }

  // Declared after the engine, so it is gone before the engine is.
  StopRequestWatcher watcher([&] {
    stop_event.Set();
    std::lock_guard lock(engine_mutex);
    engine.Stop();
  });

  const auto started = std::chrono::steady_clock::now();
  auto run = [&] {
    std::shared_future<Result> future;
    {
      std::lock_guard lock(engine_mutex);
      future = engine.Start(s.url, s.output, {}, on_progress, on_speed);
    }
    return future.get();
  };
  Result result = run();
  if (result == UNKNOWN_ERROR && no_slice && s.slice_size == 0 && s.slice_count == 0 && s.threads > 1 &&
      !stop_event.IsSet()) {
    // A file smaller than the default slice count cannot be cut that way;
    // the engine's own policy takes it in one piece.
    engine.SetSlicePolicy(SLICE_POLICY_AUTO, 0);
    result = run();
  }
  printer.Finish();

  const std::string& target = engine.options().target_file_path;
  const std::optional<HashSpec> hash = ParseHash(s.hash);
  if (result == SUCCESSED && hash && !engine_verified) {
    result = VerifyTarget(*hash, target, &stop_event);
    if (result == HASH_VERIFY_NOT_PASS) RemoveFile(target);
  } else if (result == HASH_VERIFY_NOT_PASS) {
    // The bytes are complete but wrong: resuming them would only end the
    // same way, or, with the digest left out, succeed on a bad file.
    RemoveFile(target + ".weft");
    RemoveFile(target + ".weftidx");
  }

  if (result != SUCCESSED) {
    std::fprintf(stderr, "weft: %s\n", GetResultString(result));
    if (result == CANCELED && !s.quiet) std::fprintf(stderr, "weft: run the same command again to resume\n");
    return kExitFailure;
  }
  if (!s.quiet) {
    // No average speed: bytes kept from an earlier run would inflate it.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "saved %s (%s) in %.1f s\n", s.output.c_str(), FormatBytes(GetFileSize(target)).c_str(),
                 seconds);
  }
  return kExitSuccess;
}

}  // namespace
}  // namespace weft::cli

int main(int argc, char** argv) {
  using namespace weft::cli;
  Settings settings;
  if (const std::optional<int> status = ParseCommandLine(Utf8Arguments(argc, argv), settings)) return *status;
  weft::Engine::GlobalInit();
  const int status = Download(settings);
  weft::Engine::GlobalUnInit();
  return status;
}
