#include "tools/history/market_history.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>

#include "common/atomic_file.h"
#include "common/numeric.h"
#include "common/text.h"
#include "tools/history/fund_rules.h"

namespace pavo::history {
namespace {

// A daily-reset fund cannot lose more than it holds: 5 % of a day's start is its floor.
constexpr double WORST_DAY = -0.95;
constexpr int64_t MIN_CLOSE = 5;

double percent(double p) { return p / 100.0; }

double korean(const Series& s, Date d) {
  const auto v = s.on_or_before(d);
  if (!v) throw InvestorRefusal(d.iso() + "에 해당하는 시세가 없습니다.");
  return *v;
}

double foreign(const Series& s, Date d) {
  const auto v = s.before(d);
  if (!v) throw InvestorRefusal(d.iso() + "에 해당하는 해외 시세가 없습니다.");
  return *v;
}

double ktb_yield(const History& h, Date d) {
  return percent(h.ktb10_ecos.covers(d) ? korean(h.ktb10_ecos, d) : korean(h.ktb10, d));
}

double money_yield(const History& h, Date d) {
  return percent(h.cd_daily.covers(d) ? korean(h.cd_daily, d) : korean(h.cd_monthly, d));
}

}  // namespace

std::optional<double> high_dividend_close(const History& h, Date d) {
  const Series& daily = h.high_dividend;
  if (daily.covers(d)) return daily.on_or_before(d);
  if (daily.dates.empty() || d < daily.first()) return std::nullopt;
  const Series& monthly = h.high_dividend_monthly;
  if (monthly.dates.empty() || d > monthly.last()) return std::nullopt;
  // The month-end rows after the daily series' last day; that day is the first anchor.
  const auto q_it = std::lower_bound(monthly.dates.begin(), monthly.dates.end(), d);
  const size_t q = size_t(q_it - monthly.dates.begin());
  Date p_day = daily.last();
  double p_value = daily.values.back();
  if (q > 0 && monthly.dates[q - 1] > p_day) {
    p_day = monthly.dates[q - 1];
    p_value = monthly.values[q - 1];
  }
  const Date q_day = monthly.dates[q];
  const double q_value = monthly.values[q];
  if (d == q_day) return q_value;
  auto index_growth = [&](Date to) {
    return std::pow(korean(h.kospi200, to) / korean(h.kospi200, p_day), HIGH_DIVIDEND_BETA);
  };
  const double correction = (q_value / p_value) / index_growth(q_day);
  return p_value * index_growth(d) * std::pow(correction, double(d - p_day) / double(q_day - p_day));
}

namespace {

Step step(const History& h, Date a, Date b) {
  auto kr = [&](const Series& s) { return korean(s, b) / korean(s, a) - 1.0; };
  auto fx = [&](const Series& s) { return foreign(s, b) / foreign(s, a) - 1.0; };
  Step s;
  s.days = int(b - a);
  s.kospi200 = kr(h.kospi200);
  s.kosdaq150 = h.kosdaq150.covers(a) && h.kosdaq150.covers(b) ? kr(h.kosdaq150) : kr(h.kosdaq);
  s.gold = fx(h.gold);
  s.spx = fx(h.spx);
  s.ndx = fx(h.ndx);
  s.usdkrw = fx(h.usdkrw);
  s.ktb_before = ktb_yield(h, a);
  s.ktb_after = ktb_yield(h, b);
  s.money = money_yield(h, a);
  const auto hd_a = high_dividend_close(h, a);
  const auto hd_b = high_dividend_close(h, b);
  if (hd_a && hd_b) s.high_dividend = *hd_b / *hd_a - 1.0;
  return s;
}

double bond(const Step& s) { return par_bond(s.ktb_before, s.ktb_after, s.days); }
double two(double r, const Step& s) { return two_times(r, TWO_TIMES_COST, s.days); }

// The first and last Korean day on which a series counts.
Date first_counted(const Series& s, bool is_foreign) { return is_foreign ? s.first() + 1 : s.first(); }
Date last_counted(const Series& s, bool is_foreign, const OpenDays& cal) {
  return is_foreign ? cal.next_open(s.last()) : s.last();
}

// The month of d as one number, for grouping days.
int month_of(Date d) { return d.year() * 12 + d.month() - 1; }

}  // namespace

std::optional<double> Series::on_or_before(Date d) const {
  auto it = std::upper_bound(dates.begin(), dates.end(), d);
  if (it == dates.begin()) return std::nullopt;
  return values[size_t(it - dates.begin()) - 1];
}

std::optional<double> Series::before(Date d) const {
  auto it = std::lower_bound(dates.begin(), dates.end(), d);
  if (it == dates.begin()) return std::nullopt;
  return values[size_t(it - dates.begin()) - 1];
}

Series parse_series(const std::string& text, const std::string& name) {
  Series s;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  auto fail = [&](const char* why) { throw InvestorRefusal(name + " " + std::to_string(n) + "번째 줄: " + why); };
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (n == 1) {
      if (line != "date,close") fail("머리글이 date,close가 아닙니다.");
      continue;
    }
    if (line.empty()) continue;
    const auto comma = line.find(',');
    if (comma == std::string::npos) fail("쉼표가 없습니다.");
    const auto d = Date::try_parse_iso(line.substr(0, comma));
    const auto v = parse_decimal(line.substr(comma + 1));
    if (!d) fail("날짜가 올바르지 않습니다.");
    if (!v || !(*v > 0)) fail("값이 올바르지 않습니다.");
    if (!s.dates.empty() && *d <= s.dates.back()) fail("날짜가 오름차순이 아닙니다.");
    s.dates.push_back(*d);
    s.values.push_back(*v);
  }
  if (s.dates.empty()) throw InvestorRefusal(name + ": 시세가 한 줄도 없습니다.");
  return s;
}

Series load_series(const std::filesystem::path& path) {
  return parse_series(read_file(path), path.filename().string());
}

History History::load(const std::filesystem::path& dir) {
  auto f = [&](const char* name) { return load_series(dir / name); };
  History h;
  h.kospi200 = f("kospi200_to2026.csv");
  h.kosdaq150 = f("kosdaq150.csv");
  h.kosdaq = f("kosdaq.csv");
  h.ktb10 = f("ktb10y_yield.csv");
  h.ktb10_ecos = f("ktb10y_yield_ecos.csv");
  h.gold = f("gold_usd.csv");
  h.usdkrw = f("usdkrw.csv");
  h.spx = f("sp500.csv");
  h.ndx = f("nasdaq100.csv");
  h.cd_daily = f("kr_cd91_daily.csv");
  h.cd_monthly = f("kr_cd91_monthly.csv");
  h.high_dividend = f("kr_high_dividend_161510_tr.csv");
  h.high_dividend_monthly = f("kr_high_dividend_161510_tr_monthly.csv");
  return h;
}

const std::vector<Fund>& funds() {
  // Each fund's level is about the real fund's price at the start of 2026 (the history's last
  // real day); the level scales the fund's closes and never its returns.
  static const std::vector<Fund> all = {
      {"357870", 56'000, [](const Step& s) { return money_rate(s.money, s.days); }},
      {"278530", 23'000, [](const Step& s) { return total_return(s.kospi200, KOSPI200_DIVIDEND_YIELD, s.days); }},
      {"069500", 58'000, [](const Step& s) { return total_return(s.kospi200, KOSPI200_DIVIDEND_YIELD, s.days); }},
      {"122630", 40'000, [](const Step& s) { return two(s.kospi200, s); }},
      {"148070", 115'000, [](const Step& s) { return bond(s); }},
      {"167860", 45'000, [](const Step& s) { return two(bond(s), s); }},
      {"132030", 25'000, [](const Step& s) { return hedged(s.gold); }},
      {"225130", 25'000, [](const Step& s) { return two(hedged(s.gold), s); }},
      {"261240", 13'500, [](const Step& s) { return dollar_futures(s.usdkrw); }},
      {"261250", 14'000, [](const Step& s) { return two(dollar_futures(s.usdkrw), s); }},
      {"219480", 28'000, [](const Step& s) { return hedged(s.spx); }},
      {"225040", 70'000, [](const Step& s) { return two(hedged(s.spx), s); }},
      {"379810", 23'000, [](const Step& s) { return unhedged(s.ndx, s.usdkrw); }},
      {"133690", 160'000, [](const Step& s) { return unhedged(s.ndx, s.usdkrw); }},
      {"418660", 25'000, [](const Step& s) { return unhedged(two(s.ndx, s), s.usdkrw); }},
      {"233740", 10'000, [](const Step& s) { return two(s.kosdaq150, s); }},
      {"251340", 3'500, [](const Step& s) { return inverse(s.kosdaq150); }},
      {"161510", 21'500,
       [](const Step& s) {
         return s.high_dividend ? *s.high_dividend
                                : tracking(s.kospi200, HIGH_DIVIDEND_BETA, HIGH_DIVIDEND_EXCESS, s.days);
       }},
  };
  return all;
}

Date first_day(const History& h, const OpenDays& cal) {
  const Date d =
      std::max({first_counted(h.kospi200, false), first_counted(h.kosdaq, false), first_counted(h.ktb10, false),
                first_counted(h.cd_monthly, false), first_counted(h.gold, true), first_counted(h.usdkrw, true),
                first_counted(h.spx, true), first_counted(h.ndx, true)});
  return cal.open_on_or_after(d);
}

Date last_real_day(const History& h, const OpenDays& cal) {
  // A monthly rate row stands for its whole month.
  const Date money_end = cal.last_open_of_month(h.cd_monthly.last().year(), h.cd_monthly.last().month());
  const Date d =
      std::min({last_counted(h.kospi200, false, cal), last_counted(h.kosdaq, false, cal),
                std::max(h.ktb10.last(), h.ktb10_ecos.last()), money_end, last_counted(h.gold, true, cal),
                last_counted(h.usdkrw, true, cal), last_counted(h.spx, true, cal), last_counted(h.ndx, true, cal)});
  return cal.is_open(d) ? d : cal.prev_open(d);
}

Date last_whole_month_day(const History& h, const OpenDays& cal) {
  const Date last = last_real_day(h, cal);
  const Date month_end = cal.last_open_of_month(last.year(), last.month());
  if (last == month_end) return last;
  return cal.prev_open(cal.first_open_of_month(last.year(), last.month()));
}

Book model(const History& h, const OpenDays& cal, Date last) {
  const Date first = first_day(h, cal);
  const Date real_end = last_real_day(h, cal);
  if (last < first || last > real_end) throw InvestorRefusal("시세 자료가 " + last.iso() + "까지 이어지지 않습니다.");
  // The whole real history is run, so that every fund meets its level on the same day whatever
  // part of it the caller asked for.
  Book b;
  for (Date d = first; d <= real_end; d = cal.next_open(d)) b.days.push_back(d);
  const auto& fs = funds();
  b.closes.assign(fs.size(), std::vector<double>(b.days.size()));
  for (size_t f = 0; f < fs.size(); ++f) b.closes[f][0] = 1.0;
  for (size_t t = 1; t < b.days.size(); ++t) {
    const Step s = step(h, b.days[t - 1], b.days[t]);
    for (size_t f = 0; f < fs.size(); ++f)
      b.closes[f][t] = b.closes[f][t - 1] * (1.0 + std::max(WORST_DAY, fs[f].rule(s)));
  }
  for (size_t f = 0; f < fs.size(); ++f) {
    const double scale = fs[f].level / b.closes[f].back();
    for (double& c : b.closes[f]) c *= scale;
  }
  const size_t kept = size_t(std::upper_bound(b.days.begin(), b.days.end(), last) - b.days.begin());
  b.days.resize(kept);
  for (auto& c : b.closes) c.resize(kept);
  return b;
}

Book replay(const Book& real, const OpenDays& cal, Date end, uint64_t seed) {
  // Whole months of real: a month that starts on the first day has no move into its first
  // day, and the last month counts only when it has reached its last trading day.
  std::vector<std::pair<size_t, size_t>> months;  // [first, last] day index
  for (size_t t = 0; t < real.days.size();) {
    size_t u = t;
    while (u + 1 < real.days.size() && month_of(real.days[u + 1]) == month_of(real.days[t])) ++u;
    const Date last = real.days[u];
    const bool whole = t > 0 && last == cal.last_open_of_month(last.year(), last.month());
    if (whole) months.emplace_back(t, u);
    t = u + 1;
  }
  if (months.empty()) throw InvestorRefusal("되풀이할 온전한 달이 없습니다.");

  Book b = real;
  // mt19937_64's output is fixed by the standard; distributions are not, so none is used.
  std::mt19937_64 rng(seed);
  std::vector<size_t> moves;  // day indexes of real whose moves are still to be laid down
  size_t next = 0;
  for (Date d = cal.next_open(real.days.back()); d <= end; d = cal.next_open(d)) {
    if (next == moves.size()) {
      const auto& [from, to] = months[size_t(rng() % months.size())];
      moves.clear();
      next = 0;
      for (size_t t = from; t <= to; ++t) moves.push_back(t);
    }
    const size_t t = moves[next++];
    b.days.push_back(d);
    for (auto& c : b.closes) c.push_back(c.back() * (c[t] / c[t - 1]));
  }
  return b;
}

Json to_json(const Book& book) {
  Json out = Json::object();
  const auto& fs = funds();
  for (size_t f = 0; f < fs.size(); ++f) {
    Json rows = Json::array();
    for (size_t t = 0; t < book.days.size(); ++t)
      rows.push_back(Json::array({book.days[t].iso(), std::max(MIN_CLOSE, round_half_even(book.closes[f][t]))}));
    out[fs[f].code] = std::move(rows);
  }
  return out;
}

}  // namespace pavo::history
