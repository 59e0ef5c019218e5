// The request machinery of the LS adapter: construction, token, request gate.
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "adapters/build_settings.h"
#include "adapters/firm_kit.h"
#include "adapters/ls_broker.h"
#include "adapters/reply_text.h"
#include "common/text.h"

namespace pavo {

namespace ls {

const std::string& BASE() {
  static const std::string base = build::LS_URL;
  return base;
}

const std::map<std::string, std::string>& PATH() {
  static const std::map<std::string, std::string> table = {
      {"t1101", "/stock/market-data"}, {"t8407", "/stock/market-data"}, {"t8410", "/stock/chart"},
      {"t0424", "/stock/accno"},       {"t0425", "/stock/accno"},       {"CSPAQ22200", "/stock/accno"},
      {"CSPAT00601", "/stock/order"},  {"CSPAT00801", "/stock/order"},
  };
  return table;
}

double gap(const std::string& tr) {
  static const std::map<std::string, double> table = {
      {"t1101", 0.11}, {"t8407", 0.21},      {"t8410", 1.05},      {"t0424", 0.52},
      {"t0425", 0.52}, {"CSPAQ22200", 1.05}, {"CSPAT00601", 0.11}, {"CSPAT00801", 0.34},
  };
  auto it = table.find(tr);
  return it == table.end() ? 0.5 : it->second;
}

bool ok_code(const std::string& code) {
  static const std::set<std::string> codes = {"00000", "00001", "00039", "00040", "00136", "00156", "00200"};
  return codes.count(code) > 0;
}

const std::map<std::string, std::string>& FRIENDLY() {
  static const std::map<std::string, std::string> table = {
      {"IGW00102", KEY_BAD}, {"IGW00103", KEY_BAD}, {"IGW00104", KEY_BAD}, {"IGW00105", KEY_BAD}};
  return table;
}

namespace {
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
bool has_any(const std::string& s, std::initializer_list<const char*> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](const char* p) { return has(s, p); });
}
}  // namespace

std::string normalise(const std::string& code, const std::string& msg) {
  if (has(msg, "부족") && has_any(msg, {"매도가능", "잔고"})) return "APBK1664";
  if (has(msg, "부족") && has_any(msg, {"주문가능", "증거금", "예수금", "현금"})) return "APBK0013";
  if (has_any(msg, {"장종료", "장마감", "장운영", "장시작", "장 종료", "장 시작"})) return "APBK0919";
  return code;
}

}  // namespace ls

namespace {

constexpr int ATTEMPTS = 6;
// A stored token is reused only while it has more than this left.
constexpr double TOKEN_MARGIN = 600.0;
constexpr double DEFAULT_LIFETIME = 86400.0;

bool order_tr(const std::string& tr) { return tr == "CSPAT00601" || tr == "CSPAT00801"; }

std::string friendly_or(const std::string& code, const std::string& otherwise) {
  const auto& table = ls::FRIENDLY();
  auto it = table.find(code);
  return it != table.end() ? it->second : otherwise;
}

bool has_key_starting(const Json& j, const std::string& prefix) {
  if (!j.is_object()) return false;
  for (const auto& [k, v] : j.items())
    if (k.starts_with(prefix)) return true;
  return false;
}

// The next 07:00 local time: the firm's tokens lapse then, whatever lifetime it named.
DateTime next_seven(const DateTime& now) {
  const DateTime today(now.date(), 7);
  return now < today ? today : DateTime(now.date() + 1, 7);
}

}  // namespace

LsBroker::LsBroker(Env env, const std::string& appkey, const std::string& appsecret, const std::string& account,
                   TokenStore token_store, double timeout, AdapterDeps deps)
    : env_(env),
      key_(strip(appkey)),
      sec_(strip(appsecret)),
      timeout_(timeout),
      store_(std::move(token_store)),
      deps_(with_defaults(std::move(deps))),
      store_trouble_(NAME) {
  if (env != Env::Real && env != Env::Mock) throw std::invalid_argument("unknown env: " + std::string(env_text(env)));
  acct_ = bound_account_digits(account);
  base_ = deps_.base.empty() ? ls::BASE() : deps_.base;
  spacer_ = std::make_unique<RequestSpacer>(deps_.ticks, deps_.sleep);
}

std::string LsBroker::account_masked() const { return masked_account(acct_); }

std::string LsBroker::access_token(bool force) {
  const DateTime now = deps_.local_now();
  if (!force) {
    const auto stored = reuse_firm_token(store_, "ls", env_, key_, now.plus_seconds(TOKEN_MARGIN),
                                         store_trouble_.reporter("저장된 토큰을 읽지 못해 새로 받습니다: "));
    if (stored) return stored->token;
  }
  const Json j = fetch_form_token(
      *deps_.http, base_ + "/oauth2/token", timeout_,
      {{"grant_type", "client_credentials"}, {"appkey", key_}, {"appsecretkey", sec_}, {"scope", "oob"}},
      {{"error_code", "rsp_cd"}, {"error_description", "rsp_msg"}}, ls::FRIENDLY());
  // The firm's own example names the lifetime expires_in, its field table expire_in.
  double life = figure(member(j, "expires_in"));
  if (life == 0) life = figure(member(j, "expire_in"));
  if (life == 0) life = DEFAULT_LIFETIME;
  const std::string token = text_field(j, "access_token");
  keep_firm_token(store_, "ls", env_, key_, token, std::min(now.plus_seconds(life), next_seven(now)),
                  store_trouble_.reporter("토큰을 저장하지 못해 이 연결에서만 씁니다: "));
  return token;
}

std::string LsBroker::current_token() {
  return token_.get([this] { return access_token(false); });
}

std::pair<Json, std::string> LsBroker::call(const std::string& tr, const Json& inblock, const std::string& cont,
                                            bool more) {
  std::string token = current_token();
  const bool order = order_tr(tr);
  auto path = ls::PATH().find(tr);
  if (path == ls::PATH().end()) throw std::invalid_argument("unknown LS TR: " + tr);
  const Json body = {{tr + (tr.starts_with("CSP") ? "InBlock1" : "InBlock"), inblock}};
  std::optional<BrokerError> transport;

  for (int n = 0; n < ATTEMPTS; ++n) {
    spacer_->wait_turn(ls::gap(tr), tr);
    HttpRequest req;
    req.method = "POST";
    req.url = base_ + path->second;
    req.timeout = timeout_;
    req.headers = {{"content-type", "application/json; charset=UTF-8"},
                   {"authorization", "Bearer " + token},
                   {"tr_cd", tr},
                   {"tr_cont", !cont.empty() || more ? "Y" : "N"},
                   {"tr_cont_key", cont}};
    req.body = body.dump();

    HttpResponse reply;
    try {
      reply = deps_.http->send(req);
    } catch (const HttpError& e) {
      transport = no_answer(e.kind());
      if (order) throw *transport;
      deps_.sleep(1.0 + n);
      continue;
    }

    // A maintenance page or a cut body: for an order nobody can tell whether it stands.
    const Json j = reply_object(NAME, reply);

    std::string code = text_field(j, "rsp_cd");
    if (code.empty()) code = text_field(j, "error_code");
    std::string msg = text_field(j, "rsp_msg");
    if (msg.empty()) msg = text_field(j, "error_description");

    if (code == "IGW00201" || msg.find("거래건수를 초과") != std::string::npos) {
      deps_.sleep(std::min(8.0, std::pow(2.0, n)));
      continue;
    }
    if (code == "IGW00121" || code == "IGW00122" || code == "IGW00123" ||
        lower_ascii(msg).find("token") != std::string::npos) {
      // Renewed outside any lock: two threads that meet the code together may each fetch.
      token = access_token(true);
      token_.set(token);
      continue;
    }

    bool success = false;
    if (order) {
      success = reply.status == 200 && figure(member(member(j, tr + "OutBlock2"), "OrdNo")) > 0;
    } else {
      success = reply.status == 200 &&
                (ls::ok_code(code) || (!code.starts_with("IGW") && has_key_starting(j, tr + "OutBlock")));
    }
    if (success) {
      const std::string next = reply.header("tr_cont") == "Y" ? reply.header("tr_cont_key") : "";
      return {j, next};
    }

    const std::string shown = msg.empty() ? "요청 실패" : msg;
    const std::string text =
        friendly_or(code, shown + " (" + (code.empty() ? std::to_string(reply.status) : code) + ")");
    if (order) {
      if (gateway_failure(code)) throw BrokerError(text);
      // The firm refuses an order on HTTP 200 with its code and a zero-filled order block; an
      // answer without a code, or with a success code but no order number, refuses nothing in
      // so many words: the order may stand, so it must never be sent again as a refusal would
      // allow.
      if (reply.status == 200 && (code.empty() || ls::ok_code(code))) throw BrokerError(text);
    }
    throw BrokerError::refusal(text, ls::normalise(code, msg));
  }
  if (transport) throw *transport;
  throw BrokerError(tr + " 재시도 초과", BrokerErrorKind::Busy);
}

}  // namespace pavo
