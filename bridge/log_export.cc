// The support ZIP: recent log files, activity, orders and state of the active profile, with
// every account number the profile keeps masked and no key, secret or token in it.
#include <zip.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "bridge/everyday_internal.h"
#include "common/masking.h"
#include "common/numeric.h"
#include "common/private_file.h"
#include "common/text.h"
#include "common/version.h"
#include "profile/settings.h"

namespace pavo::bridge {
namespace fs = std::filesystem;
namespace {

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string read_all(int fd, const std::string& name) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "로그 파일을 읽지 못했습니다: " + name);
    }
    out.append(buf, size_t(n));
  }
}

// The log files (names holding ".log") in name order, with their content. Only regular files
// are taken, and never through a symbolic link: a link placed in the folder (or the folder
// being one) would pull any file the user can read into the ZIP. A missing folder has none.
std::vector<std::pair<std::string, std::string>> read_logs(const fs::path& logs_dir) {
  std::vector<std::pair<std::string, std::string>> out;
  Fd dir(::open(logs_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return out;
  std::vector<std::string> names;
  {
    DIR* d = ::fdopendir(::dup(dir.fd));
    if (!d) throw std::system_error(errno, std::generic_category(), "로그 폴더를 읽지 못했습니다");
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name.find(".log") != std::string::npos) names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // Non-blocking: a pipe that carries a log's name must not hold the export.
    Fd file(::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) {
      if (errno == ELOOP || errno == ENOENT) continue;  // a link, or a file rotated away meanwhile
      throw std::system_error(errno, std::generic_category(), "로그 파일을 읽지 못했습니다: " + name);
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.emplace_back(name, read_all(file.fd, name));
  }
  return out;
}

std::string stamp(const DateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d", t.date().year(), t.date().month(), t.date().day(), t.hour(),
                t.minute());
  return buf;
}

// One ZIP being written to a temporary name; removed unless committed.
class ZipWriter {
 public:
  explicit ZipWriter(const fs::path& path) : path_(path) {
    // libzip gives the archive the rights of the file it replaces: made first, it is the
    // owner's alone.
    try {
      touch_private(path);
    } catch (const std::system_error& e) {
      throw std::runtime_error(std::string("로그 파일을 만들지 못했습니다: ") + e.code().message());
    }
    int err = 0;
    zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip_) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, err);
      const std::string what = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      throw std::runtime_error("로그 파일을 만들지 못했습니다: " + what);
    }
  }
  ~ZipWriter() {
    if (zip_) zip_discard(zip_);
    if (!committed_) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  void add(const std::string& name, const std::string& content) {
    // libzip reads the buffer at zip_close: it keeps its own copy and frees it. One byte at
    // least: malloc(0) may answer null, which would read as memory running out.
    void* copy = std::malloc(std::max<size_t>(content.size(), 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, content.data(), content.size());
    // libzip takes no buffer of length 0 and would never free it: an empty member (a day's log
    // with no line) is handed none.
    const bool empty = content.empty();
    zip_source_t* src = zip_source_buffer(zip_, empty ? nullptr : copy, content.size(), empty ? 0 : 1);
    if (empty || !src) std::free(copy);
    if (!src) fail();
    const zip_int64_t idx = zip_file_add(zip_, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      fail();
    }
    if (zip_set_file_compression(zip_, zip_uint64_t(idx), ZIP_CM_DEFLATE, 0) != 0) fail();
  }
  void close() {
    if (zip_close(zip_) != 0) fail();
    zip_ = nullptr;
  }
  void committed() { committed_ = true; }

 private:
  [[noreturn]] void fail() {
    throw std::runtime_error(std::string("로그 파일을 쓰지 못했습니다: ") + zip_strerror(zip_));
  }
  fs::path path_;
  zip_t* zip_ = nullptr;
  bool committed_ = false;
};

// The kind of account as the investor knows it.
std::string env_name(const std::optional<std::string>& env) {
  if (!env) return "";
  if (*env == "demo") return "체험 계좌";
  if (*env == "real") return "실전 계좌";
  if (*env == "mock") return "모의투자 계좌";
  return *env;
}

}  // namespace

fs::path downloads_dir(const fs::path& home, const fs::path& config_home) {
  std::ifstream in(config_home / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=";
  while (in && std::getline(in, line)) {
    const std::string_view l = strip(line);
    if (!l.starts_with(key)) continue;
    std::string v(strip(l.substr(key.size())));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v == "$HOME" || v == "$HOME/") return home;
    if (v.starts_with("$HOME/")) return home / v.substr(6);
    if (!v.empty() && v.front() == '/') return fs::path(v);
    // A relative entry is not valid in that file: the default stands.
  }
  return home / "Downloads";
}

ExportFolder export_folder(const fs::path& downloads, const fs::path& home) {
  std::error_code ec;
  if (fs::is_directory(downloads, ec)) return {downloads, ""};
  // A fresh desktop may not have made its download folder yet: it is made as the desktop
  // would when it first needs it.
  if (fs::create_directories(downloads, ec) && !ec) {
    return {downloads, "다운로드 폴더가 없어 새로 만들었습니다."};
  }
  if (fs::is_directory(home, ec)) return {home, "다운로드 폴더를 만들지 못해 홈 폴더에 저장했습니다."};
  throw InvestorRefusal("다운로드 폴더를 찾지 못했습니다: " + downloads.string());
}

fs::path export_logs(Engine& e, const fs::path& logs_dir, const fs::path& out_dir, DateTime local_now) {
  if (!fs::is_directory(out_dir)) throw InvestorRefusal("다운로드 폴더를 찾지 못했습니다: " + out_dir.string());
  const fs::path target = out_dir / ("PAVO_로그_" + stamp(local_now) + ".zip");
  const fs::path temp = out_dir / (".PAVO_로그_" + stamp(local_now) + ".zip.part");

  // The vault is read once; when it cannot be read nothing is masked by name.
  const Json vault = e.vault().load();
  std::vector<std::string> accounts;
  for (const char* k : {"account", "fut_fx_account", "fut_bond_account", "ovl_dom_account", "ovl_ovs_account"}) {
    const Json v = vault.value(k, Json(""));
    accounts.push_back(v.is_string() ? v.get<std::string>() : "");
  }
  const std::vector<std::string> secrets = vault_secrets(vault);
  // Secrets first: masking a run of digits inside a secret would leave the rest of it standing.
  // Then what this process met besides (an account typed but not yet stored, a key replaced).
  auto clean = [&](const std::string& text) { return mask_accounts(redact(hide_secrets(text, secrets)), accounts); };

  const std::string cutoff = e.now().plus_seconds(-double(LOG_DAYS) * 86400).iso();
  ZipWriter zip(temp);

  for (const auto& [name, text] : read_logs(logs_dir))
    zip.add("logs/" + utf8_sanitize(name), clean(utf8_sanitize(text)));

  Json activity = Json::array();
  for (const auto& row : everyday::activity_json(e.records().activity(LOG_ACTIVITY_ROWS))) {
    if (row.value("ts", "") >= cutoff) activity.push_back(row);
  }
  zip.add("activity.json", clean(dump_pretty(activity)));
  zip.add("orders.json", clean(dump_pretty(everyday::orders_json(e.records().orders_between(cutoff)))));
  zip.add("state.json", clean(dump_pretty(e.state_data())));
  const Settings s = e.reading().settings;
  zip.add("info.txt",
          clean(std::string("PAVO ") + VERSION + "\n계좌 " + s.account_masked + "\n종류 " + env_name(s.env) + "\n"));
  zip.close();

  std::error_code rename_error;
  fs::rename(temp, target, rename_error);
  if (rename_error) throw std::runtime_error("로그 파일을 저장하지 못했습니다: " + target.string());
  zip.committed();
  return target;
}

namespace everyday {

void add_export_method(MethodTable& table, AppView& app) {
  table.add("export_logs", [&app](const Json&) {
    const char* home_env = std::getenv("HOME");
    if (!home_env || !*home_env) throw InvestorRefusal("홈 폴더를 찾지 못했습니다.");
    const fs::path home(home_env);
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const fs::path config = xdg && *xdg == '/' ? fs::path(xdg) : home / ".config";
    auto e = app.engine();
    // The data folder holds the profiles' folders and the log folder side by side.
    const fs::path logs = e->home().parent_path() / "logs";
    const ExportFolder out = export_folder(downloads_dir(home, config), home);
    return Json{{"path", export_logs(*e, logs, out.dir, now_local()).string()}, {"note", out.note}};
  });
}

}  // namespace everyday
}  // namespace pavo::bridge
