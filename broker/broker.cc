#include "broker/broker.h"

#include <array>

namespace pavo {
namespace {

struct KindText {
  BrokerErrorKind kind;
  std::string_view text;
};

// The code texts of the contract, as firms, stored halts and the screen know them.
constexpr std::array<KindText, 11> KIND_TEXTS = {{
    {BrokerErrorKind::Uncertain, ""},
    {BrokerErrorKind::Schema, "schema"},
    {BrokerErrorKind::Busy, "busy"},
    {BrokerErrorKind::NoPrice, "noprice"},
    {BrokerErrorKind::Maintenance, "maint"},
    {BrokerErrorKind::Warning, "warn"},
    {BrokerErrorKind::Unsure, "unsure"},
    {BrokerErrorKind::NoMoney, "APBK0013"},
    {BrokerErrorKind::NoSellable, "APBK1664"},
    {BrokerErrorKind::MarketClosed, "APBK0919"},
    {BrokerErrorKind::Firm, ""},
}};

// Only these kinds are ever named by a firm's code; a firm whose msg_cd happened to read
// "schema" or "unsure" must not steer the engine's halts.
constexpr std::array<BrokerErrorKind, 3> FIRM_KINDS = {BrokerErrorKind::NoMoney, BrokerErrorKind::NoSellable,
                                                       BrokerErrorKind::MarketClosed};

}  // namespace

std::string_view side_text(Side side) { return side == Side::Buy ? "buy" : "sell"; }

std::optional<Side> side_from_text(std::string_view text) {
  if (text == "buy") return Side::Buy;
  if (text == "sell") return Side::Sell;
  return std::nullopt;
}

namespace {

struct EnvText {
  Env env;
  std::string_view text;
};
constexpr std::array<EnvText, 3> ENV_TEXTS = {{{Env::Real, "real"}, {Env::Mock, "mock"}, {Env::Demo, "demo"}}};

}  // namespace

std::string_view env_text(Env env) {
  for (const auto& e : ENV_TEXTS)
    if (e.env == env) return e.text;
  return "";
}

std::optional<Env> env_from_text(std::string_view text) {
  for (const auto& e : ENV_TEXTS)
    if (e.text == text) return e.env;
  return std::nullopt;
}

std::string_view code_text(BrokerErrorKind kind) {
  for (const auto& k : KIND_TEXTS)
    if (k.kind == kind) return k.text;
  return "";
}

BrokerError BrokerError::refusal(const std::string& msg, std::string firm_code) {
  BrokerErrorKind kind = firm_code.empty() ? BrokerErrorKind::Uncertain : BrokerErrorKind::Firm;
  for (const auto k : FIRM_KINDS)
    if (code_text(k) == firm_code) kind = k;
  BrokerError e(msg, kind);
  e.firm_code_ = std::move(firm_code);
  return e;
}

std::string BrokerError::code() const {
  if (kind_ == BrokerErrorKind::Firm) return firm_code_;
  return std::string(code_text(kind_));
}

}  // namespace pavo
