// Why the all-weather core rebalances. The enum is what the engine decides on; the text is
// what state.json's "pending"/"pending_after", the run journal and the trade activity hold;
// the label names the coming run on the screen and the title the finished run's activity.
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
  std::string_view label;
  std::string_view title;
};
// The event row's label and title are the ones without a known event; callers that know the
// event name it.
inline constexpr std::array<ReasonText, 9> TEXTS = {{
    {RebalanceReason::Start, "start", "첫 매수", "첫 매수를 마쳤습니다"},
    {RebalanceReason::Monthly, "monthly", "정기 리밸런싱", "이번 달 리밸런싱을 마쳤습니다"},
    {RebalanceReason::Catchup, "catchup", "밀린 리밸런싱", "밀린 리밸런싱을 마쳤습니다"},
    {RebalanceReason::Manual, "manual", "비중 맞추기", "비중 맞추기를 마쳤습니다"},
    {RebalanceReason::Amount, "amount", "운용 금액 반영", "운용 금액 변경을 반영했습니다"},
    {RebalanceReason::Strategy, "strategy", "새 전략 반영", "새 전략을 반영했습니다"},
    {RebalanceReason::Event, "event", "부스터", "부스터를 켰습니다"},
    {RebalanceReason::Retry, "retry", "남은 주문 처리", "남은 주문을 다시 처리했습니다"},
    {RebalanceReason::Liquidate, "liquidate", "전량 매도", "PAVO 보유 종목을 모두 팔았습니다"},
}};
}  // namespace rebalance_reason_detail

// The stored text of a reason; "" for Other, which has none of its own.
inline std::string_view reason_text(RebalanceReason reason) {
  for (const auto& r : rebalance_reason_detail::TEXTS)
    if (r.reason == reason) return r.text;
  return "";
}

// The screen's name of a coming run for this reason; "" for Other.
inline std::string_view reason_label(RebalanceReason reason) {
  for (const auto& r : rebalance_reason_detail::TEXTS)
    if (r.reason == reason) return r.label;
  return "";
}

// The activity title of a finished run for this reason; "매매를 마쳤습니다" for Other.
inline std::string_view reason_title(RebalanceReason reason) {
  for (const auto& r : rebalance_reason_detail::TEXTS)
    if (r.reason == reason) return r.title;
  return "매매를 마쳤습니다";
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
