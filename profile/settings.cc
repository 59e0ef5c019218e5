/*
 * Declares the checked fields of settings.json, state.json and their nested records, and prepares
 * a new profile from seed files. Each fields() builds its FieldList once, in a function-local
 * static, and returns that same list on every call. settings_defaults/state_defaults and
 * settings_fields/state_fields are derived from these lists by default_fields and rules_of, and
 * JsonFile loads and checks the settings file against them. seed_profile copies the seed files
 * without overwriting anything, then gives a freshly copied settings file its created_at time.
 */
#include "profile/settings.h"

namespace pavo {

// Built on the first call and shared by every caller afterwards.
const std::set<std::string>& lev_codes() {
  static const std::set<std::string> codes{"122630", "261250", "418660", "233740"};
  return codes;
}

const FieldList<StrategySettings>& StrategySettings::fields() {
  using R = FieldRule;
  using S = StrategySettings;
  // m must be a finite number in [0.5, 5.0]: 2 or 0.5 passes, while 0.49, 5.5 or null is refused,
  // because nullable is false.
  static const FieldList<S> t{
      field("m", &S::m, check(R::Number, false, 0.5, 5.0)),
      field("booster", &S::booster, check(R::Bool)),
      field("safe", &S::safe, check(R::Bool)),
  };
  return t;
}

const FieldList<NotifySettings>& NotifySettings::fields() {
  using R = FieldRule;
  using S = NotifySettings;
  static const FieldList<S> t{
      field("trades", &S::trades, check(R::Bool)),
      field("reminders", &S::reminders, check(R::Bool)),
      field("daily", &S::daily, check(R::Bool)),
  };
  return t;
}

const FieldList<Settings>& Settings::fields() {
  using R = FieldRule;
  using S = Settings;
  static const FieldList<S> t{
      field("configured", &S::configured, check(R::Bool)),
      field("env", &S::env, check(R::Text, true, 0, 0, {"real", "mock", "demo"})),
      field("broker", &S::broker, check(R::Text)),
      field("account_masked", &S::account_masked, check(R::Text)),
      field("strategy", &S::strategy, check(R::Object)),
      field("notify", &S::notify, check(R::Object)),
      field("autostart", &S::autostart, check(R::Bool)),
      field("created_at", &S::created_at, check(R::Text, true)),
      field_absent_until_set("dm_to_aw", &S::dm_to_aw, check(R::Bool)),
  };
  return t;
}

const FieldList<HaltRecord>& HaltRecord::fields() {
  using R = FieldRule;
  using S = HaltRecord;
  static const FieldList<S> t{
      outside_text(field_absent_until_set("msg", &S::msg, check(R::Text))),
      field_absent_until_set("at", &S::at, check(R::Text)),
      field_absent_until_set("version", &S::version, check(R::Text)),
      field_absent_until_set("checked", &S::checked, check(R::Day)),
      field_absent_until_set("kind", &S::kind, check(R::Text, false, 0, 0, {"unsure"})),
      field_absent_until_set("until", &S::until, check(R::Day)),
  };
  return t;
}

const FieldList<State>& State::fields() {
  using R = FieldRule;
  using S = State;
  static const FieldList<S> t{
      field("ledger_cash", &S::ledger_cash, check(R::Whole, false, -MAX_MONEY, MAX_MONEY)),
      field("principal", &S::principal, check(R::Whole, false, -MAX_MONEY, MAX_MONEY)),
      field("own", &S::own, check(R::Object), {check_inner("*", R::Whole, false, -1e12, 1e12)}),
      field("weights", &S::weights, check(R::Object), {check_inner("*", R::Number, false, -100, 100)}),
      field("weights_asof", &S::weights_asof, check(R::Day, true)),
      field("weights_info", &S::weights_info, check(R::Object), {check_inner("_safe", R::Bool, true)}),
      field("last_rebalance", &S::last_rebalance, check(R::Month, true)),
      field("last_rebalance_at", &S::last_rebalance_at, check(R::Text, true)),
      field("pending", &S::pending, check(R::Text, true)),
      field("pending_since", &S::pending_since, check(R::Day, true)),
      field("pending_after", &S::pending_after, check(R::Text, true)),
      field("retries", &S::retries, check(R::Whole, false, 0, 1000)),
      field("event", &S::event, check(R::Text, true, 0, 0, {"holiday", "yearend", "both"})),
      field("event_checked", &S::event_checked, check(R::Day, true)),
      field("paused", &S::paused, check(R::Bool)),
      field("start_after", &S::start_after, check(R::Day, true)),
      field("last_snapshot", &S::last_snapshot, check(R::Day, true)),
      field("reminded", &S::reminded, check(R::Day, true)),
      outside_text(field("broker_error", &S::broker_error, check(R::Text))),
      field("last_calendar", &S::last_calendar, check(R::Day, true)),
      field("last_targets", &S::last_targets, check(R::Object, true),
            {check_inner("capital", R::Whole, true, -MAX_MONEY, MAX_MONEY), check_inner("weights", R::Object, true),
             check_inner("weights.*", R::Number, false, -100, 100), check_inner("parts", R::Array, true)}),
      field("schema", &S::schema, check(R::Object, true)),
      field("lev_block", &S::lev_block, check(R::Object, true),
            {check_inner("amount", R::Whole, false, -MAX_MONEY, MAX_MONEY), check_inner("names", R::Text),
             outside(check_inner("msg", R::Text))}),
      field_absent_until_set("pair_now", &S::pair_now, check(R::Bool)),
      field_absent_until_set("close_sleeves", &S::close_sleeves, check(R::Bool)),
      field_absent_until_set("booked_run", &S::booked_run, check(R::Text)),
  };
  return t;
}

// The capital, parts and weights of this record are what the inner rules of last_targets check, so
// capital must stay whole and within ±MAX_MONEY for a stored file to load.
Json targets_record(int64_t capital, const Json& event, const Json& parts, const Json& weights, const std::string& at) {
  return Json{{"capital", capital}, {"event", event}, {"parts", parts}, {"weights", weights}, {"at", at}};
}

// amount and names face the inner rules of lev_block; msg carries outside text.
Json leverage_notice(const std::string& at, const std::string& names, int64_t amount, const std::string& msg) {
  return Json{{"at", at}, {"names", names}, {"amount", amount}, {"msg", msg}};
}

// Tags the info with the strategy's safe flag so that weights_info_is_for can later tell which
// mode it was made for.
Json weights_info_for(Json info, bool safe) {
  info["_safe"] = safe;
  return info;
}

bool weights_info_is_for(const Json& info, bool safe) {
  // A missing _safe yields null, which equals neither true nor false. So {"_safe": true} is for
  // safe=true only, and an info without the tag, or one that is not an object, matches neither.
  return info.is_object() && info.value("_safe", Json()) == Json(safe);
}

const Json& settings_defaults() {
  // Built once from the field list; JsonFile deep-copies these defaults before merging a stored
  // file onto them.
  static const Json d = default_fields<Settings>();
  return d;
}

const Json& state_defaults() {
  static const Json d = default_fields<State>();
  return d;
}

const FieldTable& settings_fields() {
  static const FieldTable t = rules_of<Settings>();
  return t;
}

const FieldTable& state_fields() {
  static const FieldTable t = rules_of<State>();
  return t;
}

Settings settings_of(const JsonFile& f) { return typed_of<Settings>(f); }
State state_of(const JsonFile& f) { return typed_of<State>(f); }

void seed_profile(const std::filesystem::path& profile_dir, const std::filesystem::path& seed_dir,
                  const Clock& clock) {
  namespace fs = std::filesystem;
  fs::create_directories(profile_dir);
  bool copied_settings = false;
  for (const auto& entry : fs::directory_iterator(seed_dir)) {
    if (!entry.is_regular_file()) continue;
    // With skip_existing, copy_file returns false and copies nothing when the profile already
    // holds the file, so a seed never overwrites a profile file.
    const bool copied =
        fs::copy_file(entry.path(), profile_dir / entry.path().filename(), fs::copy_options::skip_existing);
    if (copied && entry.path().filename() == "settings.json") copied_settings = true;
  }
  if (!copied_settings) return;  // a profile's own settings keep their own time
  const auto path = profile_dir / "settings.json";
  JsonFile settings(path, settings_defaults(), &settings_fields());
  // A damaged file is left as the load left it. A created_at that is already set, whether by the
  // seed or earlier, is kept.
  if (settings.damage() || !settings.get("created_at").is_null()) return;
  settings.set("created_at", clock().iso());
  // Throws std::system_error when the file cannot be written.
  settings.save();
}

}  // namespace pavo
