// What the adapters of the firms beside KIS share, in one place: the account number as
// typed and masked, the handle of an accepted order, refusals in the contract's terms, the
// uncoded errors of transport failures and unreadable replies, and the token request. The
// readers of replies and the token record live beside it (firm_reads.h, firm_token.h) and
// come with this header.
//
// Thread-safety: free functions keep no state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adapters/adapter_deps.h"
#include "adapters/firm_reads.h"
#include "adapters/firm_token.h"
#include "adapters/http_client.h"
#include "adapters/reply_text.h"
#include "adapters/request_gate.h"
#include "broker/broker.h"
#include "common/json.h"

namespace pavo {

// Only the digits of s.
std::string digits_of(const std::string& s);
// The digits of the account as typed, for firms whose keys are bound to one account; fewer
// than 8 raise the uncoded BrokerError "계좌번호를 넣어 주세요(Open API를 신청한 계좌).".
std::string bound_account_digits(const std::string& account);
// "****" + the last four characters of digits.
std::string masked_account(const std::string& digits);

// The handle of an order the firm took under odno: today's Korean date, no branch number,
// no price for a market order (none or 0).
OrderHandle order_handle(const std::string& odno, Side side, const std::string& code, int64_t qty,
                         std::optional<int64_t> price);
// order_handle for firms that may answer without a number: an empty order number (or one of
// zeros only) raises an uncoded BrokerError with the firm's message, else "주문번호를 받지
// 못했습니다.": the order may stand, yet it could be neither polled nor cancelled, so only
// the holdings can tell what became of it.
OrderHandle accepted_order(const std::string& odno, const std::string& firm_msg, Side side, const std::string& code,
                           int64_t qty, std::optional<int64_t> price);

// The table's text for the firm's code, or `otherwise`.
std::string friendly_or(const std::map<std::string, std::string>& table, const std::string& code,
                        const std::string& otherwise);
// A firm's refusal with its own code kept; its kind follows `contract_code` (the firm's
// refusal mapped onto the contract's codes), so callers stop on lack of money or shares as at
// every firm.
BrokerError refusal_as(const std::string& text, const std::string& firm_code, const std::string& contract_code);
// The code of the gateway that DB, LS, Meritz and NH put in front of their back ends when it
// failed behind a request (IGW5...: a time-out, a broken line to the back end, a fault while
// building the answer). On an order or a cancel nobody can tell whether the back end took it,
// so such an answer must never read as a refusal, which would allow sending it again.
bool gateway_failure(const std::string& code);
// Runs a cancel request: true when the firm took it, false on any BrokerError.
bool accepted(const std::function<void()>& request);

// The uncoded errors of a transport failure, {kind} a short English name of it: while
// fetching a token, and while a request was on its way (its outcome unknown).
BrokerError no_connection(const std::string& kind);
BrokerError no_answer(const std::string& kind);
// The reply body as a JSON object; an uncoded BrokerError "{firm} 서버 응답을 읽지
// 못했습니다(http {status})." for anything else (a maintenance page, a cut body).
Json reply_object(const std::string& firm, const HttpResponse& reply);

// Sends a token request; a transport failure raises no_connection.
HttpResponse send_token_request(HttpClient& http, const HttpRequest& req);

// Where a firm's token refusal keeps its code and its message, each in the order to try.
struct TokenRefusalFields {
  std::vector<std::string> code;
  std::vector<std::string> text;
};
// POSTs the form (content-type application/x-www-form-urlencoded) to url and returns the
// reply, which holds a non-empty access_token. Raises no_connection on a transport failure;
// a refusal (its kind from its code) when the status is not 200 or no token came, its text
// friendly[code], else the firm's message, else "토큰 발급 실패(http {status})".
Json fetch_form_token(HttpClient& http, const std::string& url, double timeout, const HttpFields& form,
                      const TokenRefusalFields& fields, const std::map<std::string, std::string>& friendly);

}  // namespace pavo
