// The request machinery of the KIS adapter: construction, token, request gate, paging.
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "adapters/build_settings.h"
#include "adapters/curl_http_client.h"
#include "adapters/kis_broker.h"
#include "adapters/reply_text.h"
#include "adapters/request_gate.h"
#include "common/log.h"
#include "common/masking.h"
#include "common/text.h"
#include "broker/reply.h"


namespace pavo {

namespace kis {

const std::string& URL(Env env) {
  static const std::string real = build::KIS_REAL_URL;
  static const std::string mock = build::KIS_MOCK_URL;
  if (env == Env::Real) return real;
  if (env == Env::Mock) return mock;
  throw std::invalid_argument("unknown env: " + std::string(env_text(env)));
}

const std::map<std::string, std::string>& FRIENDLY() {
  static const std::map<std::string, std::string> table = {
      {"EGW00103", "APP KEY가 올바르지 않습니다."},
      {"EGW00105", "APP SECRET이 올바르지 않습니다."},
      {"EGW00133", "토큰 발급은 1분에 한 번만 됩니다. 잠시 뒤 다시 시도해 주세요."},
      {"OPSQ2000", "계좌번호를 확인해 주세요."},
      {"APBK0013", "주문 가능 금액이 부족합니다."},
      {"APBK0919", "장 운영 시간이 아닙니다."},
      {"APBK1664", "매도 가능 수량이 부족합니다."},
      {"EGW00550", "해외선물 시세를 받으려면 한국투자증권에서 CME 거래소 시세 신청이 필요합니다."},
      {"EGW00553", "해외선물 시세를 받으려면 한국투자증권에서 CME 거래소 API 시세 신청이 필요합니다."},
  };
  return table;
}

const std::map<std::string, BrokerErrorKind>& CONTRACT_CODES() {
  static const std::map<std::string, BrokerErrorKind> table = {
      // "주문가능금액을 초과 했습니다": a buy beyond the orderable cash.
      {"APBK0952", BrokerErrorKind::NoMoney},
  };
  return table;
}

}  // namespace kis

namespace {

constexpr int ATTEMPTS = 6;
// A stored token is reused only while it has more than this left: the firm issues at most
// one token a minute, and a request must not start with a token about to lapse.
constexpr double TOKEN_MARGIN = 3600.0;

const std::string NO_ANSWER = "증권사 서버 응답 없음(";
const std::string NO_CONNECTION = "증권사 서버에 연결할 수 없습니다. 인터넷 연결을 확인해 주세요. (";

std::string friendly_or(const std::string& code, const std::string& otherwise) {
  const auto& table = kis::FRIENDLY();
  auto it = table.find(code);
  return it != table.end() ? it->second : otherwise;
}

// The firm's refusal under its code; the codes the contract names by another number take
// that kind, and the firm's own code stays on the error.
BrokerError refusal(const std::string& msg, const std::string& code) {
  BrokerError e = BrokerError::refusal(msg, code);
  const auto& table = kis::CONTRACT_CODES();
  if (auto it = table.find(code); it != table.end()) e.set_kind(it->second);
  return e;
}

void set_param(KisBroker::Params& params, const std::string& key, const std::string& value) {
  for (auto& [k, v] : params)
    if (k == key) {
      v = value;
      return;
    }
  params.emplace_back(key, value);
}

}  // namespace

KisBroker::KisBroker(Env env, const std::string& appkey, const std::string& appsecret, const std::string& account,
                     TokenStore token_store, double timeout, AdapterDeps deps)
    : env_(env), timeout_(timeout), store_(std::move(token_store)), deps_(std::move(deps)) {
  if (env != Env::Real && env != Env::Mock) throw std::invalid_argument("unknown env: " + std::string(env_text(env)));
  std::string digits = account;
  std::erase(digits, '-');
  digits = std::string(strip(digits));
  const bool ten_digits =
      digits.size() == 10 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!ten_digits) throw BrokerError("계좌번호는 숫자 10자리(앞 8자리 + 상품코드 2자리)입니다.");
  // A checked account, and the keys, are masked from here on: a refusal may repeat them
  // before they are stored. The keys join the accepted ones once the firm issues a token.
  remember_account(digits);
  remember_unconfirmed_secret(strip(appkey));
  remember_unconfirmed_secret(strip(appsecret));
  cano_ = digits.substr(0, 8);
  prod_ = digits.substr(8);
  key_ = std::string(strip(appkey));
  sec_ = std::string(strip(appsecret));
  base_ = deps_.base.empty() ? kis::URL(env) : deps_.base;
  gap_ = env == Env::Real ? 0.07 : 1.05;
  if (!deps_.http) deps_.http = default_http_client();
  if (!deps_.ticks) deps_.ticks = steady_seconds;
  if (!deps_.sleep) deps_.sleep = real_sleep;
  if (!deps_.local_now) deps_.local_now = now_local;
  spacer_ = std::make_unique<RequestSpacer>(deps_.ticks, deps_.sleep);
}

std::string KisBroker::account_masked() const { return "****" + cano_.substr(4) + "-" + prod_; }

double KisBroker::gap() const {
  MutexLock lock(mx_);
  return gap_;
}

void KisBroker::set_gap(double seconds) {
  MutexLock lock(mx_);
  gap_ = seconds;
}

std::string KisBroker::access_token(bool force) {
  if (!force) {
    const auto stored = reuse_stored_token(store_, env_, key_, deps_.local_now().plus_seconds(TOKEN_MARGIN),
                                           [this](const std::exception& e) {
                                             store_trouble("저장된 토큰을 읽지 못해 새로 받습니다: ", e);
                                           });
    if (stored) return stored->token;
  }

  HttpRequest req;
  req.method = "POST";
  req.url = base_ + "/oauth2/tokenP";
  req.timeout = timeout_;
  req.json_body(Json{{"grant_type", "client_credentials"}, {"appkey", key_}, {"appsecret", sec_}});
  HttpResponse reply;
  try {
    reply = deps_.http->send(req);
  } catch (const HttpError& e) {
    throw BrokerError(NO_CONNECTION + transport_words(e.kind()) + ")");
  }
  const Json j = json_object(reply.body);
  const std::string token = text_field(j, "access_token");
  if (reply.status != 200 || token.empty()) {
    std::string code = text_field(j, "error_code");
    if (code.empty()) code = text_field(j, "msg_cd");
    std::string text = text_field(j, "error_description");
    if (text.empty()) text = text_field(j, "msg1");
    if (text.empty()) text = "토큰 발급 실패(http " + std::to_string(reply.status) + ")";
    throw refusal(friendly_or(code, text), code);
  }
  remember_secret(key_);  // accepted
  remember_secret(sec_);
  std::string exp = text_field(j, "access_token_token_expired");
  std::replace(exp.begin(), exp.end(), ' ', 'T');
  // A failing save leaves the token to this object's memory: it serves until it lapses,
  // where failing the call would cost a new token (one a minute) on every call.
  keep_token(store_, env_, key_, token, exp, [this](const std::exception& e) {
    store_trouble("토큰을 저장하지 못해 이 연결에서만 씁니다: ", e);
  });
  return token;
}

// Once per object: a locked keyring fails the same way on every renewal.
void KisBroker::store_trouble(const std::string& what, const std::exception& e) {
  if (!store_trouble_logged_.exchange(true)) log::warning(std::string(NAME) + " " + what + e.what());
}

std::string KisBroker::current_token() {
  return token_.get([this] { return access_token(false); });
}

std::string KisBroker::send_tr_id(const std::string& tr_id) const {
  if (env_ == Env::Mock && !tr_id.empty() && (tr_id[0] == 'T' || tr_id[0] == 'J' || tr_id[0] == 'C'))
    return "V" + tr_id.substr(1);
  return tr_id;
}

std::pair<Json, std::string> KisBroker::call(const std::string& method, const std::string& path,
                                             const std::string& tr_id, const Params& params, const Json& body,
                                             const std::string& tr_cont) {
  std::string token = current_token();
  const std::string tr = send_tr_id(tr_id);
  const bool post = method == "POST";
  std::optional<BrokerError> transport;

  for (int n = 0; n < ATTEMPTS; ++n) {
    spacer_->wait_turn(gap());
    HttpRequest req;
    req.method = method;
    req.url = base_ + path;
    req.timeout = timeout_;
    req.headers = {{"content-type", "application/json; charset=utf-8"},
                   {"authorization", "Bearer " + token},
                   {"appkey", key_},
                   {"appsecret", sec_},
                   {"tr_id", tr},
                   {"custtype", "P"},
                   {"tr_cont", tr_cont}};
    if (post) {
      if (!body.empty()) req.body = body.dump();
    } else {
      req.query = params;
    }

    HttpResponse reply;
    try {
      reply = deps_.http->send(req);
    } catch (const HttpError& e) {
      transport = BrokerError(NO_ANSWER + transport_words(e.kind()) + ")");
      if (post) throw *transport;
      deps_.sleep(1.0 + n);
      continue;
    }

    const Json j = read_json(reply.body);
    const std::string code = text_field(j, "msg_cd");
    if (code == "EGW00201" || code == "EGW00215") {
      deps_.sleep(1.0);
      continue;
    }
    if (code == "EGW00121" || code == "EGW00123") {
      // Renewed outside the lock: two threads that meet the code together may each fetch.
      token = access_token(true);
      token_.set(token);
      continue;
    }
    if (reply.status != 200 || text_field(j, "rt_cd") != "0") {
      std::string msg = text_field(j, "msg1");
      if (msg.empty()) msg = "요청 실패";
      if (msg.find("SUB거래소") != std::string::npos) msg = "한국투자증권에서 해외선물 시세 신청이 필요합니다: " + msg;
      // The firm's gateway answered but may have passed the order on: outcome unknown.
      if (post && (code == "EGW00301" || code == "EGW00302")) throw BrokerError(msg + " (" + code + ")");
      throw refusal(friendly_or(code, msg + " (" + (code.empty() ? std::to_string(reply.status) : code) + ")"), code);
    }
    return {j, reply.header("tr_cont")};
  }
  if (transport) throw *transport;
  throw BrokerError(tr + " 재시도 초과", BrokerErrorKind::Busy);
}

Json KisBroker::pages(const std::string& path, const std::string& tr_id, Params params, const std::string& key,
                       const std::string& fk, const std::string& nk, bool strict) {
  Json rows = Json::array();
  bool next = false;
  for (int page = 0; page < MAX_PAGES; ++page) {
    auto [j, flag] = call("GET", path, tr_id, params, Json::object(), next ? "N" : "");
    Json got = strict ? need_rows(j, key, NAME) : lenient_rows(j, key);
    for (auto& row : got) rows.push_back(std::move(row));
    if (flag != "M" && flag != "F") return rows;
    set_param(params, fk, paging_key(j, lower_ascii(fk)));
    set_param(params, nk, paging_key(j, lower_ascii(nk)));
    next = true;
  }
  return rows;
}

}  // namespace pavo
