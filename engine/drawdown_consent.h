// Backtest figures of every strength combination (presets.json in the resource folder) and
// the drawdown consent the investor confirms before a high strength.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"

namespace pavo::backtest {

// Strengths from this one up (the aggressive levels included) need a consent.
inline constexpr double CONSENT_M = 2.0;
inline constexpr const char* CONSENT_VERSION = "mdd-1.1";

struct Consent {
  bool required = false;
  Json mdd;
  Json worst_year;
  Json worst_year_at;
  std::string text;
  std::string version;
  std::string key;
};

// Where presets.json lives. Setting it again drops the kept copy; a reader that already holds
// the old copy keeps it valid until it lets go. Thread-safe.
void set_presets_path(const std::filesystem::path& path);
// The parsed presets.json, read on first use and kept; never null. Throws std::runtime_error
// when the file is missing or unreadable. Thread-safe.
std::shared_ptr<const Json> presets();

// "m" + strength in its shortest form + "_b" + booster digit + "_s" + safety-net digit.
std::string key(double m, bool booster, bool safe);
// The combination's row, or none when presets.json has no such key.
std::optional<Json> combo(double m, bool booster, bool safe);
bool needs_consent(double m);
// Throws InvestorRefusal "고를 수 없는 조합입니다." when the combination has no row.
Consent consent(double m, bool booster, bool safe);
// −23.4% style text of a drawdown figure (U+2212, one decimal, ties to even).
std::string mdd_text(double mdd);

}  // namespace pavo::backtest
