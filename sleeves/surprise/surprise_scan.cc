// The evening disclosure scan: OpenDART's periodic reports of each day not yet scanned, the
// quarter's operating-profit change against the market value, and the queue for the next
// open day's opening auction.
#include <algorithm>
#include <set>
#include <utility>

#include "calc/surprise_math/op_change.h"
#include "calc/surprise_math/report_code.h"
#include "common/numeric.h"
#include "sleeves/surprise/surprise_sleeve.h"

namespace pavo::surprise {
namespace {

std::string seen_key(const Filing& f) { return f.corp_code + ":" + f.period; }

struct Candidate {
  Filing f;
  std::string year;
  std::string rc;
  double dop = 0;
};

// Filings of one report (year, code), in order of their first appearance.
struct Group {
  std::string year;
  std::string rc;
  std::vector<Filing> filings;
};

}  // namespace

int Surprise::scan(Date today) {
  const SurpriseFile s = load();
  const Date start = s.last_scan ? *s.last_scan + 1 : today;
  int total = 0;
  for (Date d = start; d <= today; d = d + 1) {
    total += scan_day(d, today);
    change([&](SurpriseFile& f) { f.last_scan = d; });
  }
  return total;
}

int Surprise::scan_day(Date day, Date today) {
  SurpriseFile s;
  Effective p;
  {
    MutexLock l(mu_);
    st_ = read_fields<SurpriseFile>(file_.data());
    s = st_;
    p = p_;
  }
  // A wind-down marks the stored parameters at once; the effective ones follow at the next start.
  if (!p.thresh || effective(s.params).closing) return 0;

  const Json vault = host_.vault().load();
  const std::string key = vault.is_object() && vault.contains("dart_key") && vault["dart_key"].is_string()
                              ? vault["dart_key"].get<std::string>()
                              : "";
  const std::unique_ptr<Dart> dart = dart_(key, host_.sleep());

  std::set<std::string> seen;
  for (const auto& k : s.seen)
    if (k.is_string()) seen.insert(k.get<std::string>());

  std::vector<Group> groups;
  for (Filing& f : dart->filings(day)) {
    // Only a plain listing code goes on to price requests and orders.
    if (!listing_code(f.stock_code) || excluded(f.stock_code, f.name)) continue;
    const auto rc = surprise_math::report_code(f.kind, f.period);
    if (!rc || seen.contains(seen_key(f))) continue;
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const Group& x) { return x.year == rc->year && x.rc == rc->code; });
    if (g == groups.end()) g = groups.insert(groups.end(), Group{rc->year, rc->code, {}});
    g->filings.push_back(std::move(f));
  }

  // A company that files twice on one day, or is listed twice across shifting pages, is one
  // candidate: every code already held, queued or taken today stays out.
  std::set<std::string> held;
  for (const auto& r : positions_of(s.positions)) held.insert(r.code);
  for (const auto& r : queue_of(s.queue)) held.insert(r.code);

  std::vector<Candidate> candidates;
  for (const Group& g : groups) {
    std::vector<std::string> corps;
    for (const auto& f : g.filings) corps.push_back(f.corp_code);
    const int year = std::stoi(g.year);
    const DartAccounts current = dart->accounts(corps, year, g.rc);
    const DartAccounts q3 = g.rc == "11011" ? dart->accounts(corps, year, "11014") : DartAccounts{};
    for (const auto& f : g.filings) {
      seen.insert(seen_key(f));
      auto cur = current.find(f.corp_code);
      auto third = q3.find(f.corp_code);
      const std::vector<Json> none;
      const auto ch = surprise_math::op_change(cur == current.end() ? none : cur->second, g.rc,
                                               third == q3.end() ? none : third->second);
      if (!ch || !(ch->change > 0) || held.contains(f.stock_code)) continue;
      held.insert(f.stock_code);
      candidates.push_back(Candidate{f, g.year, g.rc, ch->change});
    }
  }

  if (!candidates.empty()) {
    const std::shared_ptr<Broker> b = host_.connect();
    if (!b) throw std::runtime_error("증권사에 연결하지 못해 후보 종목의 시세를 읽지 못했습니다");
    std::vector<std::string> codes;
    for (const auto& c : candidates) codes.push_back(c.f.stock_code);
    const Prices prices = b->prices(codes);
    for (const auto& c : candidates) {
      const std::optional<int64_t> shares = dart->common_shares(c.f.corp_code, std::stoi(c.year), c.rc);
      const auto px = prices.find(c.f.stock_code);
      const double price = px == prices.end() ? 0.0 : double(px->second);
      const double cap = double(shares.value_or(0)) * price;
      // A missing figure gives no market value at all, whatever min_cap says: never a ratio over 0.
      if (!(cap > 0) || cap < p.min_cap) continue;
      const double ratio = c.dop / cap;
      if (!(ratio >= *p.thresh)) continue;
      const Date entry = host_.cal().next_open(day);
      if (lag(host_.cal(), entry, today) > p.max_lag) continue;
      const QueueRecord rec{c.f.stock_code, c.f.name, round_to(ratio, 5), day, entry, c.f.period, trunc_int(cap)};
      change([&](SurpriseFile& f) {
        std::vector<QueueRecord> q = queue_of(f.queue);
        for (const auto& r : q)
          if (r.code == rec.code) return;  // queued meanwhile
        q.push_back(rec);
        f.queue = to_json(q);
      });
    }
  }

  const std::string floor = std::to_string(day.year() - 1);
  int count = 0;
  change([&](SurpriseFile& f) {
    Json kept = Json::array();
    for (const auto& k : seen) {
      const auto colon = k.find(':');
      if (colon != std::string::npos && k.substr(colon + 1, 4) >= floor) kept.push_back(k);
    }
    f.seen = std::move(kept);
    for (const auto& r : queue_of(f.queue))
      if (r.filed == day) ++count;
  });

  if (count > 0)
    host_.records().log(
        KIND, "실적 서프라이즈 " + std::to_string(count) + "건을 찾았습니다",
        std::to_string(day.month()) + "월 " + std::to_string(day.day()) + "일 공시 · 다음 개장일 아침에 삽니다",
        "info");
  return count;
}

void Surprise::evening_scan(const DateTime& now, Date today) {
  if (now < at_time(DateTime(today), SCAN_AT)) return;
  const SurpriseFile s = load();
  if (s.last_scan && *s.last_scan >= today) return;
  {
    MutexLock l(mu_);
    if (scan_retry_ && now < *scan_retry_) return;
  }
  try {
    scan(today);
  } catch (const DartError& e) {
    // OpenDART refused or could not be reached: ask again after a pause (its daily limit: the
    // next day), and tell the investor once a day per text rather than at every pass.
    const std::string text = e.what();
    bool warn = false;
    {
      MutexLock l(mu_);
      scan_retry_ = e.code() == "020" ? DateTime(today + 1) : now.plus_seconds(SCAN_BACKOFF_S);
      auto it = warned_.find(text);
      warn = it == warned_.end() || it->second != today;
      if (warn) warned_[text] = today;
    }
    if (warn) host_.records().log(KIND, SCAN_FAILED, text, "warn");
    change([&](SurpriseFile& f) { f.last_scan_error = text; });
    return;
  }
  {
    MutexLock l(mu_);
    scan_retry_.reset();
  }
  if (load().last_scan_error) {
    change([](SurpriseFile& f) { f.last_scan_error.reset(); });
  }
}

}  // namespace pavo::surprise
