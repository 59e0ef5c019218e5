#include "engine/company_mode.h"

#include <algorithm>
#include <set>

#include "common/log.h"
#include "common/masking.h"
#include "common/numeric.h"
#include "common/text.h"
#include "engine/company_settings.h"
#include "engine/drawdown_consent.h"
#include "engine/engine.h"
#include "profile/settings.h"
#include "strategy/strategy.h"

namespace pavo {
namespace {

const std::vector<std::pair<std::string, std::string>> PATHS = {{"track", "/v1/company/track"},
                                                                {"engine", "/v1/company/engine"}};
const std::vector<std::pair<std::string, std::string>> EVENT_K = {
    {"holiday", "연휴 부스터 작동 중"}, {"yearend", "연말연초 부스터 작동 중"}, {"both", "연휴·연말연초 부스터 작동 중"}};

std::string lookup(const std::vector<std::pair<std::string, std::string>>& table, const std::string& key) {
  for (const auto& [k, v] : table)
    if (k == key) return v;
  return "";
}

std::string text_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// A status that says the service could not take the report now (a time-out on its side, too
// early, too many requests, a server fault), not that it refuses it: the report is kept.
bool passing_trouble(int status) { return status == 408 || status == 425 || status == 429 || status >= 500; }

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "·") + n;
  return out;
}

}  // namespace

const Json& Company::defaults() {
  static const Json d = {{"queue", Json::array()}, {"disabled", false},  {"disabled_at", nullptr},
                         {"last_day", nullptr},    {"last_sent", nullptr}, {"last_error", ""}};
  return d;
}

Company::Company(Engine& engine, JsonFile& s, CompanyPost post, std::string server, std::string key_header)
    : engine_(engine),
      s_(s),
      post_(std::move(post)),
      server_(server.empty() ? std::string(build::SERVICE_URL) : std::move(server)),
      key_header_(key_header.empty() ? std::string(build::COMPANY_KEY_HEADER) : std::move(key_header)) {}

bool Company::on() const {
  return s_.get("disabled", false) != Json(true) && value_of<&Settings::env>(engine_.settings()) == "real";
}

Json Company::info() const {
  const Json d = s_.data();
  const Json queue = d.value("queue", Json::array());
  return Json{{"queue", queue.is_array() ? queue.size() : 0},
              {"disabled", d.value("disabled", Json(false)) == Json(true)},
              {"last_sent", d.value("last_sent", Json())},
              {"last_error", text_of(d, "last_error")}};
}

// --- the day's reports --------------------------------------------------------------------

void Company::tick(const DateTime& n, Date today, bool trading, const std::shared_ptr<Broker>& broker) {
  const std::string d = today.iso();
  if (!on() || !trading || n < at_time(n, SEND_AT) || s_.get("last_day") == Json(d)) return;
  const std::shared_ptr<Broker> b = broker ? broker : engine_.broker();
  if (!b) throw BrokerError("증권사에 연결되지 않았습니다");

  Json track = {{"day", d}, {"equity", b->account_summary().total}};
  if (Json fills = day_orders(d); !fills.empty()) track["rebalance"] = std::move(fills);

  const StrategySettings st = value_of<&Settings::strategy>(engine_.settings());
  Json mdd = nullptr;
  try {
    if (auto row = backtest::combo(st.m, st.booster, st.safe); row && row->is_object() && row->contains("mdd"))
      mdd = (*row)["mdd"];
  } catch (const std::exception& e) {
    // Without the backtest file the report still goes out; its drawdown is simply unknown.
    log::warning(std::string("회사 기록: ") + e.what());
  }
  Json eng = {{"day", d}, {"regime", regime()}, {"weights", target_weights()}, {"mdd", mdd}};

  s_.change([&](Json& data) {
    Json kept = Json::array();
    if (data["queue"].is_array())
      for (const Json& r : data["queue"])
        if (!(r.is_object() && r.value("day", Json()) == Json(d))) kept.push_back(r);
    kept.push_back(Json{{"kind", "track"}, {"day", d}, {"body", std::move(track)}});
    kept.push_back(Json{{"kind", "engine"}, {"day", d}, {"body", std::move(eng)}});
    if (kept.size() > KEEP) kept.erase(kept.begin(), kept.end() - KEEP);
    data["queue"] = std::move(kept);
    data["last_day"] = d;
  });
  s_.save();
  flush();
}

void Company::flush() {
  std::string base = server_;
  while (base.ends_with('/')) base.pop_back();
  const std::string key = text_of(engine_.vault().load(), "company_key");
  const Json queue = s_.get("queue", Json::array());

  Json stayed = Json::array();
  std::string error;
  // The key and the account's record travel only over https, and only with a key the service
  // can check: otherwise the reports wait for the next day.
  if (!base.starts_with("https://")) error = "insecure address";
  if (error.empty() && key.empty()) error = "no key";
  const bool blocked = !error.empty();
  for (const Json& r : queue.is_array() ? queue : Json::array()) {
    if (!r.is_object()) continue;
    const std::string kind = text_of(r, "kind");
    const std::string day = text_of(r, "day");
    const std::string path = lookup(PATHS, kind);
    if (path.empty()) continue;  // not a report this build knows
    if (blocked) {
      stayed.push_back(r);
      continue;
    }
    int status = 0;
    try {
      status = post_(base + path, r.value("body", Json::object()).dump(), {{key_header_, key}}, POST_TIMEOUT);
    } catch (const std::exception& e) {
      stayed.push_back(r);
      // Kept in company.json: a transport's text may repeat what the service sent.
      error = redact(std::string(e.what()));
      continue;
    }
    if (status == 403) {
      s_.change([&](Json& data) {
        data["disabled"] = true;
        data["disabled_at"] = engine_.now().iso();
        data["queue"] = Json::array();
        data["last_error"] = "403";
      });
      s_.save();
      log::warning("회사 실계좌 모드 꺼짐: 서버가 회사 계좌 키가 아니라고 답함(403)");
      engine_.store().log("company", "회사 실계좌 모드를 껐습니다",
                          "서버가 회사 계좌 키가 아니라고 답했습니다(403). 성과 기록은 보내지 않습니다.", "warn");
      return;
    }
    if (status >= 200 && status < 300) {
      s_.change([&](Json& data) { data["last_sent"] = day; });
    } else if (passing_trouble(status)) {
      stayed.push_back(r);
      error = "http " + std::to_string(status);
    } else {
      log::warning("회사 기록 전송 거절 " + kind + " " + day + " http " + std::to_string(status));
      error = "http " + std::to_string(status);
    }
  }
  s_.change([&](Json& data) {
    data["queue"] = stayed;
    data["last_error"] = error;
  });
  s_.save();
  if (!stayed.empty())
    log::warning("회사 기록 " + std::to_string(stayed.size()) + "건 못 보냄(" + error + ") — 다음 날 같이 다시");
}

// --- what the reports say -----------------------------------------------------------------

std::string Company::regime() const {
  Json info = value_of<&State::weights_info>(engine_.state());
  if (!info.is_object()) info = Json::object();
  const StrategySettings st = value_of<&Settings::strategy>(engine_.settings());
  std::vector<std::string> paused, down;
  bool any = false;
  for (const auto& a : strategy::ASSETS) {
    auto it = info.find(std::string(a.id));
    if (it == info.end() || !it->is_object()) continue;
    any = true;
    if (it->value("paused", Json(false)) == Json(true)) paused.emplace_back(a.name);
    if (auto mom = it->find("mom"); mom != it->end() && mom->is_number() && mom->get<double>() <= 0)
      down.emplace_back(a.name);
  }
  std::string out;
  if (!paused.empty()) {
    out = "안전판 작동 — " + joined(paused) + " 이번 달 쉼(CD금리 ETF)";
  } else if (!down.empty()) {
    out = "1년 추세 하락 자산 " + joined(down);
    if (!st.safe) out += " — 안전판 꺼짐, 그대로 보유";
  } else {
    out = any ? "여섯 자산 모두 1년 추세 상승" : "첫 비중 계산 전";
  }
  if (st.booster && st.m <= 1.0) {
    const std::string event = lookup(EVENT_K, value_of<&State::event>(engine_.state()).value_or(""));
    out += " · " + (event.empty() ? std::string("부스터 대기") : event);
  }
  return out;
}

Json Company::target_weights() const {
  const State state = state_of(engine_.state());
  if (state.weights.items.empty()) return Json::object();
  const StrategySettings st = value_of<&Settings::strategy>(engine_.settings());
  strategy::Weights w;
  for (const auto& [asset, v] : state.weights.items) w.set(asset, v);
  const auto plan = strategy::targets(w, st.m, st.booster, 1.0,
                                      state.event ? std::optional<std::string_view>(*state.event) : std::nullopt);
  strategy::ValueMap sums;
  for (const auto& part : plan.parts) {
    const strategy::Asset* asset = part.asset ? strategy::find_asset(*part.asset) : nullptr;
    const std::string name = asset ? std::string(asset->name) : part.role == "event" ? "부스터" : "대기 자금(CD금리)";
    sums.add(name, part.value);
  }
  Json out = Json::object();
  for (const auto& [name, v] : sums) out[name] = round_to(v * 100, 1);
  return out;
}

Json Company::day_orders(const std::string& day) const {
  std::set<std::string> runs;
  for (const ActivityRow& row : engine_.store().activity(300, "trade")) {
    if (!row.ts.starts_with(day) || !row.data || !row.data->is_object()) continue;
    const std::string run = text_of(*row.data, "run_id");
    // A sleeve's runs book into its own ledger and are not the all-weather record.
    if (run.empty() || !engine_.store().row_owner(run).empty()) continue;
    runs.insert(run);
  }
  Json out = Json::array();
  if (runs.empty()) return out;
  for (const OrderRow& o : engine_.store().orders_between(day, day + "T99")) {
    if (o.filled <= 0 || !runs.contains(o.run_id)) continue;
    const double price = o.avg > 0 ? o.avg : static_cast<double>(o.amount) / static_cast<double>(o.filled);
    out.push_back(Json{{"code", o.code}, {"name", o.name}, {"side", o.side}, {"qty", o.filled},
                       {"price", round_half_even(price)}});
  }
  return out;
}

}  // namespace pavo
