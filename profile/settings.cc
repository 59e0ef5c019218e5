#include "profile/settings.h"

namespace pavo {

const std::set<std::string>& lev_codes() {
  static const std::set<std::string> codes{"122630", "261250", "418660", "233740"};
  return codes;
}

const Json& settings_defaults() {
  static const Json d = [] {
    Json j = Json::object();
    j["configured"] = false;
    j["env"] = nullptr;
    j["broker"] = "kis";
    j["account_masked"] = "";
    j["strategy"] = Json{{"m", 1.0}, {"booster", false}, {"safe", false}};
    j["notify"] = Json{{"trades", true}, {"reminders", true}, {"daily", false}};
    j["autostart"] = true;
    j["created_at"] = nullptr;
    return j;
  }();
  return d;
}

const Json& state_defaults() {
  static const Json d = [] {
    Json j = Json::object();
    j["ledger_cash"] = 0;
    j["principal"] = 0;
    j["own"] = Json::object();
    j["weights"] = Json::object();
    j["weights_asof"] = nullptr;
    j["weights_info"] = Json::object();
    j["last_rebalance"] = nullptr;
    j["last_rebalance_at"] = nullptr;
    j["pending"] = nullptr;
    j["pending_since"] = nullptr;
    j["pending_after"] = nullptr;  // asked while a liquidation waited; pending once it has run
    j["retries"] = 0;
    j["event"] = nullptr;
    j["event_checked"] = nullptr;
    j["paused"] = false;
    j["start_after"] = nullptr;
    j["last_snapshot"] = nullptr;
    j["reminded"] = nullptr;
    j["broker_error"] = "";
    j["last_calendar"] = nullptr;
    j["last_targets"] = Json::object();
    j["schema"] = nullptr;
    j["lev_block"] = nullptr;
    return j;
  }();
  return d;
}

const FieldTable& settings_fields() {
  using R = FieldRule;
  static const FieldTable t{
      {"configured", R::Bool},
      {"env", R::Text, true, 0, 0, {"real", "mock", "demo"}},
      {"broker", R::Text},
      {"account_masked", R::Text},
      {"strategy", R::Object},
      {"strategy.m", R::Number, false, 0.5, 5.0},
      {"strategy.booster", R::Bool},
      {"strategy.safe", R::Bool},
      {"notify", R::Object},
      {"notify.trades", R::Bool},
      {"notify.reminders", R::Bool},
      {"notify.daily", R::Bool},
      {"autostart", R::Bool},
      {"created_at", R::Text, true},
      {"dm_to_aw", R::Bool},
  };
  return t;
}

const FieldTable& state_fields() {
  using R = FieldRule;
  static const FieldTable t{
      {"ledger_cash", R::Whole, false, -MAX_MONEY, MAX_MONEY},
      {"principal", R::Whole, false, -MAX_MONEY, MAX_MONEY},
      {"own", R::Object},
      {"own.*", R::Whole, false, -1e12, 1e12},
      {"weights", R::Object},
      {"weights.*", R::Number, false, -100, 100},
      {"weights_asof", R::Day, true},
      {"weights_info", R::Object},
      {"weights_info._safe", R::Bool, true},
      {"last_rebalance", R::Month, true},
      {"last_rebalance_at", R::Text, true},
      {"pending", R::Text, true},
      {"pending_since", R::Day, true},
      {"pending_after", R::Text, true},
      {"retries", R::Whole, false, 0, 1000},
      {"event", R::Text, true, 0, 0, {"holiday", "yearend", "both"}},
      {"event_checked", R::Day, true},
      {"paused", R::Bool},
      {"start_after", R::Day, true},
      {"last_snapshot", R::Day, true},
      {"reminded", R::Day, true},
      {"broker_error", R::Text},
      {"last_calendar", R::Day, true},
      {"last_targets", R::Object, true},
      {"last_targets.capital", R::Whole, true, -MAX_MONEY, MAX_MONEY},
      {"last_targets.weights", R::Object, true},
      {"last_targets.weights.*", R::Number, false, -100, 100},
      {"last_targets.parts", R::Array, true},
      {"schema", R::Object, true},
      {"schema.msg", R::Text},
      {"schema.at", R::Text},
      {"schema.version", R::Text},
      {"schema.checked", R::Day},
      {"schema.kind", R::Text, false, 0, 0, {"unsure"}},
      {"schema.until", R::Day},
      {"lev_block", R::Object, true},
      {"lev_block.amount", R::Whole, false, -MAX_MONEY, MAX_MONEY},
      {"lev_block.names", R::Text},
      {"pair_now", R::Bool},
  };
  return t;
}

void seed_profile(const std::filesystem::path& profile_dir, const std::filesystem::path& seed_dir,
                  const Clock& clock) {
  namespace fs = std::filesystem;
  fs::create_directories(profile_dir);
  bool copied_settings = false;
  for (const auto& entry : fs::directory_iterator(seed_dir)) {
    if (!entry.is_regular_file()) continue;
    const bool copied =
        fs::copy_file(entry.path(), profile_dir / entry.path().filename(), fs::copy_options::skip_existing);
    if (copied && entry.path().filename() == "settings.json") copied_settings = true;
  }
  if (!copied_settings) return;  // a profile's own settings keep their own time
  const auto path = profile_dir / "settings.json";
  JsonFile settings(path, settings_defaults(), &settings_fields());
  if (settings.damage() || !settings.get("created_at").is_null()) return;
  settings.set("created_at", clock().iso());
  settings.save();
}

}  // namespace pavo
