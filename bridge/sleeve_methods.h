// The screen's methods of the four optional sleeves and of the one-click presets, and what
// their files share. They follow the frame of method_table.h: positional arguments, refusals
// answered as {"ok": false, "error": ...} before anything changes, anything raised turned into
// the error answer by the wrapper. Every call reads the current engine and its sleeves afresh.
#pragma once

#include <cstdint>
#include <string>

#include "bridge/api.h"
#include "bridge/everyday.h"
#include "common/json.h"
#include "engine/engine.h"

namespace pavo::bridge {

// The confirm word of every sleeve's switch-off.
inline constexpr const char* CONFIRM_OFF = "끄기";

// Registers the sleeves' and the presets' methods on the bridge's table.
void add_sleeve_methods(MethodTable& table, AppView& app, Api& api);

namespace sleeve {

// The largest amount the screen may send, in won or dollars: far above any account, far below
// where a double stops holding whole numbers.
inline constexpr double MAX_AMOUNT = 1e13;

// A refusal: the screen shows the sentence and nothing was changed.
inline Json refusal(const std::string& sentence) { return Json{{"ok", false}, {"error", sentence}}; }

// An amount as the page sends it: a number, or a text of one (blanks around it ignored).
// Refused with a Korean sentence naming `what`, before any conversion: text that is not a
// number, NaN or infinity, more than MAX_AMOUNT either way, and a negative amount unless
// `signed_ok`. Null and empty text read as 0 when `empty_zero`, else are refused.
double amount(const Json& v, const std::string& what, bool signed_ok = false, bool empty_zero = false);
// The same cut to whole won (toward zero).
int64_t whole_won(const Json& v, const std::string& what, bool signed_ok = false, bool empty_zero = false);

// A true/false argument; null reads as `fallback`, anything else not a switch is refused.
bool flag(const Json& v, bool fallback, const std::string& what);
// A text argument; null reads as empty, anything else not a text is refused.
std::string text(const Json& v, const std::string& what);
// Whether the typed confirm word is CONFIRM_OFF, blanks around it ignored.
bool confirmed_off(const Json& typed);

// The profile's env ("real", "mock", "demo"; empty before set-up) and broker ("kis" when empty).
struct Account {
  std::string env;
  std::string broker;
};
Account account(Engine& e);

// The money a new sleeve amount may take: the engine's free cash, connecting first. BrokerError
// when no broker can be had.
int64_t free_money(Engine& e);
// "PAVO 다른 상품 몫을 뺀 주문 가능 금액({free}원) 안에서 정해 주세요." with free not below 0.
std::string free_money_refusal(int64_t free);

// One "setting" activity at level info.
void log_setting(Engine& e, const std::string& title, const std::string& body);

// A futures account as typed, hyphens and surrounding blanks removed.
std::string clean_account(const std::string& typed);
// Whether a cleaned account is 10 digits ending in the product code ("03", "08"); one that is
// is remembered for masking (common/masking.h) from here on.
bool account_form(const std::string& clean, const std::string& product);

// "3", "4.5": a number without trailing zeros.
std::string plain_number(double x);

// The groups of methods, one file each.
void add_surprise_methods(MethodTable& table, AppView& app, Api& api);
void add_harvest_methods(MethodTable& table, AppView& app, Api& api);
void add_pick_methods(MethodTable& table, AppView& app, Api& api);
void add_futures_methods(MethodTable& table, AppView& app);
void add_overlay_methods(MethodTable& table, AppView& app, Api& api);

}  // namespace sleeve
}  // namespace pavo::bridge
