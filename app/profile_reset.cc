#include "app/profile_reset.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "common/log.h"
#include "common/numeric.h"
#include "profile/vault.h"

namespace pavo {
namespace fs = std::filesystem;
namespace {

constexpr const char* ASIDE_MARK = ".removing";

std::function<void()>& probe_slot() {
  static std::function<void()> probe;
  return probe;
}

// The hidden name a profile's folder takes while it is deleted: ".main.removing", with a
// number added when an earlier leftover of that name could not be deleted yet.
fs::path free_aside(const fs::path& home, const std::string& name) {
  const std::string base = "." + name + ASIDE_MARK;
  for (int i = 0;; ++i) {
    fs::path p = home / (i == 0 ? base : base + "-" + std::to_string(i));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
  }
}

// The profile a leftover came from, or "" for any other entry of the data folder.
std::string profile_of_leftover(const std::string& file_name) {
  for (const char* name : {MAIN_PROFILE, DEMO_PROFILE}) {
    const std::string base = std::string(".") + name + ASIDE_MARK;
    if (file_name == base || file_name.starts_with(base + "-")) return name;
  }
  return "";
}

}  // namespace

void set_reset_probe(std::function<void()> probe) { probe_slot() = std::move(probe); }

void reset_probe() {
  if (const auto& p = probe_slot()) p();
}

std::optional<fs::path> move_profile_aside(const fs::path& home, const std::string& name) {
  const fs::path folder = home / name;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) {
    if (ec && ec != std::errc::no_such_file_or_directory) {
      log::error("프로필 폴더 확인 실패 " + folder.string() + ": " + ec.message());
      throw InvestorRefusal(RESET_MOVE_FAILED);
    }
    return std::nullopt;
  }
  const fs::path aside = free_aside(home, name);
  reset_probe();
  fs::rename(folder, aside, ec);
  if (ec) {
    log::error("프로필 폴더 이동 실패 " + folder.string() + ": " + ec.message());
    throw InvestorRefusal(RESET_MOVE_FAILED);
  }
  return aside;
}

bool put_profile_back(const fs::path& home, const std::string& name, const fs::path& aside) {
  std::error_code ec;
  fs::rename(aside, home / name, ec);
  if (ec) log::error("프로필 폴더 되돌리기 실패 " + aside.string() + ": " + ec.message());
  return !ec;
}

void remove_moved_profile(const fs::path& aside) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(aside, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) log::warning("프로필 폴더 목록 읽기 실패 " + aside.string() + ": " + ec.message());
  // Deepest first: a folder is removed after what it holds. Links are removed, never followed.
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) { return a > b; });
  entries.push_back(aside);
  for (const auto& p : entries) {
    reset_probe();
    std::error_code rec;
    fs::remove(p, rec);
    if (rec) log::warning("프로필 파일 삭제 실패 " + p.string() + ": " + rec.message());
  }
}

void clean_reset_leftovers(const fs::path& home) {
  std::vector<std::pair<fs::path, std::string>> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = profile_of_leftover(it->path().filename().string());
    if (!name.empty()) leftovers.emplace_back(it->path(), name);
  }
  for (const auto& [aside, name] : leftovers) {
    log::warning("끝나지 않은 프로필 초기화를 마무리합니다 " + aside.string());
    std::error_code vec;
    // The keys are found by the path of the profile's vault file: a profile set up again
    // since has a vault file there, and its keys are not the leftover's.
    if (fs::exists(aside / "vault.bin", vec) && !fs::exists(home / name / "vault.bin", vec)) {
      try {
        Vault(home / name / "vault.bin").clear();
      } catch (const std::exception& e) {
        log::warning(std::string("남은 키 정보 삭제 실패 ") + e.what());
      }
    }
    remove_moved_profile(aside);
  }
}

}  // namespace pavo
