// The request machinery of the DB adapter: construction, token with revoke, request gate,
// paging.
#include <algorithm>
#include <stdexcept>

#include "adapters/build_settings.h"
#include "adapters/db_broker.h"
#include "adapters/firm_kit.h"
#include "adapters/reply_text.h"
#include "broker/reply.h"
#include "common/text.h"

namespace pavo {

namespace db {

const std::string& BASE() {
  static const std::string base = build::DB_URL;
  return base;
}

const std::map<std::string, double>& GAP() {
  static const std::map<std::string, double> table = {
      {P_PRICE, 0.22}, {P_DAY, 0.27},    {P_BAL, 0.55},  {P_ABLE, 0.55},
      {P_ORDER, 0.12}, {P_CANCEL, 0.36}, {P_HIST, 0.55},
  };
  return table;
}

const std::map<std::string, std::string>& FRIENDLY() {
  static const std::map<std::string, std::string> table = {
      {"IGW00102", KEY_BAD},
      {"IGW00103", KEY_BAD},
      {"IGW00104", KEY_BAD},
      {"IGW00105", KEY_BAD},
      {"IGW00133", "토큰 발급 요청 형식이 맞지 않습니다."},
      {"3219", "ETF 매매 약정이 없는 계좌입니다. DB증권 홈페이지·앱에서 ETF 거래 약정을 먼저 해 주세요."},
      {"3024", "계좌를 찾을 수 없습니다. Open API를 신청한 계좌인지 확인해 주세요."},
  };
  return table;
}

namespace {

bool one_of(const std::string& code, std::initializer_list<const char*> codes) {
  return std::any_of(codes.begin(), codes.end(), [&](const char* c) { return code == c; });
}

}  // namespace

std::string normalise(const std::string& code, const std::string& msg) {
  if (one_of(code, {"1584", "2714", "2297"}) || contains_any(msg, {"매도가능수량", "매도잔고"})) return "APBK1664";
  if (code == "2752" || (contains_any(msg, {"부족"}) && contains_any(msg, {"주문가능금액", "증거금", "예수금"})))
    return "APBK0013";
  if (one_of(code, {"2611", "3589", "3590", "3563", "2218"}) ||
      contains_any(msg, {"장시작전", "장마감", "장개시", "장시작 전"}))
    return "APBK0919";
  return code;
}

}  // namespace db

namespace {

constexpr int ATTEMPTS = 6;
constexpr double TOKEN_MARGIN = 30 * 60.0;
constexpr double TOKEN_LIFE_UNSTATED = 86400.0;
// The firm's answer that a list holds nothing: an empty list, not a refusal.
const std::string NOTHING_FOUND = "2679";
// An invalid Content-Type on a call; its friendly text speaks of the token request only.
const std::string BAD_CONTENT_TYPE = "IGW00133";

// The mock service's word that it fell behind and the outcome is to be looked up first.
bool outcome_to_look_up(const std::string& code) { return code == "M205" || code == "M216"; }

const std::string NO_ANSWER = "증권사 서버 응답 없음(";
const std::string NO_CONNECTION = "증권사 서버에 연결할 수 없습니다. 인터넷 연결을 확인해 주세요. (";
const std::string FORM_TYPE = "application/x-www-form-urlencoded";

std::string friendly_or(const std::string& code, const std::string& otherwise) {
  return pavo::friendly_or(db::FRIENDLY(), code, otherwise);
}

std::string first_text(const Json& j, const char* a, const char* b) {
  std::string t = text_field(j, a);
  return t.empty() ? text_field(j, b) : t;
}

}  // namespace

DbBroker::DbBroker(Env env, const std::string& appkey, const std::string& appsecret, const std::string& account,
                   TokenStore token_store, double timeout, AdapterDeps deps)
    : env_(env),
      timeout_(timeout),
      store_(firm_token_store(std::move(token_store), "db")),
      deps_(with_defaults(std::move(deps))) {
  if (env != Env::Real && env != Env::Mock) throw std::invalid_argument("unknown env: " + std::string(env_text(env)));
  for (char c : account)
    if (c >= '0' && c <= '9') acct_ += c;
  if (acct_.size() < 8) throw BrokerError("계좌번호를 넣어 주세요(Open API를 신청한 계좌).");
  key_ = std::string(strip(appkey));
  sec_ = std::string(strip(appsecret));
  base_ = deps_.base.empty() ? db::BASE() : deps_.base;
  spacer_ = std::make_unique<RequestSpacer>(deps_.ticks, deps_.sleep);
}

std::string DbBroker::account_masked() const { return "****" + acct_.substr(acct_.size() - 4); }

void DbBroker::revoke(const std::string& token) {
  HttpRequest req;
  req.method = "POST";
  req.url = base_ + "/oauth2/revoke";
  req.timeout = timeout_;
  req.headers = {{"content-type", FORM_TYPE}};
  req.form_body({{"appkey", key_}, {"appsecretkey", sec_}, {"token_type_hint", "access_token"}, {"token", token}});
  try {
    deps_.http->send(req);
  } catch (const std::exception&) {
    // The old token lapses on its own; a new one is fetched either way.
  }
}

std::string DbBroker::access_token(bool force, const std::string& old) {
  if (!force) {
    const auto stored = reuse_stored_token(store_, env_, key_, deps_.local_now().plus_seconds(TOKEN_MARGIN),
                                           [this](const std::exception& e) {
                                             store_trouble("저장된 토큰을 읽지 못해 새로 받습니다: ", e);
                                           });
    if (stored) return stored->token;
  } else if (!old.empty()) {
    revoke(old);
  }
  HttpRequest req;
  req.method = "POST";
  req.url = base_ + "/oauth2/token";
  req.timeout = timeout_;
  req.headers = {{"content-type", FORM_TYPE}};
  req.form_body({{"grant_type", "client_credentials"}, {"appkey", key_}, {"appsecretkey", sec_}, {"scope", "oob"}});
  HttpResponse reply;
  try {
    reply = deps_.http->send(req);
  } catch (const HttpError& e) {
    throw BrokerError(NO_CONNECTION + transport_words(e.kind()) + ")");
  }
  const Json j = json_object(reply.body);
  const std::string token = first_text(j, "access_token", "token");
  if (reply.status != 200 || token.empty()) {
    const std::string code = first_text(j, "error_code", "rsp_cd");
    std::string text = first_text(j, "error_description", "rsp_msg");
    if (text.empty()) text = "토큰 발급 실패(http " + std::to_string(reply.status) + ")";
    throw BrokerError::refusal(friendly_or(code, text), code);
  }
  double life = signed_number(member(j, "expires_in"));
  if (life == 0) life = signed_number(member(j, "expire_in"));
  if (life <= 0) life = TOKEN_LIFE_UNSTATED;
  keep_token(store_, env_, key_, token, deps_.local_now().plus_seconds(life).iso(), [this](const std::exception& e) {
    store_trouble("토큰을 저장하지 못해 이 연결에서만 씁니다: ", e);
  });
  return token;
}

void DbBroker::store_trouble(const std::string& what, const std::exception& e) {
  warn_once(store_trouble_logged_, NAME, what, e);
}

std::string DbBroker::current_token() {
  return token_.get([this] { return access_token(false); });
}

std::pair<Json, std::string> DbBroker::call(const std::string& path, const Json& body_in, const std::string& cont) {
  std::string token = current_token();
  const bool order_path = path == db::P_ORDER || path == db::P_CANCEL;
  const auto gap = db::GAP().find(path);
  std::optional<BrokerError> transport;

  for (int n = 0; n < ATTEMPTS; ++n) {
    spacer_->wait_turn(gap == db::GAP().end() ? 0.0 : gap->second, path);
    HttpRequest req;
    req.method = "POST";
    req.url = base_ + path;
    req.timeout = timeout_;
    req.headers = {{"content-type", "application/json; charset=utf-8"},
                   {"authorization", "Bearer " + token},
                   {"cont_yn", cont.empty() ? "N" : "Y"},
                   {"cont_key", cont}};
    req.body = Json{{"In", body_in.is_null() ? Json::object() : body_in}}.dump();

    HttpResponse reply;
    try {
      reply = deps_.http->send(req);
    } catch (const HttpError& e) {
      transport = BrokerError(NO_ANSWER + transport_words(e.kind()) + ")");
      if (order_path) throw *transport;
      deps_.sleep(1.0 + n);
      continue;
    }

    // An empty body (a bare gateway status) carries nothing but its status; anything else
    // that is no JSON object cannot be read, and for an order that leaves it uncertain.
    Json j = Json::object();
    if (!strip(reply.body).empty()) {
      try {
        j = parse_json(reply.body);
      } catch (const nlohmann::json::exception&) {
        j = nullptr;
      }
      if (!j.is_object())
        throw BrokerError("DB증권 서버 응답을 읽지 못했습니다(http " + std::to_string(reply.status) + ").");
    }
    const std::string code = first_text(j, "rsp_cd", "error_code");
    const std::string msg = first_text(j, "rsp_msg", "error_description");
    if (code == "IGW00201") {
      deps_.sleep(static_cast<double>(1 << std::min(n, 3)));
      continue;
    }
    if (code == "IGW00121" || code == "IGW00122" || code == "IGW00123") {
      token = access_token(true, token);
      token_.set(token);
      continue;
    }
    if (reply.status == 200 && code == NOTHING_FOUND) return {j, ""};
    if (reply.status != 200 || code != "00000") {
      const std::string shown =
          (msg.empty() ? "요청 실패" : msg) + " (" + (code.empty() ? std::to_string(reply.status) : code) + ")";
      if (order_path && (gateway_failure(code) || outcome_to_look_up(code))) throw BrokerError(shown);
      throw refusal_as(code == BAD_CONTENT_TYPE ? shown : friendly_or(code, shown), code, db::normalise(code, msg));
    }
    return {j, reply.header("cont_yn") == "Y" ? reply.header("cont_key") : ""};
  }
  if (transport) throw *transport;
  throw BrokerError(path + " 재시도 초과", BrokerErrorKind::Busy);
}

std::vector<Json> DbBroker::pages(const std::string& path, const Json& body_in, int max_pages) {
  return follow_pages([&](const std::string& next) { return call(path, body_in, next); }, max_pages);
}

}  // namespace pavo
