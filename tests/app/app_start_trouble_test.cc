// The program starts whatever its files and folders are like: a damaged or missing file, a
// record file another program holds, a read-only or full profile folder. It then says why in
// Korean (the engine's halt text, the notice, the log), keeps the bad bytes, and orders nothing.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/atomic_file.h"
#include "common/log.h"
#include "store/sqlite_db.h"
#include "store/store.h"
#include "tests/app/app_fixture.h"
#include "tests/support/helpers.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

// A weekday morning inside the trading window: a sound trial profile buys at its first tick.
const char* MORNING = "2025-03-05T10:00:00";

// Log lines and notices of one test.
struct Heard {
  Heard() {
    log::set_sink([this](log::Level level, const std::string& m) {
      std::lock_guard l(mu);
      lines.push_back(std::string(log::level_name(level)) + " " + m);
    });
  }
  ~Heard() { log::set_sink(nullptr); }
  bool logged(const std::string& level, const std::string& part) {
    std::lock_guard l(mu);
    for (const auto& line : lines)
      if (line.rfind(level + " ", 0) == 0 && line.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> notices_of(const char* title) {
    std::lock_guard l(mu);
    std::vector<std::string> out;
    for (const auto& [t, b] : notices)
      if (t == title) out.push_back(b);
    return out;
  }
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> notices;
};

const char* HALT_TITLE = "PAVO · 자동 매매를 멈췄습니다";

// The trial profile as the seed makes it (set up, its start purchase pending), last loaded.
void seed_trial_profile(AppFixture& fx) {
  fs::create_directories(fx.home / "demo");
  fs::copy(fx.pavo_dir / "demo_seed", fx.home / "demo", fs::copy_options::recursive);
  std::ofstream(fx.home / "app.json") << R"({"profile": "demo"})";
}

std::unique_ptr<App> start(AppFixture& fx, Heard& heard) {
  auto o = fx.options();
  o.notifier = [&heard](const std::string& t, const std::string& b) {
    std::lock_guard l(heard.mu);
    heard.notices.emplace_back(t, b);
  };
  return std::make_unique<App>(std::move(o));
}

// After start: the profile is up, halted with a text holding `why`, said once in a notice and in
// the log, and even a tick of its own orders nothing.
void expect_started_and_halted(App& app, Heard& heard, const std::string& why, const std::string& label) {
  auto e = app.engine();
  ASSERT_TRUE(e) << label;
  EXPECT_EQ(app.profile(), "demo") << label;
  EXPECT_NE(e->damage_text().find(why), std::string::npos) << label << ": " << e->damage_text();
  const auto notices = heard.notices_of(HALT_TITLE);
  ASSERT_EQ(notices.size(), 1u) << label;
  EXPECT_EQ(notices[0], e->damage_text()) << label;
  EXPECT_TRUE(heard.logged("ERROR", why)) << label;
  e->tick();
  // The trial account holds no share: nothing was bought (it may not even exist).
  const fs::path account = e->home() / "demo_account.json";
  if (fs::exists(account)) EXPECT_EQ(parse_json(testing::read_file(account))["pos"], Json::object()) << label;
  EXPECT_NE(testing::message_of([&] { e->request(RebalanceReason::Manual); }).find(why), std::string::npos) << label;
}

TEST(AppStartTroubleTest, AProfileNameTheProgramNeverWroteStartsMainAndKeepsTheFile) {
  const char* cases[] = {R"({"profile": "Main"})", R"({"profile": null})",
                         R"({"profile": 5})",      R"({"profile": "../main", "autostart_set": true})",
                         R"({"profile": ""})",     R"({"profile": ".."})",
                         R"({"profile": "/tmp"})"};
  for (const char* bytes : cases) {
    AppFixture fx;
    Heard heard;
    std::ofstream(fx.home / "app.json") << bytes;
    std::unique_ptr<App> app;
    ASSERT_NO_THROW(app = start(fx, heard)) << bytes;
    EXPECT_EQ(app->profile(), "main") << bytes;
    EXPECT_EQ(app->engine()->home(), fx.home / "main") << bytes;
    EXPECT_EQ(testing::read_file(fx.home / "app.json.unreadable"), bytes);
    EXPECT_TRUE(heard.logged("WARNING", "app.json")) << bytes;
    EXPECT_FALSE(fs::exists(fx.home / ".." / "main")) << bytes;
  }
  // Other keys of the file stay.
  AppFixture fx;
  Heard heard;
  std::ofstream(fx.home / "app.json") << R"({"profile": "Demo", "autostart_set": true})";
  auto app = start(fx, heard);
  EXPECT_EQ(app->cfg().get("autostart_set"), true);
}

TEST(AppStartTroubleTest, ADamagedRecordFileOrAMissingLedgerStartsHalted) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> harm;
    const char* why;
  };
  const Case cases[] = {
      {"pavo.db not a database", [](const fs::path& d) { std::ofstream(d / "pavo.db") << std::string(5000, 'x'); },
       "pavo.db 파일을 읽을 수 없어"},
      {"state.json gone", [](const fs::path& d) { fs::remove(d / "state.json"); }, "state.json 파일이 없어"},
  };
  for (const auto& c : cases) {
    AppFixture fx(DateTime::parse_iso(MORNING));
    Heard heard;
    seed_trial_profile(fx);
    c.harm(fx.home / "demo");
    std::unique_ptr<App> app;
    ASSERT_NO_THROW(app = start(fx, heard)) << c.label;
    expect_started_and_halted(*app, heard, c.why, c.label);
    EXPECT_TRUE(app->engine()->store().orders().empty()) << c.label;
    // The investor reads it in the activity list too.
    const auto rows = app->engine()->store().activity(10, "error");
    ASSERT_EQ(rows.size(), 1u) << c.label;
    EXPECT_EQ(rows[0].body, app->engine()->damage_text());
  }
  AppFixture fx(DateTime::parse_iso(MORNING));
  Heard heard;
  seed_trial_profile(fx);
  std::ofstream(fx.home / "demo" / "pavo.db") << std::string(5000, 'x');
  auto app = start(fx, heard);
  EXPECT_EQ(testing::read_file(fx.home / "demo" / "pavo.db.unreadable"), std::string(5000, 'x'));
}

TEST(AppStartTroubleTest, ARecordFileAnotherProgramHoldsStartsHalted) {
  AppFixture fx(DateTime::parse_iso(MORNING));
  Heard heard;
  seed_trial_profile(fx);
  { Store made(fx.home / "demo" / "pavo.db"); }
  std::unique_ptr<App> app;
  {
    sqlite::Connection other(fx.home / "demo" / "pavo.db", false, 0);
    other.exec("BEGIN EXCLUSIVE");
    // The start waits out the store's busy time-out once, then comes up halted.
    ASSERT_NO_THROW(app = start(fx, heard));
    expect_started_and_halted(*app, heard, "다른 프로그램이 기록 파일(pavo.db)을 쓰고 있어", "locked");
    other.exec("ROLLBACK");
  }
  EXPECT_TRUE(app->engine()->store().orders().empty());
  EXPECT_FALSE(fs::exists(fx.home / "demo" / "pavo.db.unreadable"));  // nothing wrong with its bytes
  // Once the other program let go, a new start trades as usual.
  app.reset();
  Heard again;
  app = start(fx, again);
  EXPECT_EQ(app->engine()->damage_text(), "");
  app.reset();
}

// A small file system of its own mounted on a folder for the length of a test; none when this
// machine does not let the test mount one.
class Tmpfs {
 public:
  Tmpfs(const fs::path& dir, const char* size) : dir_(dir) {
    fs::create_directories(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  void read_only() { ASSERT_EQ(::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno; }
  // Writes until the file system has no room left.
  void fill() {
    std::ofstream f(dir_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (f.write(block.data(), block.size()) && f.flush()) {
    }
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

TEST(AppStartTroubleTest, AReadOnlyOrFullProfileFolderStartsHalted) {
  struct Case {
    const char* label;
    bool full;
    const char* why;
  };
  const Case cases[] = {
      {"read-only", false, "에 쓸 수 없어 자동 매매를 모두 멈췄습니다"},
      {"full", true, "디스크 공간이 부족해 자동 매매를 모두 멈췄습니다"},
  };
  for (const auto& c : cases) {
    AppFixture fx(DateTime::parse_iso(MORNING));
    Tmpfs folder(fx.home / "demo", "1m");
    if (!folder.mounted()) GTEST_SKIP() << "no tmpfs mount on this machine (needs root)";
    Heard heard;
    seed_trial_profile(fx);
    if (c.full)
      folder.fill();
    else
      folder.read_only();
    std::unique_ptr<App> app;
    ASSERT_NO_THROW(app = start(fx, heard)) << c.label;
    expect_started_and_halted(*app, heard, c.why, c.label);
    EXPECT_EQ(testing::read_file(fx.home / "demo" / "state.json"),
              testing::read_file(fx.pavo_dir / "demo_seed" / "state.json"))
        << c.label;
    app.reset();
  }
}

}  // namespace
}  // namespace pavo
