/*
 * Exercises the updater against a local HTTPS server that plays both the version service and the
 * download host, while a fake host records what the updater asks of the application. Each SetUp
 * serves a signed installer and announces a version newer than the running one. Tests then change
 * the reply, the files, the failure counters or the injected clock, and call step, download,
 * signed_ok or run. Clock, sleep and launch are injected, so no time passes and nothing is
 * executed. Tries and kept files are read back from update.json and the update folder in the
 * sandbox.
 */
#include "app/updater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>

#include "adapters/curl_http_client.h"
#include "tests/support/helpers.h"
#include "tests/support/https_server.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {

using testing::HttpsServer;
using testing::read_file;
using testing::Sandbox;
using testing::SigningKey;

// The file name at the end of this path is the name the updater saves in the update folder and
// launches.
constexpr const char* INSTALLER_PATH = "/files/PAVO-Setup-1.1.26.exe";

// The pattern depends only on the index, so equal sizes always give equal bytes and a signature
// made once matches every copy. The first two bytes are then overwritten with head: "MZ" passes
// the executable check and "ZM" fails it.
std::string installer_bytes(size_t size, const char* head = "MZ") {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131) % 251);
  s.replace(0, 2, head, 2);
  return s;
}

void write_file(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Records what the updater asked of the application.
struct FakeHost : UpdaterHost {
  bool futures = false;
  bool setup_open = false;
  bool hidden = false;
  int stops = 0;
  int reloads = 0;
  std::vector<std::string> activities;  // "level|title|body"
  std::vector<std::string> notes;
  bool futures_on() override { return futures; }
  bool setup_screen_open() override { return setup_open; }
  bool window_hidden() override { return hidden; }
  // Only counts calls; the wait argument is ignored.
  void stop_engine(double) override { ++stops; }
  void reload_profile() override { ++reloads; }
  void activity(const std::string& kind, const std::string& level, const std::string& title,
                const std::string& body) override {
    // Every activity must be of kind "update". Level, title and body are joined with "|" so that
    // each one compares as a single string.
    EXPECT_EQ(kind, "update");
    activities.push_back(level + "|" + title + "|" + body);
  }
  void notify(const std::string& title, const std::string&) override { notes.push_back(title); }
};

// The maker's service and download host, played by a local HTTPS server: the site reply and
// any file a test puts up.
class UpdaterTest : public ::testing::Test {
 protected:
  // One key for the whole suite. put_installer signs with it, and make hands its public PEM to the
  // updater unless a test passes another.
  static void SetUpTestSuite() { key_ = new SigningKey(3072); }
  static void TearDownTestSuite() {
    delete key_;
    key_ = nullptr;
  }

  void SetUp() override {
    srv_ = std::make_unique<HttpsServer>(sb_ / "tls");
    srv_->server().Get("/v1/site", [this](const httplib::Request&, httplib::Response& res) {
      // Counting hits lets tests prove whether a pass asked the service at all.
      ++site_hits_;
      res.status = site_status_;
      res.set_content(site_body_, "application/json");
    });
    srv_->server().Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++file_hits_[req.path];
      // While failures remain, each .sig request uses one up. A non-zero signature_status_ becomes
      // the reply status; zero gives the cut-off reply below.
      if (req.path.ends_with(".sig") && signature_failures_ > 0) {
        --signature_failures_;
        if (signature_status_ != 0) {
          res.status = signature_status_;
          return;
        }
        // The connection ends before the announced signature came.
        res.set_content_provider(384, "application/octet-stream",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
      }
      // Any path missing from files_ answers 404, which is how nosig.exe, with bytes but no .sig
      // entry, loses its signature.
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // Announces 5,000,100 bytes and sends 5,000,000.
    srv_->server().Get("/cut.exe", [](const httplib::Request&, httplib::Response& res) {
      // The provider writes 5,000,000 bytes once and then returns false, so the client gets a body
      // 100 bytes short of Content-Length and must report the bytes it actually received.
      res.set_content_provider(5'000'100, "application/octet-stream",
                               [sent = false](size_t, size_t, httplib::DataSink& sink) mutable {
                                 if (sent) return false;
                                 const std::string body = installer_bytes(5'000'000);
                                 sink.write(body.data(), body.size());
                                 sent = true;
                                 return false;
                               });
    });
    // The redirect target is the real installer. file_hits_ for it staying at zero in
    // DownloadRefusals shows the updater did not follow the redirect.
    srv_->server().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", srv_->url(INSTALLER_PATH));
    });
    srv_->start();
    // Every test starts from a 5,000,000-byte installer with a matching signature and version
    // 1.1.26 announced, one above the running 1.1.25 set in make.
    put_installer(INSTALLER_PATH, installer_bytes(5'000'000));
    announce("1.1.26", srv_->url(INSTALLER_PATH));
  }

  void put_installer(const std::string& path, const std::string& bytes) {
    files_[path] = bytes;
    // The signature sits at the installer's path plus ".sig", the path the updater requests.
    files_[path + ".sig"] = key_->sign(bytes);
  }
  void announce(const std::string& version, const std::string& url) {
    // The reply carries product.latest_version and product.downloads.win. Each call replaces the
    // whole body, so no earlier URL lingers.
    site_body_ = Json{{"product", {{"latest_version", version}, {"downloads", {{"win", url}}}}}}.dump();
  }

  // A test's key and hosts are kept when given. http, running version, clock, sleep and launch are
  // always replaced, so a sleep only adds to slept_ and a launch only records its path and
  // arguments.
  std::unique_ptr<Updater> make(UpdaterOptions extra = {}) {
    UpdaterOptions o = std::move(extra);
    o.http = std::make_shared<CurlHttpClient>(srv_->ca_file());
    if (o.public_key_pem.empty()) o.public_key_pem = key_->public_pem();
    if (o.download_hosts.empty()) o.download_hosts = {"127.0.0.1"};
    o.running_version = "1.1.25";
    o.clock = [this] { return now_; };
    o.sleep = [this](double s) { slept_ += s; };
    o.launch = [this](const std::filesystem::path& p, const std::vector<std::string>& args) {
      launched_.push_back(p);
      launch_args_ = args;
    };
    return std::make_unique<Updater>(host_, sb_.dir(), srv_->url("/"), std::move(o));
  }

  Json record() const {
    const std::string text = read_file(sb_ / "update.json");
    // An absent or empty update.json reads as a null Json, so tests need no file check before
    // looking at it.
    return text.empty() ? Json() : Json::parse(text);
  }
  std::vector<std::string> update_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overload turns a missing update folder into an empty list instead of a throw.
    // Sorting makes the comparison independent of directory order.
    for (const auto& e : std::filesystem::directory_iterator(sb_ / "update", ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  static SigningKey* key_;
  Sandbox sb_;
  std::unique_ptr<HttpsServer> srv_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> file_hits_;
  // The next this many signature requests fail: with this status, or (0) cut off.
  std::atomic<int> signature_failures_{0};
  int signature_status_ = 0;
  std::atomic<int> site_hits_{0};
  int site_status_ = 200;
  std::string site_body_;
  FakeHost host_;
  DateTime now_{Date(2026, 12, 12), 10, 0};  // a Saturday morning
  double slept_ = 0;
  std::vector<std::filesystem::path> launched_;
  std::vector<std::string> launch_args_;
};
SigningKey* UpdaterTest::key_ = nullptr;

TEST_F(UpdaterTest, GoodInstallerIsCheckedAndInstalledInQuietTime) {
  // A hidden window on a Saturday morning is quiet time, so the launch gets /BACKGROUND=1 as its
  // fifth argument.
  host_.hidden = true;
  auto up = make();
  up->step();

  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0], sb_ / "update" / "PAVO-Setup-1.1.26.exe");
  EXPECT_EQ(launch_args_,
            (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-", "/BACKGROUND=1"}));
  EXPECT_EQ(read_file(launched_[0]), files_[INSTALLER_PATH]);
  EXPECT_EQ(update_files(), (std::vector<std::string>{"PAVO-Setup-1.1.26.exe", "PAVO-Setup-1.1.26.exe.sig"}));
  // The engine is stopped once before the launch. The only sleep is INSTALL_WAIT, which returns at
  // once here because sleep is injected.
  EXPECT_EQ(host_.stops, 1);
  EXPECT_EQ(slept_, Updater::INSTALL_WAIT);
  EXPECT_EQ(host_.notes, (std::vector<std::string>{"PAVO 1.1.26 업데이트"}));

  // Coming back from the wait means the installer did not replace the program.
  EXPECT_EQ(host_.reloads, 1);
  ASSERT_EQ(host_.activities.size(), 2u);
  EXPECT_EQ(host_.activities[0].substr(0, 5), "info|");
  EXPECT_EQ(
      host_.activities[1],
      "warn|새 버전 1.1.26 자동 설치를 못 했습니다|설치 파일이 이 프로그램을 끄지 못했습니다(백신·스마트 앱 컨트롤 등)."
      " 설정 → 업데이트에서 직접 받아 설치해 주세요.");
  const Json r = record();
  EXPECT_EQ(r["version"], "1.1.26");
  EXPECT_EQ(r["tries"], 1);
  // last_try is stored in whole seconds. The expected value is that of a time nine hours before
  // now_, as the updater stores it.
  EXPECT_EQ(r["last_try"], DateTime(Date(2026, 12, 12), 1, 0).micros() / 1'000'000);

  // The next pass within six hours neither asks the service nor installs again; the checked
  // installer is used as it lies once the retry time has passed.
  now_ = now_.plus_seconds(Updater::STEP_EVERY);
  up->step();
  EXPECT_EQ(site_hits_, 1);
  EXPECT_EQ(launched_.size(), 1u);
  now_ = now_.plus_seconds(Updater::RETRY_EVERY);
  up->step();
  EXPECT_EQ(launched_.size(), 2u);
  EXPECT_EQ(file_hits_[INSTALLER_PATH], 1);
}

// Every refusal deletes what it received and leaves the update folder without an installer.
TEST_F(UpdaterTest, DownloadRefusals) {
  const std::string other = installer_bytes(5'000'000);
  std::string tampered = other;
  // Flipping one bit keeps the size and the MZ header, so only the signature, made over the
  // unchanged bytes, can reject it.
  tampered[100] ^= 1;
  files_["/files/tampered.exe"] = tampered;
  files_["/files/tampered.exe.sig"] = key_->sign(other);
  put_installer("/files/small.exe", installer_bytes(4'999'999));
  put_installer("/files/notmz.exe", installer_bytes(5'000'000, "ZM"));
  put_installer("/files/big.exe", installer_bytes(6'000'001));
  put_installer("/files/shortsig.exe", other);
  // 383 bytes is one short of the 384 that a signature from a 3072-bit key has.
  files_["/files/shortsig.exe.sig"] = key_->sign(other).substr(0, 383);
  files_["/files/nosig.exe"] = other;
  // A key of the same size gives a well-formed signature that must still fail against the
  // updater's public key.
  SigningKey stranger(3072);
  files_["/files/stranger.exe"] = other;
  files_["/files/stranger.exe.sig"] = stranger.sign(other);

  struct Case {
    const char* label;
    std::string url;
    const char* error;
    bool signature;  // a BadSignature
  };
  // Refusals are matched as prefixes, since some messages end with the URL or a byte count; a
  // BadSignature message must match in full.
  const std::vector<Case> cases = {
      {"signature over other bytes", srv_->url("/files/tampered.exe"), "설치 파일 서명이 맞지 않습니다", true},
      {"signature by another key", srv_->url("/files/stranger.exe"), "설치 파일 서명이 맞지 않습니다", true},
      {"383-byte signature", srv_->url("/files/shortsig.exe"), "설치 파일 서명이 맞지 않습니다", true},
      {"no signature file", srv_->url("/files/nosig.exe"), "설치 파일 서명을 받지 못했습니다(http 404)", false},
      {"host not listed", srv_->url(INSTALLER_PATH, "localhost"), "설치 파일 주소가 이상합니다: ", false},
      {"plain http", "http://127.0.0.1:1" + std::string(INSTALLER_PATH), "설치 파일 주소가 이상합니다: ", false},
      {"user part naming a listed host", "https://127.0.0.1@localhost/files/x.exe",
       "설치 파일 주소가 이상합니다: ", false},
      {"redirect", srv_->url("/moved"), "설치 파일을 받지 못했습니다(http 302)", false},
      {"missing file", srv_->url("/files/gone.exe"), "설치 파일을 받지 못했습니다(http 404)", false},
      {"above the ceiling", srv_->url("/files/big.exe"), "설치 파일이 온전하지 않습니다(", false},
      {"shorter than announced", srv_->url("/cut.exe"), "설치 파일이 온전하지 않습니다(5000000바이트)", false},
      {"4,999,999 bytes", srv_->url("/files/small.exe"), "설치 파일이 온전하지 않습니다(4999999바이트)", false},
      {"not an executable", srv_->url("/files/notmz.exe"), "설치 파일이 온전하지 않습니다(5000000바이트)", false},
  };
  UpdaterOptions o;
  // The raised ceiling puts 6,000,001 bytes over it while keeping 5,000,000 inside.
  o.max_bytes = 6'000'000;
  auto up = make(std::move(o));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      up->download("1.1.26", c.url);
      ADD_FAILURE() << "accepted";
    } catch (const BadSignature& e) {
      EXPECT_TRUE(c.signature);
      EXPECT_EQ(std::string(e.what()), c.error);
    } catch (const InvestorRefusal& e) {
      EXPECT_FALSE(c.signature);
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
    // After each refusal, neither the installer nor any signature already fetched is left in the
    // folder.
    EXPECT_EQ(update_files(), std::vector<std::string>{});
  }
  // Neither the unlisted host nor the redirect's target was ever fetched.
  EXPECT_EQ(file_hits_[INSTALLER_PATH], 0);
}

TEST_F(UpdaterTest, RefusedSignatureUsesATryAndThreeTriesEndIt) {
  // Only the signature is replaced, so each pass fetches an installer that fails verification and
  // uses one try.
  files_[INSTALLER_PATH + std::string(".sig")] = key_->sign("something else");
  auto up = make();
  for (int i = 1; i <= 3; ++i) {
    up->step();
    EXPECT_EQ(record()["tries"], i);
    // Moving by RETRY_EVERY makes the next pass eligible to try again.
    now_ = now_.plus_seconds(Updater::RETRY_EVERY);
  }
  EXPECT_EQ(host_.activities.size(), 3u);
  EXPECT_EQ(host_.activities[0],
            "warn|새 버전 1.1.26 자동 설치를 못 했습니다|설치 파일 서명이 맞지 않습니다. 설치하지 않았습니다. "
            "홈페이지에서 직접 받기 전에 고객센터에 알려 주세요.");
  // Three tries used: nothing more is fetched, even once the installer is signed right.
  put_installer(INSTALLER_PATH, files_[INSTALLER_PATH]);
  up->step();
  // Still three fetches: the fourth pass fetched nothing, although the files on the server are now
  // valid.
  EXPECT_EQ(file_hits_[INSTALLER_PATH], 3);
  EXPECT_TRUE(launched_.empty());

  // A newer announcement starts over with its own tries.
  put_installer("/files/PAVO-Setup-1.1.27.exe", installer_bytes(5'000'001));
  announce("1.1.27", srv_->url("/files/PAVO-Setup-1.1.27.exe"));
  // After CHECK_EVERY the service is asked again. A newer version resets tries, and a
  // 5,000,001-byte installer is within the default ceiling.
  now_ = now_.plus_seconds(Updater::CHECK_EVERY);
  up->step();
  EXPECT_EQ(record()["version"], "1.1.27");
  EXPECT_EQ(record()["tries"], 1);
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].filename(), "PAVO-Setup-1.1.27.exe");
}

// Only a signature that fails to verify says something about the installer; one that could
// not be fetched is tried again at the next pass, however often.
TEST_F(UpdaterTest, ASignatureThatCouldNotBeFetchedUsesNoTry) {
  auto up = make();
  // Cut-off replies (0) alternate with HTTP errors. Each one throws InvestorRefusal out of step,
  // not BadSignature, and leaves tries at 0.
  for (const int status : {0, 503, 0, 404, 0}) {
    SCOPED_TRACE(status);
    signature_failures_ = 1;
    signature_status_ = status;
    try {
      up->step();
      ADD_FAILURE() << "the pass went through";
    } catch (const BadSignature& e) {
      ADD_FAILURE() << "taken as a bad signature: " << e.what();
    } catch (const InvestorRefusal& e) {
      EXPECT_EQ(std::string(e.what()), status == 0
                                           ? "설치 파일 서명을 받지 못했습니다(incomplete reply)"
                                           : "설치 파일 서명을 받지 못했습니다(http " + std::to_string(status) + ")");
    }
    EXPECT_EQ(record()["tries"], 0);
    // STEP_EVERY is enough for a new attempt, because no try was used.
    now_ = now_.plus_seconds(Updater::STEP_EVERY);
  }
  EXPECT_TRUE(host_.activities.empty());
  EXPECT_EQ(update_files(), std::vector<std::string>{});

  // With no failures left, the sixth pass fetches, verifies and launches, and that launch is the
  // first try counted.
  up->step();
  EXPECT_EQ(record()["tries"], 1);
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].filename(), "PAVO-Setup-1.1.26.exe");
}

TEST_F(UpdaterTest, SameOlderOrMalformedVersionsAreNeverInstalled) {
  struct Case {
    const char* version;
    bool error;
  };
  // An equal, older or empty version passes quietly. A suffix, path characters or a trailing space
  // throw instead. Each case builds a fresh updater, and update.json must never appear.
  for (const Case& c : std::vector<Case>{{"1.1.25", false},
                                         {"1.1.24", false},
                                         {"1.0.99", false},
                                         {"", false},
                                         {"1.1.26-rc1", true},
                                         {"../../1.1.26", true},
                                         {"1.1.26 ", true}}) {
    SCOPED_TRACE(c.version);
    announce(c.version, srv_->url(INSTALLER_PATH));
    auto up = make();
    if (c.error)
      EXPECT_THROW(up->step(), InvestorRefusal);
    else
      up->step();
    EXPECT_FALSE(std::filesystem::exists(sb_ / "update.json"));
  }
  // Across all the cases, the installer was never fetched.
  EXPECT_EQ(file_hits_[INSTALLER_PATH], 0);
  EXPECT_TRUE(launched_.empty());

  // A reply without "product" is an error too.
  site_body_ = R"({"downloads": {}})";
  EXPECT_THROW(make()->step(), InvestorRefusal);
}

TEST_F(UpdaterTest, RecordCaughtUpByTheRunningVersionIsCleared) {
  std::filesystem::create_directories(sb_ / "update");
  write_file(sb_ / "update" / "PAVO-Setup-1.1.25.exe", "old");
  write_file(sb_ / "update" / "PAVO-Setup-1.1.25.exe.sig", "old");
  write_file(sb_ / "update" / "notes.txt", "kept");
  write_file(sb_ / "update.json", R"({"version":"1.1.25","url":"https://127.0.0.1/x","tries":1,"last_try":0})");
  announce("1.1.25", srv_->url(INSTALLER_PATH));
  // The recorded version is not newer than the running 1.1.25, so the step empties the record to
  // {} and deletes that version's installer and signature. Other files in the folder stay.
  make()->step();
  EXPECT_EQ(record(), Json::object());
  EXPECT_EQ(update_files(), std::vector<std::string>{"notes.txt"});
}

TEST_F(UpdaterTest, WaitsForQuietTimeAndForTheSetupScreen) {
  // Friday 15:59 without futures is not quiet: the installer is fetched and kept, no try used.
  now_ = DateTime(Date(2026, 12, 11), 15, 59);
  auto up = make();
  up->step();
  EXPECT_TRUE(launched_.empty());
  EXPECT_EQ(record()["tries"], 0);
  EXPECT_EQ(update_files().size(), 2u);

  // At 16:00 Friday quiet time has begun, yet an open setup screen still holds the launch back.
  host_.setup_open = true;
  now_ = DateTime(Date(2026, 12, 11), 16, 0);
  up->step();
  EXPECT_TRUE(launched_.empty());
  host_.setup_open = false;
  // The installer kept from the first pass is launched without a new download, so file_hits_ stays
  // at 1.
  up->step();
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launch_args_.size(), 4u);  // the window is shown: no /BACKGROUND=1
  EXPECT_EQ(file_hits_[INSTALLER_PATH], 1);
}

TEST(UpdaterRules, QuietTime) {
  struct Case {
    DateTime t;
    bool futures;
    bool quiet;
  };
  const Date fri(2026, 12, 11), sat(2026, 12, 12), sun(2026, 12, 13);
  // Without futures, weekday evenings from 16:00, nights until 08:00 and Saturday night count as
  // quiet. With futures, Friday night and Saturday before 08:00 are not quiet; Saturday from 08:00
  // and Sunday are.
  for (const Case& c : std::vector<Case>{
           {DateTime(fri, 15, 59), false, false},
           {DateTime(fri, 16, 0), false, true},
           {DateTime(fri, 7, 59), false, true},
           {DateTime(fri, 8, 0), false, false},
           {DateTime(sat, 3, 0), false, true},
           {DateTime(fri, 23, 0), true, false},
           {DateTime(sat, 7, 59), true, false},
           {DateTime(sat, 8, 0), true, true},
           {DateTime(sun, 0, 0), true, true},
       }) {
    SCOPED_TRACE(c.t.iso() + (c.futures ? " futures" : ""));
    EXPECT_EQ(quiet_time(c.t, c.futures), c.quiet);
  }
}

TEST(UpdaterRules, Newer) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  for (const Case& c : std::vector<Case>{{"1.1.26", "1.1.25", true},
                                         {"1.1.25", "1.1.25", false},
                                         {"1.1.24", "1.1.25", false},
                                         {"1.2", "1.1.99", true},
                                         {"1.1.25.1", "1.1.25", true},
                                         {"1.1.25", "1.1.25.0", false},
                                         {"1.10.0", "1.9.0", true},
                                         {"1.01.0", "1.1.0", false},
                                         {"99999999999999999999.0", "9.0", true},
                                         {"", "1.0", false},
                                         {"1.x", "1.0", false},
                                         {"2.0", "1.x", false},
                                         {"1..2", "1.0", false}}) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(newer(c.a, c.b), c.newer);
  }
}

// The program's check and the openssl tool agree on the same files.
TEST_F(UpdaterTest, SignatureCheckAgreesWithOpenssl) {
  const std::string good = installer_bytes(2'500'000);
  std::string changed = good;
  // A bit flipped in the last byte keeps the size but changes the hash.
  changed.back() ^= 0x40;
  const std::filesystem::path dir = sb_ / "sig";
  std::filesystem::create_directories(dir);
  write_file(dir / "pub.pem", key_->public_pem());
  write_file(dir / "good.exe", good);
  write_file(dir / "changed.exe", changed);
  write_file(dir / "empty.exe", "");
  struct Case {
    const char* file;
    std::string sig;
    bool valid;
  };
  const std::string sig = key_->sign(good);
  std::string flipped = sig;
  flipped[0] ^= 1;
  const std::vector<Case> cases = {{"good.exe", sig, true},
                                   {"changed.exe", sig, false},
                                   {"good.exe", flipped, false},
                                   {"good.exe", sig.substr(0, 383), false},
                                   {"empty.exe", key_->sign(""), true}};
  auto up = make();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.file) + " case " + std::to_string(i));
    const std::filesystem::path sig_path = dir / ("sig" + std::to_string(i));
    write_file(sig_path, c.sig);
    // openssl dgst -verify takes the PEM public key and the raw signature file; exit status 0
    // means verified. The single quotes keep each path one shell argument.
    const std::string cmd = "openssl dgst -sha256 -verify '" + (dir / "pub.pem").string() + "' -signature '" +
                            sig_path.string() + "' '" + (dir / c.file).string() + "' >/dev/null 2>&1";
    const bool openssl_ok = std::system(cmd.c_str()) == 0;
    EXPECT_EQ(openssl_ok, c.valid);
    EXPECT_EQ(up->signed_ok(dir / c.file, c.sig), c.valid);
  }
  // The tool reads only as many signature bytes as the modulus has; the program wants exactly
  // that many.
  EXPECT_FALSE(up->signed_ok(dir / "good.exe", sig + "x"));
}

TEST_F(UpdaterTest, AKeyOfAnotherFormIsRefused) {
  SigningKey small(2048);
  // A 2048-bit key and a PEM whose body is no key both make the constructor throw
  // invalid_argument.
  for (const std::string& pem :
       {small.public_pem(), std::string("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")}) {
    UpdaterOptions o;
    o.public_key_pem = pem;
    EXPECT_THROW(make(std::move(o)), std::invalid_argument);
  }
}

// The loop waits before every pass, keeps going after a failed pass and ends on the signal.
TEST_F(UpdaterTest, LoopRunsPassesUntilStopped) {
  // Every service check fails with 503.
  site_status_ = 503;
  auto up = make();
  std::vector<double> waits;
  // The callback stands for the wait before each pass: it advances now_ by the asked time and
  // returns true on its fourth call to end the loop. Passes run after the first three waits, so
  // there are three service hits, and the failures do not end the loop.
  up->run([&](double s) {
    waits.push_back(s);
    now_ = now_.plus_seconds(s);
    return waits.size() > 3;
  });
  EXPECT_EQ(waits, std::vector<double>(4, Updater::STEP_EVERY));
  // The failed check is asked again at every pass.
  EXPECT_EQ(site_hits_, 3);
}

}  // namespace
}  // namespace pavo
