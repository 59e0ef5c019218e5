/*
 * Builds the defaults for settings.json and state.json, and a fixed set of codes. Each one is a
 * function-local static, built once on the first call and returned by const reference, so every
 * caller shares one instance.
 */
#include "engine/settings.h"

namespace pavo {

// Built on the first call; every later call returns the same set.
const std::set<std::string>& LEV_CODES() {
  static const std::set<std::string> codes{"122630", "261250", "418660", "233740"};
  return codes;
}

const Json& SETTINGS() {
  static const Json d = [] {
    Json j = Json::object();
    j["configured"] = false;
    j["env"] = nullptr;
    j["broker"] = "kis";
    j["account_masked"] = "";
    // When this object is a JsonFile's defaults, a stored "strategy" that lacks a key keeps that
    // key's value from here, because merge_into merges objects key by key.
    j["strategy"] = Json{{"m", 1.0}, {"booster", false}, {"safe", false}};
    j["notify"] = Json{{"trades", true}, {"reminders", true}, {"daily", false}};
    j["autostart"] = true;
    j["created_at"] = nullptr;
    return j;
  }();
  return d;
}

const Json& STATE() {
  static const Json d = [] {
    Json j = Json::object();
    // Stored as the integer 0, not 0.0.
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

}  // namespace pavo
