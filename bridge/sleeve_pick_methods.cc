// The one-click presets of picks.json: a preset's drawdown consent, and applying a preset to the
// all-weather strategy and the dividend-momentum half.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "bridge/sleeve_methods.h"
#include "calc/harvest_math/tables.h"
#include "common/investor_refusal.h"
#include "common/text.h"
#include "engine/drawdown_consent.h"
#include "profile/settings.h"
#include "profile/sleeve_files.h"
#include "strategy/tables.h"

namespace pavo::bridge::sleeve {
namespace {

namespace hm = harvest_math;

// Refusal text shared by consent and apply when the key finds no preset object, or the preset's
// "aw" part has no numeric "m".
const char* NO_PICK = "고를 수 없는 설정입니다.";

// Only a JSON boolean true counts; a string "true" or the number 1 reads as false.
bool truthy(const Json& v) { return v.is_boolean() && v.get<bool>(); }

// A preset's dividend-momentum choice, refused as the sleeve refuses it, before anything changes.
HarvestOptions dm_choice(const Json& dm) {
  HarvestOptions o;
  const Json m = dm.value("m", Json(1.0));
  o.m = m.is_number() ? m.get<double>() : NAN;
  o.guard = truthy(dm.value("guard", Json(false)));
  const Json mode = dm.value("mode", Json("mom"));
  // A non-string mode becomes "", which the MODES check then refuses unless MODES holds "".
  o.mode = mode.is_string() ? mode.get<std::string>() : "";
  // Always set for a preset's choice, so apply treats a stored file whose pair is off as differing
  // from the preset.
  o.pair = true;
  if (std::find(hm::MODES.begin(), hm::MODES.end(), o.mode) == hm::MODES.end())
    throw InvestorRefusal("고를 수 없는 방식입니다.");
  if (std::find(hm::STRENGTHS.begin(), hm::STRENGTHS.end(), o.m) == hm::STRENGTHS.end())
    throw InvestorRefusal("고를 수 없는 강도입니다.");
  return o;
}

void set_dm_to_aw(Engine& e, bool on) {
  // The lock is held across both the change and the save, so the settings are written as changed
  // under the same lock.
  std::lock_guard l(e.lock());
  change_settings(e.settings(), [on](Settings& s) { s.dm_to_aw = on; });
  e.settings().save();
}

// The trial profile (set up or not yet) and a program without the sleeve run no
// dividend-momentum half.
Api::DmHalf dm_half(AppView& app, Engine& e) {
  // Trial is either the profile named "demo" or an account env of "demo". The second argument
  // tells whether the harvest sleeve exists.
  return Api::dm_half(app.profile() == "demo" || account(e).env == "demo", e.harvest() != nullptr);
}

// Only reads: it shows the consent text for the preset, and apply records the same pick_consent
// result at step 5.
Json consent(AppView& app, Api& api, const Json& a) {
  const std::string key = text(arg(a, 0, ""), "설정");
  const Json pick = api.find_pick(key);
  if (!pick.is_object()) return refusal(NO_PICK);
  auto e = app.engine();
  return api.pick_consent(pick, dm_half(app, *e));
}

Json apply(AppView& app, Api& api, const Json& a) {
  auto e = app.engine();
  // 1.
  const std::string key = text(arg(a, 0, ""), "설정");
  const Json pick = api.find_pick(key);
  if (!pick.is_object()) return refusal(NO_PICK);
  // Argument 1 means apply at once and argument 2 is the investor's drawdown consent; both default
  // to false.
  const bool apply_now = flag(arg(a, 1, false), false, "바로 반영");
  const bool consented = flag(arg(a, 2, false), false, "낙폭 확인");
  const Json aw = pick.value("aw", Json::object());
  if (!aw.is_object() || !aw.contains("m") || !aw["m"].is_number()) return refusal(NO_PICK);
  const double m = aw["m"].get<double>();
  const bool booster = truthy(aw.value("booster", Json(false)));
  const bool safe = truthy(aw.value("safe", Json(false)));
  // 2. The trial account (and a program without the sleeve) takes only the all-weather half.
  HarvestSleeve* h = account(*e).env != "demo" ? e->harvest() : nullptr;
  // With no sleeve, dm stays null, so has_dm is false and the preset's dividend-momentum part is
  // ignored.
  const Json dm = h ? pick.value("dm", Json(nullptr)) : Json(nullptr);
  const bool has_dm = dm.is_object();
  // 3.
  if (strategy::is_aggressive(m) && !(e->overlay() && e->overlay()->ready()))
    return refusal("공격형은 설정 → 공격형 배수에서 선물 계좌를 먼저 연결해야 고를 수 있습니다.");
  // 4.
  const SleeveLedger hl = h ? ledger_of(h->state_file()) : SleeveLedger{};
  if (has_dm && hl.enabled && hl.closing)
    return refusal("배당 모멘텀을 정리하는 중입니다. 정리가 끝난 뒤(다음 장중) 다시 골라 주세요.");
  // dm_choice throws InvestorRefusal for a bad mode or strength, still before anything changes.
  const std::optional<HarvestOptions> choice = has_dm ? std::optional<HarvestOptions>(dm_choice(dm)) : std::nullopt;
  // 5.
  if (backtest::needs_consent(m)) {
    if (!consented) {
      Json r = refusal("최대 낙폭을 확인해야 저장됩니다.");
      // need_consent lets the screen ask, then call again with argument 2 set to true.
      r["need_consent"] = true;
      return r;
    }
    e->record_consent("mdd", api.pick_consent(pick, dm_half(app, *e)));
  }
  // 6. One entry tells the change and the preset it came from.
  const std::string name = pick.value("name", "");
  const Engine::StrategyNote note{"전략을 '" + name + "'" + particle_ro(name) + " 바꿨습니다",
                                  Api::pick_note(pick, dm_half(app, *e))};
  const std::string when = e->change_strategy(m, booster, safe, apply_now, note);
  // 7.
  if (choice) {
    if (!hl.enabled) {
      // A sleeve that is not yet on is set up with amount 0 and the choice. With apply_now, the
      // state's pair_now is set and saved under the engine lock.
      h->setup(0, *choice);
      if (apply_now) {
        std::lock_guard l(e->lock());
        change_state(e->state(), [](State& s) { s.pair_now = true; });
        e->state().save();
      }
    } else {
      const HarvestFile now = read_fields<HarvestFile>(h->state_file().data());
      // The stored options are compared first, so reapplying the same preset leaves a running
      // sleeve untouched.
      if (now.mode != choice->mode || now.m != choice->m || now.guard != choice->guard || !now.pair)
        h->set_options(choice->m, choice->guard, choice->mode, true);
    }
    // A preset that carries a dividend-momentum part turns dm_to_aw off.
    set_dm_to_aw(*e, false);
  } else if (h && api.pick_group(key) == "allweather" && hl.enabled && !hl.closing) {
    // An "allweather" preset without that part closes a running sleeve and turns dm_to_aw on. The
    // !hl.closing check keeps a sleeve that is already closing from being closed again.
    h->close_all();
    set_dm_to_aw(*e, true);
  }
  // 8.
  e->tick_soon();
  return Json{{"when", when}};
}

}  // namespace

void add_pick_methods(MethodTable& table, AppView& app, Api& api) {
  // The lambdas capture app and api by reference, so both must outlive the table.
  table.add("pick_consent", [&app, &api](const Json& a) { return consent(app, api, a); });
  table.add("apply_pick", [&app, &api](const Json& a) { return apply(app, api, a); });
}

}  // namespace pavo::bridge::sleeve
