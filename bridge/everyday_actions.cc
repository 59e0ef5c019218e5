// The manual actions (rebalance now, amount, pause, sell everything) and the activity and
// order lists.
#include "bridge/everyday_internal.h"
#include "common/numeric.h"
#include "engine/rebalance_reason.h"

namespace pavo::bridge::everyday {
namespace {

Json rebalance_now(AppView& app) { return Json{{"when", app.engine()->request(RebalanceReason::Manual)}}; }

Json set_amount(AppView& app, const Json& a) {
  const double delta = number(arg(a, 0), "운용 금액");
  const bool apply_now = boolean(arg(a, 1, true), "바로 반영");
  return Json{{"when", app.engine()->change_amount(delta, apply_now)}};
}

Json set_paused(AppView& app, const Json& a) {
  app.engine()->set_paused(boolean(arg(a, 0), "멈춤"));
  return nullptr;
}

Json liquidate(AppView& app, const Json& a) {
  if (!confirmed(arg(a, 0, ""), CONFIRM_LIQUIDATE)) return refusal(CONFIRM_MISMATCH);
  return Json{{"when", app.engine()->liquidate()}};
}

// How long one watch call waits for a change before it answers anyway; the screen then asks
// again, so an idle window costs one call in this time.
constexpr double WATCH_WAIT = 25;

// Answers the engine's change count once it differs from the screen's (at once when the screen
// has none yet), so that the screen learns of a pause from the tray, a run's end or a halt
// without asking over and over.
Json watch(AppView& app, const Json& a) {
  const Json since = arg(a, 0, nullptr);
  auto e = app.engine();
  if (since.is_null()) return Json{{"change", e->changes()}};
  if (!since.is_number_unsigned()) throw InvestorRefusal("변경 번호가 올바르지 않습니다.");
  return Json{{"change", e->wait_change(since.get<uint64_t>(), WATCH_WAIT)}};
}

Json activity(AppView& app, const Json& a) {
  const std::string kind = text(arg(a, 0, ""), "기록 종류");
  const Json before = arg(a, 1, 0);
  if (!before.is_number_integer()) throw InvestorRefusal("기록 위치 값이 올바르지 않습니다.");
  return Json{{"items", activity_json(app.engine()->records().activity(60, kind, before.get<int64_t>()))}};
}

Json run_orders(AppView& app, const Json& a) {
  const std::string run_id = text(arg(a, 0), "주문 묶음");
  // The store reads an empty run id as "the newest orders of every run"; the screen asks for
  // one run, and an empty id names none.
  if (run_id.empty()) return Json{{"orders", Json::array()}};
  return Json{{"orders", orders_json(app.engine()->records().orders(run_id))}};
}

}  // namespace

Json orders_json(const std::vector<OrderRow>& rows) {
  Json out = Json::array();
  for (const auto& o : rows) {
    out.push_back(Json{{"id", o.id},
                       {"ts", o.ts},
                       {"run_id", o.run_id},
                       {"code", o.code},
                       {"name", o.name},
                       {"side", o.side},
                       {"qty", o.qty},
                       {"filled", o.filled},
                       {"avg", o.avg},
                       {"amount", o.amount},
                       {"status", o.status},
                       {"msg", o.msg}});
  }
  return out;
}

void add_action_methods(MethodTable& table, AppView& app) {
  table.add("rebalance_now", [&app](const Json&) { return rebalance_now(app); });
  table.add("set_amount", [&app](const Json& a) { return set_amount(app, a); });
  table.add("set_paused", [&app](const Json& a) { return set_paused(app, a); });
  table.add("liquidate", [&app](const Json& a) { return liquidate(app, a); });
  table.add("watch", [&app](const Json& a) { return watch(app, a); });
  table.add("activity", [&app](const Json& a) { return activity(app, a); });
  table.add("run_orders", [&app](const Json& a) { return run_orders(app, a); });
}

}  // namespace pavo::bridge::everyday
