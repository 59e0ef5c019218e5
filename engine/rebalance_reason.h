// Why the all-weather core rebalances. The enum is what the engine decides on; the text is
// what state.json's "pending"/"pending_after", the run journal and the trade activity hold.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace pavo {

enum class RebalanceReason : uint8_t {
  Start,      // setup with an immediate start
  Monthly,    // the rebalance day
  Catchup,    // after a missed rebalance day
  Manual,     // the screen's rebalance now
  Amount,     // an amount change or harvest cash moved to the core
  Strategy,   // a strength change applied now
  Event,      // the booster event changed (event-only run)
  Retry,      // the rebalance itself after a run with errors
  Liquidate,  // the screen's sell everything
  Other,      // a text in state.json that this version does not know
};

namespace rebalance_reason_detail {
struct ReasonText {
  RebalanceReason reason;
  std::string_view text;
};
inline constexpr std::array<ReasonText, 9> TEXTS = {{
    {RebalanceReason::Start, "start"},
    {RebalanceReason::Monthly, "monthly"},
    {RebalanceReason::Catchup, "catchup"},
    {RebalanceReason::Manual, "manual"},
    {RebalanceReason::Amount, "amount"},
    {RebalanceReason::Strategy, "strategy"},
    {RebalanceReason::Event, "event"},
    {RebalanceReason::Retry, "retry"},
    {RebalanceReason::Liquidate, "liquidate"},
}};
}  // namespace rebalance_reason_detail

// The stored text of a reason; "" for Other, which has none of its own.
inline std::string_view reason_text(RebalanceReason reason) {
  for (const auto& r : rebalance_reason_detail::TEXTS)
    if (r.reason == reason) return r.text;
  return "";
}

// The reason a stored text names; Other for any text this version does not know.
inline RebalanceReason reason_from_text(std::string_view text) {
  for (const auto& r : rebalance_reason_detail::TEXTS)
    if (r.text == text) return r.reason;
  return RebalanceReason::Other;
}

// A reason with the text it is recorded under. A pending text read from state.json that
// this version does not know still runs as an ordinary rebalance and is journalled and
// reported under its own text, as it always was.
struct StoredReason {
  RebalanceReason reason = RebalanceReason::Monthly;
  std::string text;

  static StoredReason of(RebalanceReason reason) { return {reason, std::string(reason_text(reason))}; }
  static StoredReason read(std::string text) {
    const RebalanceReason reason = reason_from_text(text);
    return {reason, std::move(text)};
  }
  bool is(RebalanceReason r) const { return reason == r; }
};

}  // namespace pavo
