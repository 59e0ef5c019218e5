// The self-updater of the packaged Windows program: asks the maker's service every six hours
// for the latest version, downloads a newer installer from one of the maker's hosts, checks
// its size, form and RSA signature, waits for a quiet time in which no order can be cut off,
// stops the engine and starts the installer, which replaces and restarts the program.
//
// The program starts it on Windows only; elsewhere it is built and tested but never run.
//
// Everything outside the updater comes in through the constructor: the application's few
// calls (UpdaterHost), the HTTPS client, the signature key, the hosts, the clock, the sleep
// and the installer launch, so a test can drive it against a local server with its own key.
//
// Threads: one updater object runs on one thread (its loop); it holds no lock of its own and
// touches the application only through the host.
//
// Failures: step() raises on an unreachable service and on download errors (the loop logs
// them and tries again at the next pass, a signature that could not be fetched included); a
// signature that does not verify is BadSignature, which step() itself handles by using one of
// the version's tries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/http_client.h"
#include "common/json.h"
#include "common/kst_time.h"
#include "common/numeric.h"

namespace pavo {

// An installer signature that does not verify under the key.
class BadSignature : public InvestorRefusal {
 public:
  using InvestorRefusal::InvestorRefusal;
};

// What the updater needs of the application. Called from the updater's thread.
class UpdaterHost {
 public:
  virtual ~UpdaterHost() = default;
  // The futures booster or the overlay of the active profile is on.
  virtual bool futures_on() = 0;
  // The active profile is not configured and the window is visible: the setup screen is open.
  virtual bool setup_screen_open() = 0;
  virtual bool window_hidden() = 0;
  // Stops the active engine and waits at most `seconds` for its threads to end.
  virtual void stop_engine(double seconds) = 0;
  // Loads the active profile again: a new engine with its thread.
  virtual void reload_profile() = 0;
  // Writes an entry of the active profile's activity list.
  virtual void activity(const std::string& kind, const std::string& level, const std::string& title,
                        const std::string& body) = 0;
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

// Starts the installer with its arguments as a detached process; throws when it cannot.
using InstallerLaunch = std::function<void(const std::filesystem::path&, const std::vector<std::string>&)>;
// Waits up to the given seconds for the stop signal; true when it is set.
using StopWait = std::function<bool(double)>;

struct UpdaterOptions {
  std::shared_ptr<HttpClient> http;         // the default client when empty
  std::string public_key_pem;               // the signature key; the built-in one when empty
  std::vector<std::string> download_hosts;  // the built-in list when empty
  std::string running_version;              // this program's version when empty
  Clock clock;                              // Korean time; now_kst when empty
  Sleep sleep;                              // the wait after starting the installer; real when empty
  InstallerLaunch launch;                   // a detached child process when empty
  int64_t max_bytes = 0;                    // largest installer accepted; MAX_BYTES when 0
};

class Updater {
 public:
  static constexpr double CHECK_EVERY = 21600;
  static constexpr double RETRY_EVERY = 21600;
  static constexpr int MAX_TRIES = 3;
  static constexpr double STEP_EVERY = 600;
  static constexpr double INSTALL_WAIT = 180;
  static constexpr double ENGINE_WAIT = 120;
  static constexpr int64_t MIN_BYTES = 5'000'000;
  // No installer of this program comes near this; a larger reply is cut off, never stored.
  static constexpr int64_t MAX_BYTES = 500'000'000;
  // The modulus of the signature key: 3072 bits.
  static constexpr size_t SIGNATURE_BYTES = 384;

  // home: the data folder (update.json and the update folder live there); server: the
  // maker's service base address. Throws std::invalid_argument when the key cannot be read.
  Updater(UpdaterHost& host, std::filesystem::path home, std::string server, UpdaterOptions options = {});

  // The thread's loop: a pass every 600 s (the first 600 s after start) until the stop
  // signal; whatever escapes a pass is logged at WARNING.
  void run(const StopWait& stop);
  // One pass at the Korean time now (the clock's when not given).
  void step(std::optional<DateTime> now = std::nullopt);
  // (latest version, Windows installer address) from the service; throws on a failure, on a
  // reply without "product" and on a version text that is not digits and dots.
  std::pair<std::string, std::string> latest();
  // The path of a checked installer. Throws InvestorRefusal for a refused address, an HTTP error,
  // a wrong size or form, and a signature that could not be fetched; BadSignature for a
  // signature that does not verify; HttpError for transport failures of the installer.
  std::filesystem::path download(const std::string& version, const std::string& address);
  // Stops the engine and starts the installer; when the program is still alive after `wait`
  // seconds the installation failed: the profile is loaded again and the investor told.
  void install(const std::filesystem::path& path, const std::string& version, double wait = INSTALL_WAIT);
  // Whether the installer at path carries a valid RSASSA-PKCS1-v1_5 SHA-256 signature under
  // the key. A signature of another length than the modulus fails at once.
  bool signed_ok(const std::filesystem::path& path, const std::string& signature) const;

  std::filesystem::path update_dir() const { return home_ / "update"; }
  std::filesystem::path record_path() const { return home_ / "update.json"; }

 private:
  Json read_record() const;
  void save_record(const Json& record) const;
  void clear_installers() const;
  void fetch_installer(const std::string& address, const std::filesystem::path& part);
  std::string fetch_signature(const std::string& address);
  int64_t epoch_seconds(const DateTime& kst) const;

  UpdaterHost& host_;
  std::filesystem::path home_;
  std::string server_;
  std::shared_ptr<HttpClient> http_;
  std::string key_pem_;
  std::vector<std::string> hosts_;
  std::string version_;
  Clock clock_;
  Sleep sleep_;
  InstallerLaunch launch_;
  int64_t max_bytes_;
  DateTime last_check_;  // the last successful version check; the epoch at start
  bool checked_ = false;
};

// Whether the dotted version a is greater than b, part by part from the left as whole
// numbers (a longer one with an equal beginning is greater). False when a is empty or any
// part of either is not a whole number.
bool newer(const std::string& a, const std::string& b);
// Whether installing is allowed at the Korean time now. With futures (the booster or the
// overlay): Sunday, or Saturday from 08:00. Without: the weekend, and weekdays before 08:00
// or from 16:00.
bool quiet_time(const DateTime& now, bool futures);

}  // namespace pavo
