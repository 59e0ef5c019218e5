// The request machinery of the Toss adapter: construction, token, account lookup, request
// gate.
#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "adapters/build_settings.h"
#include "adapters/firm_kit.h"
#include "adapters/reply_text.h"
#include "adapters/toss_broker.h"
#include "broker/reply.h"
#include "common/numeric.h"
#include "common/text.h"

namespace pavo {

namespace toss {

const std::string& BASE() {
  static const std::string base = build::TOSS_URL;
  return base;
}

double gap(const std::string& key) {
  static const std::map<std::string, double> table = {
      {"/api/v1/accounts", 1.05}, {"/api/v1/holdings", 0.21},   {"/api/v1/buying-power", 0.34},
      {"/api/v1/prices", 0.07},   {"/api/v1/orderbook", 0.07},  {"/api/v1/candles", 0.05},
      {"/api/v1/market-calendar/KR", 0.34}, {"orders-post", 0.11}, {"orders-get", 0.21},
  };
  auto it = table.find(key);
  return it == table.end() ? 0.2 : it->second;
}

const std::set<std::string>& OPEN() {
  static const std::set<std::string> open = {"PENDING",         "PARTIAL_FILLED",  "PENDING_CANCEL",
                                             "PENDING_REPLACE", "CANCEL_REJECTED", "REPLACE_REJECTED"};
  return open;
}

const std::map<std::string, std::string>& FRIENDLY() {
  static const std::map<std::string, std::string> table = {
      {"invalid_client", "CLIENT ID 또는 CLIENT SECRET이 올바르지 않습니다."},
      {"access_denied", IP_BAD},
      {"ip-not-allowed", IP_BAD},
      {"prerequisite-required", "토스증권 앱에서 Open API 약관 동의·위험 고지 확인을 먼저 마쳐 주세요."},
      {"investor-exchange-not-integrated",
       "토스증권 앱의 거래소 설정을 '통합(SOR)'으로 바꿔 주세요. Open API 주문은 통합 주문만 됩니다."},
      {"maintenance", "토스증권 서버 점검 중입니다. 잠시 뒤 다시 시도합니다."},
  };
  return table;
}

const std::map<std::string, std::string>& NORM() {
  static const std::map<std::string, std::string> table = {
      {"insufficient-buying-power", "APBK0013"},
      {"insufficient-sellable-quantity", "APBK1664"},
      {"order-hours-closed", "APBK0919"},
  };
  return table;
}

std::string new_client_order_id() {
  // random_device reads the kernel's random source on Linux: ids of two orders (or two
  // program runs) must never meet within the firm's ten minutes.
  std::random_device rd;
  std::array<unsigned char, 16> b{};
  for (size_t i = 0; i < b.size(); i += 4) {
    const uint32_t r = rd();
    for (size_t k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string hex;
  for (unsigned char c : b) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return "pavo-" + hex.substr(0, 24);
}

}  // namespace toss

namespace {

constexpr int ATTEMPTS = 6;
// The firm keeps one live token per key and a new one ends the old: a stored token is
// worth reusing while it has more than this left.
constexpr double TOKEN_MARGIN = 600.0;
const std::string FIRM_ID = "toss";

const std::string NO_ANSWER = "증권사 서버 응답 없음(";

std::string friendly_or(const std::string& code, const std::string& otherwise) {
  auto it = toss::FRIENDLY().find(code);
  return it != toss::FRIENDLY().end() ? it->second : otherwise;
}

}  // namespace

TossBroker::TossBroker(Env env, const std::string& client_id, const std::string& client_secret,
                       const std::string& account, TokenStore token_store, double timeout, AdapterDeps deps)
    : key_(strip(client_id)),
      sec_(strip(client_secret)),
      acct_(digits_of(account)),
      timeout_(timeout),
      deps_(with_defaults(std::move(deps))),
      base_(deps_.base.empty() ? toss::BASE() : deps_.base),
      tokens_(std::move(token_store), FIRM_ID, NAME, key_) {
  if (env != Env::Real)
    throw BrokerError("토스증권은 모의투자 API가 없습니다. 실전 계좌로 시작하거나 체험 모드를 써 주세요.");
  if (acct_.size() < 8) throw BrokerError("토스증권 계좌번호를 넣어 주세요.");
  spacer_ = std::make_unique<RequestSpacer>(deps_.ticks, deps_.sleep);
}

std::string TossBroker::account_masked() const { return masked_account(acct_); }

std::string TossBroker::access_token(bool force, const std::string& in_memory) {
  // The env is not compared: this firm has only one.
  if (auto stored = tokens_.reusable(deps_.local_now().plus_seconds(TOKEN_MARGIN), force, in_memory)) return *stored;

  HttpRequest req;
  req.method = "POST";
  req.url = base_ + "/oauth2/token";
  req.timeout = timeout_;
  req.form_body({{"grant_type", "client_credentials"}, {"client_id", key_}, {"client_secret", sec_}});
  const HttpResponse reply = send_token_request(*deps_.http, req);
  const Json j = json_object(reply.body);
  const std::string token = text_field(j, "access_token");
  if (reply.status != 200 || token.empty()) {
    const Json& err = member(j, "error");
    const std::string code = err.is_string() ? text_field(j, "error") : text_field(err, "code");
    std::string text = text_field(j, "error_description");
    if (text.empty()) text = "토큰 발급 실패(http " + std::to_string(reply.status) + ")";
    throw BrokerError::refusal(friendly_or(code, text), code);
  }
  tokens_.save(token, deps_.local_now().plus_seconds(token_life(j)));
  return token;
}

std::string TossBroker::account_seq() {
  const Json rows = call("GET", "/api/v1/accounts", {}, Json::object(), false);
  std::string have;
  if (rows.is_array()) {
    for (const auto& row : rows) {
      const std::string no = digits_of(text_field(row, "accountNo"));
      if (no == acct_) {
        const std::string seq = text_field(row, "accountSeq");
        if (seq.empty()) throw schema_error(NAME, "accountSeq");
        return seq;
      }
      have += (have.empty() ? "" : ", ") + masked_account(no);
    }
  }
  throw BrokerError("입력한 계좌번호를 이 키의 계좌 목록(" + (have.empty() ? std::string("없음") : have) +
                    ")에서 찾지 못했습니다.");
}

std::string TossBroker::known_seq() {
  {
    MutexLock lock(mx_);
    if (!seq_.empty()) return seq_;
  }
  // Looked up outside the lock; two threads that race both ask, and agree.
  const std::string seq = account_seq();
  MutexLock lock(mx_);
  seq_ = seq;
  return seq_;
}

Json TossBroker::call(const std::string& method, const std::string& path, const Params& params, const Json& body,
                      bool account, const std::string& gap_key) {
  std::string token = token_.get([this] { return access_token(false); });
  const std::string seq = account ? known_seq() : "";
  const bool post = method == "POST";
  const bool order_request = post && path.starts_with("/api/v1/orders");
  const bool idempotent = order_request && body.is_object() && body.contains("clientOrderId");
  const std::string key = gap_key.empty() ? path : gap_key;
  // What an earlier attempt left unknown; a later "still processing" reply settles nothing,
  // so it must survive them and be what the caller finally sees.
  std::optional<BrokerError> remembered;

  for (int n = 0; n < ATTEMPTS; ++n) {
    spacer_->wait_turn(toss::gap(key), key);
    HttpRequest req;
    req.method = method;
    req.url = base_ + path;
    req.timeout = timeout_;
    req.headers = {{"Authorization", "Bearer " + token}};
    if (account) req.headers.emplace_back("X-Tossinvest-Account", seq);
    req.query = params;
    if (post) req.json_body(body);

    HttpResponse reply;
    try {
      reply = deps_.http->send(req);
    } catch (const HttpError& e) {
      remembered = BrokerError(NO_ANSWER + transport_words(e.kind()) + ")");
      // A cancel carries no id of its own: sent again it could act twice.
      if (order_request && !idempotent) throw *remembered;
      deps_.sleep(1.0 + n);
      continue;
    }

    const Json j = json_object(reply.body);
    const Json& err = member(j, "error");
    const std::string code = err.is_object() ? text_field(err, "code") : "";
    std::string text = err.is_object() ? text_field(err, "message") : "";
    if (text.empty()) text = "요청 실패";
    text += " (" + (code.empty() ? std::to_string(reply.status) : code) + ")";

    if (reply.status == 429) {
      const double after = num(Json(reply.header("Retry-After"))).value_or(0);
      deps_.sleep(after > 0 ? after : 1.0 + n);
      continue;
    }
    if (reply.status == 401) {
      token = access_token(true, token);
      token_.set(token);
      continue;
    }
    if (code == "request-in-progress" || code == "already-processing") {
      const double after = num(member(member(err, "data"), "retryAfterSeconds")).value_or(0);
      deps_.sleep(after > 0 ? after : 1.0);
      continue;
    }
    if (code == "maintenance") {
      // The firm asks for ten minutes: resending now would only repeat the answer. An
      // earlier attempt that got no answer may still have placed the order, though.
      if (idempotent && remembered) throw *remembered;
      throw BrokerError::refusal(friendly_or(code, text), code);
    }
    if (idempotent && reply.status >= 500) {
      remembered = BrokerError(text);
      deps_.sleep(1.0 + n);
      continue;
    }
    if (reply.status >= 400 || !j.contains("result")) {
      auto norm = toss::NORM().find(code);
      throw BrokerError::refusal(friendly_or(code, text), norm != toss::NORM().end() ? norm->second : code);
    }
    return j["result"];
  }
  if (remembered) throw *remembered;
  throw BrokerError(path + " 재시도 초과", BrokerErrorKind::Busy);
}

}  // namespace pavo
