#include "adapters/firm_kit.h"

#include "adapters/curl_http_client.h"
#include "common/text.h"

namespace pavo {

std::string digits_of(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string bound_account_digits(const std::string& account) {
  std::string digits = digits_of(account);
  if (digits.size() < 8) throw BrokerError("계좌번호를 넣어 주세요(Open API를 신청한 계좌).");
  return digits;
}

std::string masked_account(const std::string& digits) {
  return "****" + (digits.size() <= 4 ? digits : digits.substr(digits.size() - 4));
}

OrderHandle order_handle(const std::string& odno, Side side, const std::string& code, int64_t qty,
                         std::optional<int64_t> price) {
  OrderHandle h;
  h.odno = odno;
  h.code = code;
  h.side = side;
  h.qty = qty;
  if (price && *price != 0) h.price = price;
  h.date = today_kst().ymd();
  return h;
}

OrderHandle accepted_order(const std::string& odno, const std::string& firm_msg, Side side, const std::string& code,
                           int64_t qty, std::optional<int64_t> price) {
  if (without_leading_zeros(odno).empty()) throw BrokerError(firm_msg.empty() ? "주문번호를 받지 못했습니다." : firm_msg);
  return order_handle(odno, side, code, qty, price);
}

std::string friendly_or(const std::map<std::string, std::string>& table, const std::string& code,
                        const std::string& otherwise) {
  auto it = table.find(code);
  return it != table.end() ? it->second : otherwise;
}

BrokerError refusal_as(const std::string& text, const std::string& firm_code, const std::string& contract_code) {
  BrokerError e = BrokerError::refusal(text, firm_code);
  if (contract_code != firm_code) e.set_kind(BrokerError::refusal("", contract_code).kind());
  return e;
}

bool gateway_failure(const std::string& code) { return code.starts_with("IGW5"); }

bool accepted(const std::function<void()>& request) {
  try {
    request();
    return true;
  } catch (const BrokerError&) {
    return false;
  }
}

BrokerError no_connection(const std::string& kind) {
  return BrokerError("증권사 서버에 연결할 수 없습니다. 인터넷 연결을 확인해 주세요. (" + transport_words(kind) + ")");
}

BrokerError no_answer(const std::string& kind) { return BrokerError("증권사 서버 응답 없음(" + transport_words(kind) + ")"); }

Json reply_object(const std::string& firm, const HttpResponse& reply) {
  Json j;
  try {
    j = parse_json(reply.body);
  } catch (const nlohmann::json::exception&) {
  }
  if (!j.is_object())
    throw BrokerError(firm + " 서버 응답을 읽지 못했습니다(http " + std::to_string(reply.status) + ").");
  return j;
}

HttpResponse send_token_request(HttpClient& http, const HttpRequest& req) {
  try {
    return http.send(req);
  } catch (const HttpError& e) {
    throw no_connection(e.kind());
  }
}

Json fetch_form_token(HttpClient& http, const std::string& url, double timeout, const HttpFields& form,
                      const TokenRefusalFields& fields, const std::map<std::string, std::string>& friendly) {
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.timeout = timeout;
  req.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  req.form_body(form);
  const HttpResponse reply = send_token_request(http, req);
  const Json j = json_object(reply.body);
  if (reply.status == 200 && !text_field(j, "access_token").empty()) return j;
  auto first = [&](const std::vector<std::string>& keys) {
    for (const auto& k : keys)
      if (auto v = text_field(j, k); !v.empty()) return v;
    return std::string();
  };
  const std::string code = first(fields.code);
  std::string text = first(fields.text);
  if (text.empty()) text = "토큰 발급 실패(http " + std::to_string(reply.status) + ")";
  throw BrokerError::refusal(friendly_or(friendly, code, text), code);
}

}  // namespace pavo
