// The overlay's pass of the engine loop and its close-out.
#include "common/log.h"
#include "sleeves/futures_common/futures_common.h"
#include "sleeves/futures_common/settle_runs.h"
#include "sleeves/overlay/overlay.h"
#include "sleeves/overlay/overlay_sleeve.h"

namespace pavo::overlay {
namespace {

// Whether a try stamped at `last` (none: never) lies OVS_RETRY_MIN minutes or more before n.
bool retry_due(const std::optional<DateTime>& last, const DateTime& n) {
  return !last || *last <= n.plus_seconds(-60.0 * OVS_RETRY_MIN);
}

std::optional<DateTime> stamp(const std::optional<std::string>& text) {
  return text ? DateTime::try_parse_iso(*text) : std::nullopt;
}

}  // namespace

void Overlay::settle_open() {
  for (const std::string_view venue : VENUES)
    if (has_open_runs(venue)) settle_orders(venue, *client(venue));
}

void Overlay::tell_unsaved(const std::exception* e) {
  std::string said;
  bool logged = false;
  {
    MutexLock l(mu_);
    said = unsaved_said_;
    logged = unsaved_logged_;
  }
  if (!e) {
    if (said.empty() && !logged) return;
    // The sentence leaves last_error once the fills are saved; another error put there since stays.
    if (!said.empty())
      change([&](OverlayFile& s) {
        if (s.last_error == said) s.last_error.clear();
      });
    MutexLock l(mu_);
    unsaved_said_.clear();
    unsaved_logged_ = false;
    return;
  }
  const std::string text = "공격형 선물 " + futures_common::unsaved_fill_text("overlay.json", *e);
  // Each where its file takes it: pavo.db while overlay.json is refused, and the other way round.
  try {
    change([&](OverlayFile& s) { s.last_error = text; });
    MutexLock l(mu_);
    unsaved_said_ = text;
  } catch (const std::exception& again) {
    log::warning(std::string("공격형 오류 기록 실패 ") + again.what());
  }
  if (logged) return;
  try {
    log("선물 주문 체결을 저장하지 못했습니다", text, "warn");
    MutexLock l(mu_);
    unsaved_logged_ = true;
  } catch (const std::exception& again) {
    log::warning(std::string("공격형 오류 기록 실패 ") + again.what());
  }
}

void Overlay::tick(const DateTime& n, Date today, bool trading, bool allow_new) {
  if (!enabled() || file_.damage()) return;
  const std::optional<Work> work = try_work();
  if (!work) return;  // a rebalance's sizing holds it; the next pass comes soon
  try {
    settle_open();
    tick_work(n, today, trading, allow_new);
    tell_unsaved(nullptr);
  } catch (const BrokerError& e) {
    change([&](OverlayFile& s) { s.last_error = e.what(); });
    log::warning(std::string("공격형 ") + e.what());
  } catch (const std::exception& e) {
    // A fill the disk or pavo.db did not take: its run stays open, and every pass settles it
    // before anything is ordered. The investor is told why in Korean.
    if (!futures_common::is_save_failure(e) || !has_open_runs()) throw;
    log::warning(std::string("공격형 ") + e.what());
    tell_unsaved(&e);
  }
}

void Overlay::tick_work(const DateTime& n, Date today, bool trading, bool allow_new) {
  const OverlayFile st = info();
  if (st.closing) {
    close_out(n, trading);
    return;
  }
  const bool due = trading && st.checked != today && host_.exec_time(today) <= n && n <= futures_common::hm(n, DAY_END);
  if (due) {
    host_.keep_awake();
    Json weights = Json::object();
    for (const auto& [asset, w] : host_.core_state().weights.items) weights[asset] = w;
    const bool held = !st.own.dom.items.empty() || !st.own.ovs.items.empty();
    if (st.need_resize && allow_new && !weights.empty())
      size_now(weights, stock().S, n, allow_new);
    else if (!st.target.empty() || held)
      check_now(n, allow_new, std::nullopt);
    else
      change([&](OverlayFile& s) { s.checked = today; });
    return;
  }
  if (st.ovs_pending && futures_common::cme_open(n) && retry_due(stamp(st.ovs_try), n)) {
    Want want;
    if (st.check.is_object() && st.check.contains("want") && st.check["want"].contains("ovs"))
      for (const auto& [code, q] : st.check["want"]["ovs"].items())
        if (q.is_number_integer()) want[code] = q.get<int64_t>();
    sync_ovs(want, n);
  }
}

void Overlay::close_out(const DateTime& n, bool trading) {
  OverlayFile st = info();
  const bool in_hours = futures_common::hm(n, {9, 0}) <= n && n <= futures_common::hm(n, DAY_END);
  bool dom_due = false;
  {
    MutexLock l(mu_);
    // Contracts the market will not take now are tried again in 10 minutes, not every pass.
    dom_due = retry_due(dom_close_try_, n);
  }
  if (!st.own.dom.items.empty() && trading && in_hours && dom_due) {
    {
      MutexLock l(mu_);
      dom_close_try_ = n;
    }
    sync_dom(Want{}, n, true);
  }
  if (!st.own.ovs.items.empty() && futures_common::cme_open(n) && retry_due(stamp(st.ovs_try), n)) sync_ovs(Want{}, n);
  st = info();
  // An order whose outcome is still open may yet move own: the close-out waits for it.
  if (!st.own.dom.items.empty() || !st.own.ovs.items.empty() || has_open_runs()) return;
  change([](OverlayFile& s) {
    s.enabled = false;
    s.closing = false;
    s.ovs_pending = false;
  });
  {
    MutexLock l(mu_);
    dom_close_try_.reset();
    close_warned_.clear();
  }
  log("공격형 선물을 모두 닫았습니다", "PAVO가 연 선물 포지션을 모두 닫았습니다.");
}

}  // namespace pavo::overlay
