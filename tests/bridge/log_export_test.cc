// The support ZIP: masking of account numbers, the Downloads folder, and a whole export on a
// trial profile whose settings, state, log files and database carry planted account numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

#include <sys/stat.h>

#include "bridge/everyday.h"
#include "profile/settings.h"
#include "tests/bridge/everyday_fixture.h"
#include "tests/support/helpers.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using pavo::mask_accounts;
using testing::EverydayTest;

TEST(MaskAccountsTest, StoredAccountsInEveryWrittenFormAndOtherEightTwoNumbers) {
  const std::vector<std::string> accounts = {"5012345678", "", "12345", "60987654-32"};
  const std::pair<const char*, const char*> cases[] = {
      {"계좌 5012345678 조회", "계좌 ****5678 조회"},
      {"계좌 50123456-78 조회", "계좌 ****5678 조회"},
      {"계좌 50123456 78 조회", "계좌 ****5678 조회"},
      {"5-0-1-2-3-4-5-6-7-8", "****5678"},
      {"(5012 3456 78)", "(****5678)"},
      {"5012345678,5012345678", "****5678,****5678"},
      // A longer number that holds it is another number.
      {"15012345678", "15012345678"},
      {"50123456789", "50123456789"},
      // Two separators between neighbouring digits are not one number; its first 8 digits
      // alone are still the account's.
      {"50123456--78", "****3456--78"},
      // An account stored with a hyphen is searched by its digits.
      {"6098765432", "****5432"},
      {"60987654-32", "****5432"},
      // Fewer than 6 digits are not searched for.
      {"번호 12345 끝", "번호 12345 끝"},
      // Any other 8-2 number.
      {"다른 계좌 11112222-33.", "다른 계좌 ****2222-33."},
      {"111122223-33", "111122223-33"},
      {"11112222-333", "11112222-333"},
      {"", ""},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(mask_accounts(text, accounts), masked) << text;
}

TEST(MaskAccountsTest, EveryOtherFormOfAStoredAccount) {
  const std::vector<std::string> accounts = {"5012345678"};
  const std::pair<const char*, const char*> cases[] = {
      // Blanks and dashes a person or another program writes.
      {"계좌 50123456\u00A078 조회", "계좌 ****5678 조회"},
      {"계좌 50123456\u300078 조회", "계좌 ****5678 조회"},
      {"계좌 50123456\u201378", "계좌 ****5678"},
      {"5012\u20143456\u221278", "****5678"},
      {"50123456\u200B78", "****5678"},
      {"50123456\uFF0D78", "****5678"},
      // Full-width digits, alone or mixed.
      {"계좌 \uFF15\uFF10\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17\uFF18", "계좌 ****5678"},
      {"50123456\uFF0D\uFF17\uFF18.", "****5678."},
      // The 8-digit part alone, as the firms' requests carry it.
      {"CANO=50123456&ACNT_PRDT_CD=78", "CANO=****3456&ACNT_PRDT_CD=78"},
      {R"({"CANO": "50123456", "ACNT_PRDT_CD": "78"})", R"({"CANO": "****3456", "ACNT_PRDT_CD": "78"})"},
      // Only as one run of digits: parted, 8 digits are as often a date or a code and a count.
      {"계좌 5012-3456", "계좌 5012-3456"},
      // Still never inside a longer number, of either width.
      {"150123456", "150123456"},
      {"50123456\uFF17", "50123456\uFF17"},
      {"\uFF115012345678", "\uFF115012345678"},
      {"50123456\u00A0\u00A078", "****3456\u00A0\u00A078"},
      // Bytes that are not UTF-8 are neither digits nor blanks.
      {"50123456\xC2 78", "****3456\xC2 78"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(mask_accounts(text, accounts), masked) << text;
}

TEST(HideSecretsTest, EveryStoredSecretWhateverItsLengthAndNothingElse) {
  const Json vault = {
      {"appkey", "PSlongAppKey0123456789"},
      {"appsecret", "s3cr"},
      {"account", "5012345678"},
      {"company_key", "co\"k\\ey"},
      {"dart_key", ""},
      {"token",
       Json{{"broker", "kis"}, {"env", "real"}, {"key", "456789"}, {"token", "tok9"}, {"exp", "2025-03-06T10:00:00"}}}};
  const std::vector<std::string> secrets = vault_secrets(vault);
  EXPECT_EQ(secrets, (std::vector<std::string>{"PSlongAppKey0123456789", "s3cr", "co\"k\\ey", "tok9"}));
  const std::pair<const char*, const char*> cases[] = {
      {"appkey=PSlongAppKey0123456789&x", "appkey=[비공개]&x"},
      {"keyPSlongAppKey0123456789", "key[비공개]"},  // a long one wherever it stands
      {"secret s3cr, token tok9.", "secret [비공개], token [비공개]."},
      {"Bearer tok9", "Bearer [비공개]"},
      // A short one only as a word of its own.
      {"s3cret tok99 xs3cr", "s3cret tok99 xs3cr"},
      {R"({"company_key": "co\"k\\ey"})", R"({"company_key": "[비공개]"})"},
      {"company co\"k\\ey", "company [비공개]"},
      // The token record's other fields are not secrets.
      {"토큰 만료 2025-03-06T10:00:00 (kis, real)", "토큰 만료 2025-03-06T10:00:00 (kis, real)"},
  };
  for (const auto& [text, hidden] : cases) EXPECT_EQ(hide_secrets(text, secrets), hidden) << text;
}

TEST(DownloadsDirTest, ReadsTheUserDirsFileElseDownloads) {
  testing::Sandbox box;
  const fs::path home = box.dir() / "home";
  const fs::path config = home / ".config";
  fs::create_directories(config);
  EXPECT_EQ(bridge::downloads_dir(home, config), home / "Downloads");
  const std::pair<const char*, fs::path> cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/다운로드\"\n", home / "다운로드"},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/no\"\nXDG_DESKTOP_DIR=\"$HOME/바탕화면\"\n  XDG_DOWNLOAD_DIR=\"$HOME/받은 파일\"\n",
       home / "받은 파일"},
      {"XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", fs::path("/srv/downloads")},
      {"XDG_DOWNLOAD_DIR=\"relative/dir\"\n", home / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home},
  };
  for (const auto& [text, expected] : cases) {
    std::ofstream(config / "user-dirs.dirs") << text;
    EXPECT_EQ(bridge::downloads_dir(home, config), expected) << text;
  }
}

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  ~EnvVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs a command (arguments are test-made paths without quotes) and returns its output.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

// Account numbers planted in every place a profile keeps text; none may leave in the ZIP.
const char* const MAIN = "5012345678";
const char* const FUT_FX = "6098765432";
const char* const FUT_BOND = "7011223344";
const char* const OVL_DOM = "8055667788";
const char* const OVL_OVS = "9077889900";
const char* const APP_KEY = "PSplantedKey0123456789abcdef";
const char* const APP_SECRET = "planted/SECRET+abcdefghijklmnopqrstuvwxyz0123";
const char* const TOKEN = "eyJplantedTOKENvalue0123456789";
// A key that holds the account's digits: masking the account first would leave the rest of it.
const char* const DART_KEY = "dk5012345678zz";

class LogExportTest : public EverydayTest {
 protected:
  void SetUp() override {
    EverydayTest::SetUp();
    home = fx.box.dir() / "home";
    fs::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/다운로드\"\n";
    fs::create_directories(home / "다운로드");
  }

  void plant() {
    auto e = bought();
    e->vault().save(Json{{"appkey", APP_KEY},
                         {"appsecret", APP_SECRET},
                         {"account", MAIN},
                         {"fut_fx_account", FUT_FX},
                         {"fut_bond_account", FUT_BOND},
                         {"ovl_dom_account", OVL_DOM},
                         {"ovl_ovs_account", OVL_OVS},
                         {"dart_key", DART_KEY},
                         {"token", Json{{"token", TOKEN}, {"exp", "2099-12-31T23:59:59"}}}});
    e->settings().set("account_masked", "50123456-78");
    e->settings().save();
    e->state().set("broker_error", std::string("계좌 ") + FUT_FX + " 조회 실패, 해외 9077-8899-00");
    e->state().save();
    e->store().log("setting", "선물 계좌 연결", std::string("국채 ") + FUT_BOND + " · 국내 80556677 88");
    e->store().add_order("run-x", "278530", "KODEX 200TR", Side::Buy, 1, 0, 0, 0, "failed",
                         std::string("계좌 ") + MAIN + " 주문 거절 (다른 계좌 11112222-33)");
    // An entry older than the export's 90 days.
    fx.clock.set(at("2024-11-01T10:00:00"));
    e->store().log("setting", "오래된 기록", "지난해 가을");
    fx.clock.set(at("2025-03-05T10:05:00"));

    const fs::path logs = fx.box.dir() / "logs";
    fs::create_directories(logs);
    std::ofstream(logs / "pavo.log") << "INFO 연결 " << MAIN << "\nERROR 50123456-78 키 " << APP_KEY << " 토큰 "
                                     << TOKEN << "\nWARNING 잘못된 바이트 \xff\xfe 끝\nINFO 공시 키 " << DART_KEY
                                     << "\n";
    std::ofstream(logs / "pavo.log.2025-03-04") << "INFO 어제 " << OVL_OVS << " · " << "5012-3456-78\n";
    std::ofstream(logs / "pavo.log.2025-03-02");  // a day with no line: an empty member
    std::ofstream(logs / "notes.txt") << "이 파일은 로그가 아닙니다 " << MAIN << "\n";
  }

  fs::path home;
};

TEST_F(LogExportTest, TheZipHoldsTheRecordsWithEveryStoredAccountMaskedAndNoSecret) {
  plant();
  EnvVar h("HOME", home.string());
  EnvVar x("XDG_CONFIG_HOME", std::nullopt);
  const Json r = call("export_logs");
  ASSERT_EQ(r["ok"], true) << r.dump();
  const fs::path zip = r["path"].get<std::string>();
  EXPECT_EQ(zip.parent_path(), home / "다운로드");
  EXPECT_TRUE(std::regex_match(zip.filename().string(), std::regex("PAVO_로그_\\d{8}_\\d{4}\\.zip"))) << zip;
  ASSERT_TRUE(fs::exists(zip));
  // Only the finished file is left in the folder.
  size_t files = 0;
  for (const auto& f : fs::directory_iterator(home / "다운로드")) files += f.is_regular_file();
  EXPECT_EQ(files, 1u);

  int status = -1;
  const std::string tested = run("unzip -t '" + zip.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << tested;
  const std::string listing = run("unzip -Z1 '" + zip.string() + "'");
  EXPECT_EQ(listing,
            "logs/pavo.log\nlogs/pavo.log.2025-03-02\nlogs/pavo.log.2025-03-04\nactivity.json\norders.json\nstate."
            "json\ninfo.txt\n");
  EXPECT_NE(run("unzip -Zv '" + zip.string() + "'").find("deflated"), std::string::npos);

  std::map<std::string, std::string> members;
  for (const char* m : {"logs/pavo.log", "logs/pavo.log.2025-03-04", "activity.json", "orders.json", "state.json", "info.txt"}) {
    members[m] = run("unzip -p '" + zip.string() + "' '" + m + "'");
  }
  // No stored account in any written form, no key, secret or token.
  const std::regex any_account("5\\D?0\\D?1\\D?2\\D?3\\D?4\\D?5\\D?6\\D?7\\D?8|6098765432|7011223344|8055667788|"
                               "80556677.88|9077889900|9077.8899.00");
  for (const auto& [name, text] : members) {
    EXPECT_FALSE(std::regex_search(text, any_account)) << name << ":\n" << text;
    for (const char* secret : {APP_KEY, APP_SECRET, TOKEN, DART_KEY, "dk****"})
      EXPECT_EQ(text.find(secret), std::string::npos) << name;
  }
  EXPECT_NE(members["logs/pavo.log"].find("INFO 공시 키 [비공개]\n"), std::string::npos) << members["logs/pavo.log"];
  EXPECT_NE(members["logs/pavo.log"].find("INFO 연결 ****5678\nERROR ****5678 키 "), std::string::npos)
      << members["logs/pavo.log"];
  EXPECT_NE(members["logs/pavo.log"].find("\xEF\xBF\xBD"), std::string::npos) << "undecodable bytes are replaced";
  EXPECT_NE(members["logs/pavo.log.2025-03-04"].find("****9900 · ****5678"), std::string::npos);
  EXPECT_EQ(run("unzip -p '" + zip.string() + "' logs/pavo.log.2025-03-02"), "");
  EXPECT_NE(members["orders.json"].find("****2222-33"), std::string::npos);
  EXPECT_EQ(members["info.txt"].substr(0, 6), "PAVO 1");
  EXPECT_NE(members["info.txt"].find("\n계좌 ****5678\n종류 체험 계좌\n"), std::string::npos) << members["info.txt"];

  // The records: 90 days of activity, newest first; the orders; the whole state.
  const Json activity = parse_json(members["activity.json"]);
  ASSERT_FALSE(activity.empty());
  for (const auto& a : activity) EXPECT_NE(a["title"], "오래된 기록");
  for (size_t i = 1; i < activity.size(); ++i) EXPECT_GT(activity[i - 1]["id"], activity[i]["id"]);
  EXPECT_EQ(activity[0]["title"], "선물 계좌 연결");
  EXPECT_EQ(activity[0]["body"], "국채 ****3344 · 국내 ****7788");
  const Json orders = parse_json(members["orders.json"]);
  EXPECT_EQ(orders.size(), fx.engine->store().orders("", -1).size());
  const Json state = parse_json(members["state.json"]);
  std::vector<std::string> keys, expected;
  for (const auto& [k, v] : state.items()) keys.push_back(k);
  const Json kept = fx.engine->state().data();
  for (const auto& [k, v] : kept.items()) expected.push_back(k);
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(state["broker_error"], "계좌 ****5432 조회 실패, 해외 ****9900");
  EXPECT_EQ(members["state.json"].find("\\u"), std::string::npos) << "non-ASCII text is kept";
  EXPECT_EQ(members["state.json"].substr(0, 3), "{\n ") << "indent of 1";

  // A second export in the same minute replaces the first.
  const Json again = call("export_logs");
  ASSERT_EQ(again["ok"], true);
  if (again["path"] == r["path"]) {
    files = 0;
    for (const auto& f : fs::directory_iterator(home / "다운로드")) files += f.is_regular_file();
    EXPECT_EQ(files, 1u);
  }
}

TEST_F(LogExportTest, TheZipIsTheOwnersAloneAndTakesNoLinkOrOtherFileFromTheLogsFolder) {
  testing::ScopedUmask open_umask(022);
  plant();
  const fs::path logs = fx.box.dir() / "logs";
  std::ofstream(fx.box.dir() / "elsewhere.txt") << "OUTSIDE-TEXT\n";
  fs::create_symlink(fx.box.dir() / "elsewhere.txt", logs / "pavo.log.2025-03-03");
  fs::create_symlink("/proc/self/environ", logs / "environ.log");
  fs::create_directories(logs / "folder.log");
  ASSERT_EQ(::mkfifo((logs / "pipe.log").c_str(), 0600), 0);
  EnvVar h("HOME", home.string());
  EnvVar x("XDG_CONFIG_HOME", std::nullopt);
  const Json r = call("export_logs");
  ASSERT_EQ(r["ok"], true) << r.dump();
  const fs::path zip = r["path"].get<std::string>();
  EXPECT_EQ(testing::mode_of(zip), 0600u);
  const std::string listing = run("unzip -Z1 '" + zip.string() + "'");
  EXPECT_EQ(listing,
            "logs/pavo.log\nlogs/pavo.log.2025-03-02\nlogs/pavo.log.2025-03-04\nactivity.json\norders.json\nstate."
            "json\ninfo.txt\n");
  EXPECT_EQ(run("unzip -p '" + zip.string() + "'").find("OUTSIDE-TEXT"), std::string::npos);

  // A logs folder that is itself a link gives no log files.
  fs::rename(logs, fx.box.dir() / "real-logs");
  fs::create_symlink(fx.box.dir() / "real-logs", logs);
  const Json again = call("export_logs");
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(run("unzip -Z1 '" + again["path"].get<std::string>() + "'"),
            "activity.json\norders.json\nstate.json\ninfo.txt\n");
}

TEST_F(LogExportTest, AMissingDownloadsFolderIsMadeElseTheHomeFolderTakesTheFileAndSaysSo) {
  plant();
  fs::remove_all(home / "다운로드");
  EnvVar h("HOME", home.string());
  EnvVar x("XDG_CONFIG_HOME", std::nullopt);
  const Json r = call("export_logs");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(fs::path(r["path"].get<std::string>()).parent_path(), home / "다운로드");
  EXPECT_EQ(r["note"], "다운로드 폴더가 없어 새로 만들었습니다.");
  const Json again = call("export_logs");
  EXPECT_EQ(again["note"], "") << "the folder is there now";

  // A download folder that cannot be made (a file stands in its way): the home folder, said.
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/막힘/받은 파일\"\n";
  std::ofstream(home / "막힘") << "a file, not a folder";
  const Json fallback = call("export_logs");
  ASSERT_EQ(fallback["ok"], true) << fallback.dump();
  EXPECT_EQ(fs::path(fallback["path"].get<std::string>()).parent_path(), home);
  EXPECT_EQ(fallback["note"], "다운로드 폴더를 만들지 못해 홈 폴더에 저장했습니다.");

  // Without a user-dirs entry the folder is ~/Downloads, made as well.
  fs::remove(home / ".config" / "user-dirs.dirs");
  const Json ok = call("export_logs");
  ASSERT_EQ(ok["ok"], true) << ok.dump();
  EXPECT_EQ(fs::path(ok["path"].get<std::string>()).parent_path(), home / "Downloads");
}

TEST(ExportFolderTest, NeitherFolderUsableIsAClearError) {
  testing::Sandbox box;
  std::ofstream(box.dir() / "file") << "x";
  const auto what = [&] {
    try {
      bridge::export_folder(box.dir() / "file" / "Downloads", box.dir() / "no-home");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  }();
  EXPECT_TRUE(what.starts_with("다운로드 폴더를 찾지 못했습니다: ")) << what;
}

TEST_F(LogExportTest, AFileThatCannotBeWrittenFailsTheExportAndLeavesNoTemporaryFile) {
  plant();
  // The export's name is taken by a folder (for this minute and the next), so the finished
  // ZIP cannot take its place.
  const DateTime now = now_local();
  for (const DateTime t : {now, now.plus_seconds(60)}) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d", t.date().year(), t.date().month(), t.date().day(),
                  t.hour(), t.minute());
    fs::create_directories(home / "다운로드" / ("PAVO_로그_" + std::string(stamp) + ".zip") / "inside");
  }
  EnvVar h("HOME", home.string());
  EnvVar x("XDG_CONFIG_HOME", std::nullopt);
  const Json r = call("export_logs");
  EXPECT_EQ(r["ok"], false) << r.dump();
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("로그 파일을 저장하지 못했습니다: ")) << r.dump();
  for (const auto& f : fs::directory_iterator(home / "다운로드")) EXPECT_TRUE(f.is_directory()) << f.path();
}

}  // namespace
}  // namespace pavo
