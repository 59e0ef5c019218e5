// The request machinery of the Kiwoom adapter: construction, reply reading, token, account
// check, request gate, paging.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "adapters/build_settings.h"
#include "adapters/firm_kit.h"
#include "adapters/kiwoom_broker.h"
#include "adapters/reply_text.h"
#include "broker/reply.h"
#include "common/text.h"

namespace pavo {

namespace kiwoom {

const std::string& URL(Env env) {
  static const std::string real = build::KIWOOM_REAL_URL;
  static const std::string mock = build::KIWOOM_MOCK_URL;
  if (env == Env::Real) return real;
  if (env == Env::Mock) return mock;
  throw std::invalid_argument("unknown env: " + std::string(env_text(env)));
}

const std::set<std::string>& ORDER_TR() {
  static const std::set<std::string> ids = {"kt10000", "kt10001", "kt10003"};
  return ids;
}

const std::map<std::string, std::string>& FRIENDLY() {
  static const std::map<std::string, std::string> table = {
      {"8001", KEY_BAD}, {"8002", KEY_BAD}, {"8020", KEY_BAD},
      {"8010", IP_BAD},  {"8040", IP_BAD},  {"8050", IP_BAD}, {"8103", IP_BAD},
      {"8030", "실전 키와 모의투자 키가 섞였습니다. 시작 방법(실전·모의투자)에 맞는 키를 넣어 주세요."},
      {"8031", "실전 키와 모의투자 키가 섞였습니다. 시작 방법(실전·모의투자)에 맞는 키를 넣어 주세요."},
  };
  return table;
}

std::string normalise(const std::string& code, const std::string& msg) {
  if (code == "800033" || code == "571445" || contains_any(msg, {"매도가능수량", "잔고가 존재하지"})) return "APBK1664";
  if (contains_any(msg, {"부족"}) && contains_any(msg, {"주문가능", "증거금", "예수금", "매수가능", "현금"}))
    return "APBK0013";
  if (contains_any(msg, {"장종료", "장시작전", "장 종료", "장 시작 전", "영업일이 아닙니다"})) return "APBK0919";
  return code;
}

std::string code_in_message(const std::string& msg) {
  for (size_t i = 0; i < msg.size(); ++i) {
    if (msg[i] != '[' && msg[i] != '(') continue;
    size_t j = i + 1;
    while (j < msg.size() && std::isdigit(static_cast<unsigned char>(msg[j]))) ++j;
    const size_t run = j - i - 1;
    if (run >= 3 && run <= 6 && j < msg.size() && msg[j] == ':') return msg.substr(i + 1, run);
  }
  return "";
}

}  // namespace kiwoom

namespace {

constexpr int ATTEMPTS = 6;
// A stored token is reused only while more than this is left of its life.
constexpr double TOKEN_MARGIN = 30 * 60.0;
// Without an expiry in the reply the token is taken to last a little less than a day.
constexpr double TOKEN_LIFE_UNSTATED = 23 * 3600.0;

const std::string NO_ANSWER = "증권사 서버 응답 없음(";
const std::string NO_CONNECTION = "증권사 서버에 연결할 수 없습니다. 인터넷 연결을 확인해 주세요. (";
const std::string JSON_TYPE = "application/json;charset=UTF-8";

std::string friendly_or(const std::string& code, const std::string& otherwise) {
  return pavo::friendly_or(kiwoom::FRIENDLY(), code, otherwise);
}

bool zeros_only(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '0'; });
}

// The firm states token expiry in Korean time; the token store compares it with the
// computer's local clock, so it is kept in local time.
DateTime korean_to_local(const DateTime& kst) {
  const double offset = now_local().seconds_since(now_kst());
  return kst.plus_seconds(std::round(offset / 60.0) * 60.0);
}

std::optional<DateTime> stamp14(const std::string& s) {
  if (s.size() != 14 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  try {
    const Date d = Date::parse_ymd(s.substr(0, 8));
    const int h = std::stoi(s.substr(8, 2)), m = std::stoi(s.substr(10, 2)), sec = std::stoi(s.substr(12, 2));
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    return DateTime(d, h, m, sec);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

struct KiwoomBroker::Parsed {
  Json j;
  bool ok = false;
  std::string code;
  std::string msg;
  std::string rc;
};

KiwoomBroker::KiwoomBroker(Env env, const std::string& appkey, const std::string& appsecret,
                           const std::string& account, TokenStore token_store, double timeout, AdapterDeps deps)
    : env_(env),
      timeout_(timeout),
      store_(firm_token_store(std::move(token_store), "kiwoom")),
      deps_(with_defaults(std::move(deps))) {
  if (env != Env::Real && env != Env::Mock) throw std::invalid_argument("unknown env: " + std::string(env_text(env)));
  for (char c : account)
    if (c >= '0' && c <= '9') acct_ += c;
  if (acct_.size() < 8) throw BrokerError("계좌번호 8자리를 넣어 주세요(키를 받은 계좌).");
  key_ = std::string(strip(appkey));
  sec_ = std::string(strip(appsecret));
  base_ = deps_.base.empty() ? kiwoom::URL(env) : deps_.base;
  gap_ = env == Env::Real ? 0.22 : 1.1;
  spacer_ = std::make_unique<RequestSpacer>(deps_.ticks, deps_.sleep);
}

std::string KiwoomBroker::account_masked() const { return "****" + acct_.substr(4, 4); }

KiwoomBroker::Parsed KiwoomBroker::parse(const HttpResponse& reply) const {
  const std::string_view lead = strip(reply.body);
  if (!lead.empty() && lead.front() == '<') throw BrokerError(kiwoom::MAINTENANCE, BrokerErrorKind::Maintenance);
  Parsed p;
  // An empty body (a bare 401 or 429) carries nothing to read but its status.
  if (lead.empty()) {
    p.j = Json::object();
  } else {
    try {
      p.j = parse_json(reply.body);
    } catch (const nlohmann::json::exception&) {
    }
    if (!p.j.is_object())
      throw BrokerError("키움 서버 응답을 읽지 못했습니다(http " + std::to_string(reply.status) + ").");
  }
  // The firm sends return_code as a JSON number; text is read the same way. Any other form
  // is no success.
  const Json& rc = member(p.j, "return_code");
  p.rc = rc.is_null() || rc.is_number() || rc.is_string() ? text_field(p.j, "return_code") : rc.dump();
  p.msg = text_field(p.j, "return_msg");
  p.code = kiwoom::code_in_message(p.msg);
  if (p.code.empty() && !zeros_only(p.rc)) p.code = p.rc;
  p.ok = reply.status == 200 && zeros_only(p.rc);
  return p;
}

std::string KiwoomBroker::access_token(bool force) {
  if (!force) {
    const auto stored = reuse_stored_token(store_, env_, key_, deps_.local_now().plus_seconds(TOKEN_MARGIN),
                                           [this](const std::exception& e) {
                                             store_trouble("저장된 토큰을 읽지 못해 새로 받습니다: ", e);
                                           });
    if (stored) return stored->token;
  }
  HttpRequest req;
  req.method = "POST";
  req.url = base_ + "/oauth2/token";
  req.timeout = timeout_;
  req.headers = {{"Content-Type", JSON_TYPE}};
  req.json_body(Json{{"grant_type", "client_credentials"}, {"appkey", key_}, {"secretkey", sec_}});
  HttpResponse reply;
  try {
    reply = deps_.http->send(req);
  } catch (const HttpError& e) {
    throw BrokerError(NO_CONNECTION + transport_words(e.kind()) + ")");
  }
  const Parsed p = parse(reply);
  const std::string token = text_field(p.j, "token");
  if (!p.ok || token.empty()) {
    std::string text = p.msg.empty() ? "토큰 발급 실패(http " + std::to_string(reply.status) + ")" : p.msg;
    throw BrokerError::refusal(friendly_or(p.code, text), p.code);
  }
  const auto stated = stamp14(text_field(p.j, "expires_dt"));
  const DateTime exp = stated ? korean_to_local(*stated) : deps_.local_now().plus_seconds(TOKEN_LIFE_UNSTATED);
  keep_token(store_, env_, key_, token, exp.iso(), [this](const std::exception& e) {
    store_trouble("토큰을 저장하지 못해 이 연결에서만 씁니다: ", e);
  });
  return token;
}

void KiwoomBroker::store_trouble(const std::string& what, const std::exception& e) {
  warn_once(store_trouble_logged_, NAME, what, e);
}

// The first token and the account check are one fetch, so concurrent first callers wait
// for a single check instead of each asking the firm. A later call makes the check again
// while an earlier one could not be made, and is refused while the key's account differs.
std::string KiwoomBroker::current_token() {
  {
    MutexLock lock(mx_);
    if (account_check_ == AccountCheck::Differs) throw BrokerError(account_mismatch_);
  }
  bool checked = false;
  const std::string token = token_.get([&] {
    std::string fetched = access_token(false);
    check_account(fetched);
    checked = true;
    return fetched;
  });
  if (!checked) check_account(token);
  return token;
}

// The key decides the account. A check that could not be made is made again on the next
// call rather than taken as passed; a key of another account refuses every call, since
// every order would land in that other account.
void KiwoomBroker::check_account(const std::string& token) {
  {
    MutexLock lock(mx_);
    if (account_check_ == AccountCheck::Matches) return;
    if (account_check_ == AccountCheck::Differs) throw BrokerError(account_mismatch_);
  }
  HttpRequest req;
  req.method = "POST";
  req.url = base_ + "/api/dostk/acnt";
  req.timeout = timeout_;
  req.headers = {{"Content-Type", JSON_TYPE}, {"authorization", "Bearer " + token}, {"api-id", "ka00001"}};
  req.body = "{}";
  std::string real;
  try {
    const Parsed p = parse(deps_.http->send(req));
    if (!p.ok) return;
    for (char c : text_field(p.j, "acctNo"))
      if (c >= '0' && c <= '9') real += c;
  } catch (const std::exception&) {
    return;
  }
  MutexLock lock(mx_);
  if (!real.empty() && real.substr(0, 8) != acct_.substr(0, 8)) {
    account_check_ = AccountCheck::Differs;
    account_mismatch_ = "입력한 계좌번호가 이 키를 받은 계좌(****" + (real.size() > 4 ? real.substr(4, 4) : "") + ")와 다릅니다.";
    throw BrokerError(account_mismatch_);
  }
  account_check_ = AccountCheck::Matches;
}

std::pair<Json, std::string> KiwoomBroker::call(const std::string& api_id, const std::string& path, const Json& body,
                                                const std::string& cont) {
  std::string token = current_token();
  const bool order_tr = kiwoom::ORDER_TR().count(api_id) > 0;
  std::optional<BrokerError> transport;
  bool renewed = false;

  for (int n = 0; n < ATTEMPTS; ++n) {
    spacer_->wait_turn(gap_);
    HttpRequest req;
    req.method = "POST";
    req.url = base_ + path;
    req.timeout = timeout_;
    req.headers = {{"Content-Type", JSON_TYPE}, {"authorization", "Bearer " + token}, {"api-id", api_id}};
    if (!cont.empty()) {
      req.headers.emplace_back("cont-yn", "Y");
      req.headers.emplace_back("next-key", cont);
    }
    req.body = (body.is_null() ? Json::object() : body).dump();

    HttpResponse reply;
    try {
      reply = deps_.http->send(req);
    } catch (const HttpError& e) {
      transport = BrokerError(NO_ANSWER + transport_words(e.kind()) + ")");
      if (order_tr) throw *transport;
      deps_.sleep(1.0 + n);
      continue;
    }

    Parsed p;
    try {
      p = parse(reply);
    } catch (BrokerError& e) {
      // A maintenance page in answer to an order says nothing of whether the order got in.
      if (order_tr) e.set_kind(BrokerErrorKind::Uncertain);
      throw;
    }
    if (reply.status == 429 || p.code == "1700" || p.code == "1701" || p.code == "1702" ||
        (p.rc == "5" && p.msg.find("초과") != std::string::npos)) {
      deps_.sleep(1.0 + 0.5 * n);
      continue;
    }
    // 8005 is an expired token. 8010 and 8103 (and 8031, on which the firm's own client
    // renews too) may also be a stale token, so each gets one fresh token per call before
    // its own text is shown.
    const bool once = p.code == "8010" || p.code == "8103" || p.code == "8031";
    if (reply.status == 401 || p.code == "8005" || (once && !renewed)) {
      renewed = true;
      token = access_token(true);
      token_.set(token);
      continue;
    }
    if (!p.ok) {
      const std::string shown =
          (p.msg.empty() ? "요청 실패" : p.msg) + " (" + (p.code.empty() ? std::to_string(reply.status) : p.code) + ")";
      throw refusal_as(friendly_or(p.code, shown), p.code, kiwoom::normalise(p.code, p.msg));
    }
    return {p.j, reply.header("cont-yn") == "Y" ? reply.header("next-key") : ""};
  }
  if (transport) throw *transport;
  throw BrokerError(api_id + " 재시도 초과", BrokerErrorKind::Busy);
}

std::vector<Json> KiwoomBroker::pages(const std::string& api_id, const std::string& path, const Json& body,
                                      int max_pages) {
  return follow_pages([&](const std::string& next) { return call(api_id, path, body, next); }, max_pages);
}

}  // namespace pavo
