// The sleeve's order batches: market orders held for the opening or closing auction, each batch
// journaled with the sleeve as its owner so that a killed process's batch is booked into
// surprise.json at the next start.
#include <algorithm>
#include <stdexcept>

#include "common/atomic_file.h"
#include "common/log.h"
#include "engine/run_context.h"
#include "sleeves/surprise/surprise_sleeve.h"

namespace pavo::surprise {
namespace {

constexpr HourMinute AUCTIONS[] = {{9, 0}, {15, 30}};
constexpr double AUCTION_LEAD_S = 25 * 60;
constexpr double AUCTION_GRACE_S = 40;
constexpr double NO_AUCTION_WAIT_S = 5;
constexpr double WAIT_SLICE_S = 1;

Json own_of(const std::vector<PositionRecord>& positions, int64_t hedge_qty) {
  Json own = Json::object();
  for (const auto& p : positions)
    if (p.qty > 0) own[p.code] = own.value(p.code, int64_t{0}) + p.qty;
  if (hedge_qty > 0) own[std::string(HEDGE_ETF.code)] = hedge_qty;
  return own;
}

}  // namespace

std::shared_ptr<Broker> Surprise::broker() const {
  std::shared_ptr<Broker> b = host_.connect();
  if (!b) throw std::runtime_error("증권사에 연결하지 못했습니다");
  return b;
}

void Surprise::wait_auction() const {
  const DateTime now = host_.now();
  DateTime until = now.plus_seconds(NO_AUCTION_WAIT_S);
  for (const HourMinute hm : AUCTIONS) {
    const DateTime at = at_time(now, hm);
    if (at.plus_seconds(-AUCTION_LEAD_S) <= now && now < at.plus_seconds(AUCTION_GRACE_S)) {
      until = at.plus_seconds(AUCTION_GRACE_S);
      break;
    }
  }
  // In slices: a stop ends the wait, and the orders in hand are read, cancelled and booked at once.
  while (!host_.stopped()) {
    const double left = until.seconds_since(host_.now());
    if (left <= 0) break;
    host_.sleep()(std::min(left, WAIT_SLICE_S));
  }
}

ExecutionReport Surprise::trade(const std::string& kind, Side side, const std::vector<Item>& items, const Prices& px,
                                Json context, const std::function<void(SurpriseFile&, const ExecutionReport&)>& book) {
  std::vector<PlanItem> plan;
  std::map<std::string, std::string> names;
  for (const auto& i : items) {
    // One order per code: its fill is then that order's alone.
    if (i.qty <= 0 || names.contains(i.code)) continue;
    plan.push_back(PlanItem{side, i.code, i.qty});
    names[i.code] = i.name;
  }
  if (plan.empty()) return {};
  const std::shared_ptr<Broker> b = broker();
  const SurpriseFile s = load();
  context["kind"] = kind;
  context["own"] = own_of(positions_of(s.positions), s.hedge_qty);
  context["cash"] = s.cash;
  const std::unique_ptr<Executor> ex = host_.make_executor(OWNER, b);
  ex->journal(std::move(context), ROW_ID);
  const ExecutionReport rep = ex->auction(
      plan, px, [this] { wait_auction(); }, names);
  change([&](SurpriseFile& f) {
    book(f, rep);
    f.booked_run = rep.journal_id;  // saved with the fills: recovery's proof that they are booked
  });
  ex->booked(rep);
  if (rep.halt) log::warning("서프라이즈 주문 결과 확인 못 함: " + std::string(rep.halt->what()));
  return rep;
}

// Recovery of a batch a killed process left open: its start is the ledger the context keeps.
std::optional<RunLedger> Surprise::run_start(const Json& context) const {
  if (!context.is_object() || !context.contains("own") || !context["own"].is_object() || !context.contains("cash") ||
      !context["cash"].is_number_integer())
    return std::nullopt;
  for (const auto& [code, q] : context["own"].items())
    if (!q.is_number_integer() || q.get<int64_t>() < 0) return std::nullopt;
  MutexLock l(mu_);
  recovering_ = context;
  return RunLedger{context["own"], context["cash"], std::nullopt};
}

const FieldTable& Surprise::context_rules() const {
  // What trade() journals, with its callers' day, due keys and items of an entry.
  static const FieldTable rules = with_sleeve_ledger({
      {"kind", FieldRule::Text},
      {"day", FieldRule::Text},
      {"due", FieldRule::Array},
      {"due.*", FieldRule::Text},
      {"items", FieldRule::Object},
      {"items.*", FieldRule::Object},
      {"items.*.name", FieldRule::Text},
      {"items.*.price", FieldRule::Whole, false, -ANY_WHOLE, ANY_WHOLE},
      {"items.*.exit", FieldRule::Text},
      {"items.*.s1", FieldRule::Number, false, -ANY_NUMBER, ANY_NUMBER},
  });
  return rules;
}

RunLedger Surprise::saved() const {
  std::error_code ec;
  if (!std::filesystem::exists(file_.path(), ec)) return RunLedger{};
  const SurpriseFile s = read_fields<SurpriseFile>(parse_json(read_file(file_.path())));
  return RunLedger{own_of(positions_of(s.positions), s.hedge_qty), s.cash, s.booked_run};
}

Json Surprise::booking(const RunLedger& after) const {
  Json context;
  {
    MutexLock l(mu_);
    context = recovering_;
  }
  const SurpriseFile s = read_fields<SurpriseFile>(parse_json(read_file(file_.path())));
  std::vector<PositionRecord> positions = positions_of(s.positions);
  const std::string hedge_code(HEDGE_ETF.code);
  auto owned = [&](const std::string& code) {
    return after.own.contains(code) && after.own[code].is_number_integer() ? after.own[code].get<int64_t>() : 0;
  };
  // Sales lowered the records the batch offered; purchases become positions of their own.
  for (auto& p : positions) p.qty = std::min(p.qty, owned(p.code));
  std::erase_if(positions, [](const PositionRecord& p) { return p.qty <= 0; });
  const Json items = context.value("items", Json::object());
  for (const auto& entry : after.own.items()) {
    const std::string code = entry.key();
    const Json& q = entry.value();
    if (code == hedge_code || !q.is_number_integer() || q.get<int64_t>() <= 0) continue;
    if (std::any_of(positions.begin(), positions.end(), [&](const PositionRecord& p) { return p.code == code; }))
      continue;
    const Json it = items.value(code, Json::object());
    PositionRecord p;
    p.code = code;
    p.name = it.value("name", code);
    p.qty = q.get<int64_t>();
    p.cost = p.qty * it.value("price", int64_t{0});  // the price it was sized at: the fill's own is unknown
    p.entry = Date::try_parse_iso(context.value("day", "")).value_or(Date());
    p.exit = Date::try_parse_iso(it.value("exit", "")).value_or(p.entry);
    p.s1 = it.value("s1", 0.0);
    positions.push_back(std::move(p));
  }
  Json out = {{"positions", to_json(positions)}, {"hedge_qty", owned(hedge_code)}, {"cash", after.cash}};
  if (after.booked_run) out[BOOKED_RUN_KEY] = *after.booked_run;
  if (context.value("kind", "") == "entry") {
    // Its candidates were consumed: a second entry must not buy them again.
    std::vector<QueueRecord> queue = queue_of(s.queue);
    const Json due = context.value("due", Json::array());
    std::erase_if(queue, [&](const QueueRecord& r) {
      return std::find(due.begin(), due.end(), Json(r.code + "@" + r.entry.iso())) != due.end();
    });
    out["queue"] = to_json(queue);
    out["entered"] = context.value("day", "");
  }
  return out;
}

}  // namespace pavo::surprise
