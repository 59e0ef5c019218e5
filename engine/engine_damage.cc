// Damaged settings and state files: the engine trades nothing on a ledger it could not read.
//
// A state.json read as the defaults would make the core's cash 0 and its own ledger empty:
// the ETFs already bought would drop out of management without a word and the next save
// would bury the real figures. So the files are checked at load (JsonFile keeps the bad bytes
// aside) and here the engine stops all trading for the whole run and says what to do. The
// halt is not the "schema" record on purpose: the daily re-check would clear that one and
// trade on the empty ledger. It lasts while a kept copy exists, so a restart keeps it too.
#include "common/atomic_file.h"
#include "common/log.h"
#include "common/numeric.h"
#include "engine/engine.h"

namespace pavo {
namespace {

std::string damage_sentence(const FileDamage& d) {
  std::string s = d.key.empty() ? d.file + " 파일을 읽을 수 없어"
                                : d.file + "의 '" + d.key + "' 값이 올바르지 않아";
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

}  // namespace

void Engine::check_files() {
  try {
    for (const auto& name : remove_leftover_tmp(home_)) log::info("중단된 저장의 임시 파일을 지웠습니다: " + name);
  } catch (const std::exception& e) {
    log::warning(std::string("임시 파일 정리 실패 ") + e.what());
  }

  const auto& settings_damage = settings_.damage();
  std::optional<FileDamage> state_damage = state_.damage();
  if (state_damage && !settings_damage && !value_of<&Settings::configured>(settings_)) {
    // Before the first setup the state holds nothing of the investor's and setup writes it
    // whole, so its kept copies are renamed out of the way instead of holding the profile.
    for (const auto& p : state_damage->kept) {
      try {
        move_aside(p, ".old");
      } catch (const std::exception& e) {
        log::warning(std::string("보관 파일 이름 변경 실패 ") + e.what());
      }
    }
    log::warning("설정 전 프로필의 state.json이 손상되어 기본값으로 시작합니다.");
    state_damage.reset();
  }

  std::string text;
  for (const auto& d : {settings_damage, state_damage})
    if (d) text += (text.empty() ? "" : " ") + damage_sentence(*d);
  if (text.empty()) return;
  damage_text_ = text;
  log::error("저장 파일 손상 — 자동 매매 멈춤: " + text);
  store_.log("error", "자동 매매를 멈췄습니다 — 저장 파일이 손상되었습니다", text, "error");
  notify("PAVO · 자동 매매를 멈췄습니다", text);
}

void Engine::refuse_when_damaged() const {
  if (!damage_text_.empty()) throw ValueError(damage_text_);
}

}  // namespace pavo
