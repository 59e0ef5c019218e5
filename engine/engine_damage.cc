// Damaged settings, state and sleeve files: the engine trades nothing on a ledger it could not
// read.
// The same holds for a missing state file of a set-up profile, a damaged pavo.db or trial
// account file, and a profile folder that cannot be written (read-only, full) or a pavo.db
// that another program holds: the engine starts, says why in Korean and trades nothing.
//
// A state.json read as the defaults would make the core's cash 0 and its own ledger empty:
// the ETFs already bought would drop out of management without a word and the next save
// would bury the real figures. So the files are checked at load (JsonFile keeps the bad bytes
// aside) and here the engine stops all trading for the whole run and says what to do. The
// halt is not the "schema" record on purpose: the daily re-check would clear that one and
// trade on the empty ledger. It lasts while a kept copy exists, so a restart keeps it too.
#include <cerrno>
#include <system_error>

#include "common/atomic_file.h"
#include "common/log.h"
#include "common/numeric.h"
#include "engine/engine.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;

// Room a state save needs with margin: a folder that cannot take this much cannot keep the books.
constexpr size_t WRITE_PROBE_BYTES = 64 * 1024;
// The trial account's kept copies (the adapter's name for them).
constexpr const char* TRIAL_KEPT_SUFFIX = ".unreadable";

std::string damage_sentence(const FileDamage& d) {
  std::string s = d.key.empty() ? d.file + " 파일을 읽을 수 없어" : d.file + "의 '" + d.key + "' 값이 올바르지 않아";
  s += " 자동 매매를 모두 멈췄습니다. ";
  if (d.kept.empty()) {
    s += "원래 파일은 그 자리에 그대로 있습니다. ";
  } else {
    std::string names;
    for (const auto& p : d.kept) names += (names.empty() ? "" : ", ") + p.filename().string();
    s += "원래 내용은 " + names + " 파일로 보관했습니다. ";
  }
  s += "먼저 증권사 앱에서 보유 종목과 예수금을 확인해 주세요. 보관한 파일을 고쳐 " + d.file +
       " 자리에 되돌려 놓거나 프로필을 초기화하면 다시 운용합니다.";
  return s;
}

// A profile file that should be there and is not.
std::string missing_sentence(const std::string& file) {
  return file +
         " 파일이 없어 자동 매매를 모두 멈췄습니다. 먼저 증권사 앱에서 보유 종목과 예수금을 확인해 주세요. "
         "백업해 둔 " +
         file + " 파일을 프로필 폴더에 되돌려 놓거나 프로필을 초기화하면 다시 운용합니다.";
}

const char* const RESTART = " 문제를 해결한 뒤 PAVO를 다시 시작하면 다시 운용합니다.";

std::string folder_sentence(int err, const fs::path& dir) {
  if (err == ENOSPC || err == EDQUOT)
    return "디스크 공간이 부족해 자동 매매를 모두 멈췄습니다. 공간을 확보해 주세요." + std::string(RESTART);
  return "데이터 폴더(" + dir.string() +
         ")에 쓸 수 없어 자동 매매를 모두 멈췄습니다. 폴더의 쓰기 권한과 디스크 상태를 확인해 주세요." +
         std::string(RESTART);
}

// Why the profile folder cannot take the writes trading needs, or none.
std::optional<std::string> folder_trouble(const fs::path& dir) {
  try {
    probe_writable(dir, WRITE_PROBE_BYTES);
    return std::nullopt;
  } catch (const std::system_error& e) {
    log::error(std::string("데이터 폴더에 쓰지 못했습니다: ") + e.what());
    return folder_sentence(e.code().value(), dir);
  }
}

std::string store_trouble(const StoreError& e) {
  if (e.busy())
    return "다른 프로그램이 기록 파일(pavo.db)을 쓰고 있어 자동 매매를 모두 멈췄습니다. pavo.db를 연 프로그램을 닫아 "
           "주세요." +
           std::string(RESTART);
  if (e.full()) return folder_sentence(ENOSPC, {});
  return "기록 파일(pavo.db)을 열지 못해 자동 매매를 모두 멈췄습니다. 데이터 폴더의 쓰기 권한과 디스크 상태를 확인해 "
         "주세요." +
         std::string(RESTART);
}

}  // namespace

void Engine::check_files() {
  try {
    for (const auto& name : remove_leftover_tmp(home_)) log::info("중단된 저장의 임시 파일을 지웠습니다: " + name);
  } catch (const std::exception& e) {
    log::warning(std::string("임시 파일 정리 실패 ") + e.what());
  }

  // Troubles of the folder and the record store: each its own sentence, the folder's first.
  std::vector<std::string> troubles;
  const std::optional<std::string> folder = folder_trouble(home_);
  if (folder) troubles.push_back(*folder);
  std::optional<FileDamage> store_damage;
  bool store_usable = false;
  try {
    const Store::Opening opening = store_.open_checked();
    store_usable = !opening.damaged || opening.kept;
    if (opening.damaged) {
      log::error("pavo.db가 손상되어 " +
                 (opening.kept ? opening.kept->filename().string() + "로 옮겼습니다" : "옮기지 못했습니다"));
      store_damage = FileDamage{"pavo.db", "", {}};
    }
  } catch (const StoreError& e) {
    // Each further use would wait out the busy time-out or fail the same way.
    log::error(std::string("pavo.db를 열지 못했습니다: ") + e.what());
    if (!folder) troubles.push_back(store_trouble(e));
  }
  if (auto kept = kept_copies(store_.path(), Store::KEPT_SUFFIX); !kept.empty() || store_damage)
    store_damage = FileDamage{"pavo.db", "", std::move(kept)};

  const auto& settings_damage = settings_.damage();
  std::optional<FileDamage> state_damage = state_.damage();
  const bool configured = value_of<&Settings::configured>(settings_);
  // The sleeves' files hold ledgers as state.json does: a damaged one read as its defaults
  // would switch the sleeve off, free its cash for the core and drop its holdings from every
  // ledger.
  std::vector<FileDamage> damaged = sleeve_damage_;
  if (state_damage) damaged.insert(damaged.begin(), *state_damage);
  if (!damaged.empty() && !settings_damage && !configured) {
    // Before the first setup these files hold nothing of the investor's and setup writes them
    // whole, so their kept copies are renamed out of the way instead of holding the profile.
    for (const auto& d : damaged) {
      for (const auto& p : d.kept) {
        try {
          move_aside(p, ".old");
        } catch (const std::exception& e) {
          log::warning(std::string("보관 파일 이름 변경 실패 ") + e.what());
        }
      }
      log::warning("설정 전 프로필의 " + d.file + "이 손상되어 기본값으로 시작합니다.");
    }
    damaged.clear();
    state_damage.reset();
  }

  // A set-up profile (or one that has ordered) whose ledger file is gone would trade on an
  // empty ledger: the account's shares would drop out of management without a word. Nothing
  // may write the defaults in its place either, or the next start would believe them.
  std::string missing_state;
  std::error_code ec;
  if (!state_damage && !settings_damage && !std::filesystem::exists(state_.path(), ec)) {
    bool ordered = false;
    if (store_usable && !store_damage) {
      try {
        ordered = !store_.orders("", 1).empty();
      } catch (const std::exception& e) {
        log::warning(std::string("주문 기록 확인 실패 ") + e.what());
      }
    }
    if (configured || ordered) {
      missing_state = missing_sentence("state.json");
      state_.hold_writes();
    }
  }

  // The trial account is checked before anything connects: a damaged account file must never
  // give way to a fresh account that the ledger does not match.
  std::optional<FileDamage> account_damage;
  const fs::path account = home_ / "demo_account.json";
  if (trial_broker_ && configured && value_of<&Settings::env>(settings_) == std::optional<std::string>("demo") &&
      !folder && std::filesystem::exists(account, ec)) {
    try {
      trial_broker_(account, clock_);
    } catch (const std::exception& e) {
      log::warning(std::string("체험 계좌 파일 확인 실패 ") + e.what());
    }
  }
  if (auto kept = kept_copies(account, TRIAL_KEPT_SUFFIX); !kept.empty())
    account_damage = FileDamage{"demo_account.json", "", std::move(kept)};

  std::string text;
  auto add = [&text](const std::string& sentence) { text += (text.empty() ? "" : " ") + sentence; };
  for (const auto& t : troubles) add(t);
  if (settings_damage) add(damage_sentence(*settings_damage));
  for (const auto& d : damaged) add(damage_sentence(d));  // state.json first, then the sleeves'
  for (const auto& d : {store_damage, account_damage})
    if (d) add(damage_sentence(*d));
  if (!missing_state.empty()) add(missing_state);
  if (text.empty()) return;
  damage_text_ = text;
  log::error("저장 파일 손상 — 자동 매매 멈춤: " + text);
  if (store_usable && !folder) {
    try {
      store_.log("error", "자동 매매를 멈췄습니다 — 저장 파일이 손상되었습니다", text, "error");
    } catch (const std::exception& e) {
      log::warning(std::string("활동 기록 실패 ") + e.what());
    }
  }
  notify("PAVO · 자동 매매를 멈췄습니다", text);
}

void Engine::refuse_when_damaged() const {
  if (!damage_text_.empty()) throw InvestorRefusal(damage_text_);
}

}  // namespace pavo
