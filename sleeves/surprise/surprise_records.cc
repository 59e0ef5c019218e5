/*
 * Reads and writes the records kept in surprise.json, turning its queue and positions arrays into
 * typed records and back, and throws RecordError for any record it cannot read rather than
 * guessing. The small field readers each throw naming the failing key, so a whole list fails on
 * its first bad entry. effective lays the stored parameter overrides over the built-in ones,
 * ignoring values of the wrong kind. The code, exclusion and open-day helpers hold no state and
 * depend only on their arguments and the calendar passed in.
 */
#include "sleeves/surprise/surprise_records.h"

#include <algorithm>
#include <cmath>

namespace pavo::surprise {
namespace {

const std::string& text(const Json& r, const char* key) {
  auto it = r.find(key);
  if (it == r.end() || !it->is_string()) throw RecordError(std::string("surprise.json: ") + key);
  return it->get_ref<const std::string&>();
}

// NaN and infinities are refused here, so every number read from a record is finite.
double number(const Json& r, const char* key) {
  auto it = r.find(key);
  if (it == r.end() || !it->is_number() || !std::isfinite(it->get<double>()))
    throw RecordError(std::string("surprise.json: ") + key);
  return it->get<double>();
}

// A whole number as the file's check reads one: 5.0 is 5.
int64_t whole(const Json& r, const char* key) {
  auto it = r.find(key);
  if (it != r.end() && it->is_number_integer()) return it->get<int64_t>();
  if (it != r.end() && it->is_number_float()) {
    const double x = it->get<double>();
    // The 9e18 bound keeps the cast inside int64_t's range (about 9.22e18): 5.0 gives 5, while 5.5
    // or 1e19 throws.
    if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 9e18) return int64_t(x);
  }
  throw RecordError(std::string("surprise.json: ") + key);
}

Date day(const Json& r, const char* key) {
  const auto d = Date::try_parse_iso(text(r, key));
  if (!d) throw RecordError(std::string("surprise.json: ") + key);
  return *d;
}

void check_object(const Json& r) {
  if (!r.is_object()) throw RecordError("surprise.json: record");
}

std::string code_of(const Json& r) {
  std::string c = text(r, "code");
  if (!listing_code(c)) throw RecordError("surprise.json: code");
  return c;
}

}  // namespace

std::vector<QueueRecord> queue_of(const Json& list) {
  if (!list.is_array()) throw RecordError("surprise.json: queue");
  std::vector<QueueRecord> out;
  for (const auto& r : list) {
    check_object(r);
    // period and cap may be absent, reading as empty text and 0, but a present one of the wrong
    // kind still throws.
    out.push_back(QueueRecord{code_of(r), text(r, "name"), number(r, "s1"), day(r, "filed"), day(r, "entry"),
                              r.contains("period") ? text(r, "period") : std::string(),
                              r.contains("cap") ? whole(r, "cap") : 0});
  }
  return out;
}

std::vector<PositionRecord> positions_of(const Json& list) {
  if (!list.is_array()) throw RecordError("surprise.json: positions");
  std::vector<PositionRecord> out;
  for (const auto& r : list) {
    check_object(r);
    PositionRecord p{code_of(r),
                     text(r, "name"),
                     whole(r, "qty"),
                     whole(r, "cost"),
                     day(r, "entry"),
                     day(r, "exit"),
                     r.contains("s1") ? number(r, "s1") : 0.0};
    // A quantity of zero is accepted; only a negative one is refused, and cost is not checked for
    // sign.
    if (p.qty < 0) throw RecordError("surprise.json: qty");
    out.push_back(std::move(p));
  }
  return out;
}

Json to_json(const std::vector<QueueRecord>& q) {
  Json a = Json::array();
  for (const auto& r : q)
    a.push_back(Json{{"code", r.code},
                     {"name", r.name},
                     {"s1", r.s1},
                     {"filed", r.filed.iso()},
                     {"entry", r.entry.iso()},
                     {"period", r.period},
                     {"cap", r.cap}});
  return a;
}

Json to_json(const std::vector<PositionRecord>& p) {
  Json a = Json::array();
  for (const auto& r : p)
    a.push_back(Json{{"code", r.code},
                     {"name", r.name},
                     {"qty", r.qty},
                     {"cost", r.cost},
                     {"entry", r.entry.iso()},
                     {"exit", r.exit.iso()},
                     {"s1", r.s1}});
  return a;
}

Effective effective(const Json& stored) {
  Effective e;
  if (!stored.is_object()) return e;
  auto whole_of = [&](const char* key, int& into) {
    // A hand-written 40.0 is the number 40; the file check refuses a fraction before this.
    auto it = stored.find(key);
    if (it == stored.end() || !it->is_number()) return;
    const double x = it->get<double>();
    // Clamping before the int cast keeps a huge stored value from overflowing: a stored k of 1e9
    // becomes 100000, while 40.5 fails the trunc test and k keeps its built-in 40.
    if (std::isfinite(x) && x == std::trunc(x)) into = int(std::clamp(x, -1.0, 100000.0));
  };
  auto real_of = [&](const char* key, double& into) {
    auto it = stored.find(key);
    if (it != stored.end() && it->is_number() && std::isfinite(it->get<double>())) into = it->get<double>();
  };
  // thresh is taken only when a finite number is stored; otherwise it stays unset, as PARAMS ships
  // none, and the scan reads nothing.
  if (auto it = stored.find("thresh"); it != stored.end() && it->is_number() && std::isfinite(it->get<double>()))
    e.thresh = it->get<double>();
  whole_of("k", e.k);
  whole_of("hold", e.hold);
  real_of("hedge", e.hedge);
  real_of("min_cap", e.min_cap);
  whole_of("max_lag", e.max_lag);
  if (auto it = stored.find("closing"); it != stored.end() && it->is_boolean()) e.closing = it->get<bool>();
  return e;
}

bool listing_code(const std::string& code) {
  if (code.size() != 6) return false;
  for (char c : code)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

bool excluded(const std::string& code, const std::string& name) {
  // The empty test comes first so back() is never called on an empty string.
  return code.empty() || code.back() != '0' || name.find("스팩") != std::string::npos ||
         name.find("기업인수목적") != std::string::npos;
}

Date add_trading_days(const OpenDays& cal, Date d, int n) {
  // With n of zero or less the loop never runs and d comes back unchanged.
  for (int i = 0; i < n; ++i) d = cal.next_open(d);
  return d;
}

int lag(const OpenDays& cal, Date entry, Date today) {
  int n = 0;
  // Each step moves entry to the next open day; if the first step already reaches or passes today,
  // the lag is 1.
  while (entry < today) {
    entry = cal.next_open(entry);
    ++n;
  }
  return n;
}

}  // namespace pavo::surprise
