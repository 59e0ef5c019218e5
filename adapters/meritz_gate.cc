// The request machinery of the Meritz adapter: construction, token, request gate, paging.
#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

#include "adapters/build_settings.h"
#include "adapters/firm_kit.h"
#include "adapters/hardware_address.h"
#include "adapters/meritz_broker.h"
#include "adapters/reply_text.h"
#include "broker/reply.h"
#include "common/text.h"

namespace pavo {

namespace meritz {

const std::string& BASE() {
  static const std::string base = build::MERITZ_URL;
  return base;
}

bool ok_code(const std::string& code) {
  static const std::set<std::string> codes = {"0000", "0001", "5762", "5766", "5820", "5822"};
  return codes.count(code) > 0;
}

bool confirmable_warning(const std::string& kind) {
  static const std::set<std::string> kinds = {"1", "3", "4", "6", "7", "9", "a", "c", "d", "f", "g"};
  return kinds.count(kind) > 0;
}

const std::map<std::string, std::string>& FRIENDLY() {
  static const std::map<std::string, std::string> table = {
      {"EGW00103", KEY_BAD},
      {"EGW00105", KEY_BAD},
      {"IGW50024", "mac_address 헤더가 빠졌습니다(프로그램 문제). 고객센터에 알려 주세요."}};
  return table;
}

namespace {
bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
bool has_any(const std::string& s, std::initializer_list<const char*> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](const char* p) { return has(s, p); });
}
}  // namespace

std::string normalise(const std::string& code, const std::string& msg) {
  if (has(msg, "부족") && has_any(msg, {"매도가능", "잔고"})) return "APBK1664";
  if (has_any(msg, {"부족", "초과"}) && has_any(msg, {"주문가능금액", "증거금", "예수금", "현금"})) return "APBK0013";
  if (has_any(msg, {"장종료", "장마감", "장 종료", "장시작", "장개시", "주문가능시간"})) return "APBK0919";
  return code;
}

}  // namespace meritz

namespace {

constexpr int ATTEMPTS = 6;
constexpr double TOKEN_MARGIN = 600.0;
// No token is kept longer than this, whatever lifetime the firm names.
constexpr double MAX_LIFETIME = 43200.0;

std::string friendly_or(const std::string& code, const std::string& otherwise) {
  const auto& table = meritz::FRIENDLY();
  auto it = table.find(code);
  return it != table.end() ? it->second : otherwise;
}

// A code of letters and digits is a real code; anything else (a mangled code some quote
// replies carry beside good data) says nothing.
bool plain_code(const std::string& code) {
  return std::all_of(code.begin(), code.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

bool has_data(const Json& j) {
  const Json& d = member(j, "data");
  if (d.is_null()) return false;
  if (d.is_array() || d.is_object() || d.is_string())
    return !d.empty() && !(d.is_string() && d.get<std::string>().empty());
  return true;
}

}  // namespace

MeritzBroker::MeritzBroker(Env env, const std::string& appkey, const std::string& appsecret, const std::string& account,
                           TokenStore token_store, double timeout, AdapterDeps deps)
    : key_(strip(appkey)),
      sec_(strip(appsecret)),
      timeout_(timeout),
      store_(std::move(token_store)),
      deps_(with_defaults(std::move(deps))),
      store_trouble_(NAME) {
  if (env != Env::Real)
    throw BrokerError("메리츠증권은 모의투자 API가 없습니다. 실전 계좌로 시작하거나 체험 모드를 써 주세요.");
  acct_ = bound_account_digits(account);
  mac_ = hardware_address();
  base_ = deps_.base.empty() ? meritz::BASE() : deps_.base;
  spacer_ = std::make_unique<RequestSpacer>(deps_.ticks, deps_.sleep);
}

std::string MeritzBroker::account_masked() const { return masked_account(acct_); }

std::string MeritzBroker::access_token(bool force) {
  const DateTime now = deps_.local_now();
  if (!force) {
    // The firm has one env: a record is this firm's whatever env it names.
    const auto stored = reuse_firm_token(store_, "meritz", std::nullopt, key_, now.plus_seconds(TOKEN_MARGIN),
                                         store_trouble_.reporter("저장된 토큰을 읽지 못해 새로 받습니다: "));
    if (stored) return stored->token;
  }
  // The token request is the one request without the hardware address.
  const Json j = fetch_form_token(
      *deps_.http, base_ + "/oauth2/token", timeout_,
      {{"grant_type", "client_credentials"}, {"client_id", key_}, {"client_secret", sec_}, {"scope", "login"}},
      {{"rsp_cd", "error_code"}, {"rsp_msg", "error_description"}}, meritz::FRIENDLY());
  double life = figure(member(j, "expires_in"));
  if (life <= 0 || life > MAX_LIFETIME) life = MAX_LIFETIME;
  const std::string token = text_field(j, "access_token");
  keep_firm_token(store_, "meritz", Env::Real, key_, token, now.plus_seconds(life),
                  store_trouble_.reporter("토큰을 저장하지 못해 이 연결에서만 씁니다: "));
  return token;
}

std::string MeritzBroker::current_token() {
  return token_.get([this] { return access_token(false); });
}

Json MeritzBroker::call(const std::string& method, const std::string& path, const Params& params, const Json& body,
                        const Params& headers) {
  std::string token = current_token();
  const bool post = method == "POST";
  std::optional<BrokerError> transport;

  for (int n = 0; n < ATTEMPTS; ++n) {
    spacer_->wait_turn(meritz::GAP);
    HttpRequest req;
    req.method = method;
    req.url = base_ + path;
    req.timeout = timeout_;
    req.headers = {{"authorization", "Bearer " + token}, {"mac_address", mac_}};
    for (const auto& h : headers) req.headers.push_back(h);
    if (post) {
      req.headers.emplace_back("content-type", "application/json; charset=utf-8");
      req.body = body.dump();
    } else {
      req.query = params;
    }

    HttpResponse reply;
    try {
      reply = deps_.http->send(req);
    } catch (const HttpError& e) {
      transport = no_answer(e.kind());
      if (post) throw *transport;
      deps_.sleep(1.0 + n);
      continue;
    }

    const Json j = reply_object(NAME, reply);

    const std::string code = text_field(j, "rsp_cd");
    const std::string msg = text_field(j, "rsp_msg");
    if (code == "EGW00200" || code == "EGW00201") {
      deps_.sleep(1.0 + 0.5 * n);
      continue;
    }
    if (code == "EGW00121" || code == "EGW00123") {
      token = access_token(true);
      token_.set(token);
      continue;
    }
    const bool success =
        meritz::ok_code(code) || (!post && reply.status == 200 && has_data(j) && (code.empty() || !plain_code(code)));
    if (success) return j;
    const std::string shown = msg.empty() ? "요청 실패" : msg;
    const std::string text =
        friendly_or(code, shown + " (" + (code.empty() ? std::to_string(reply.status) : code) + ")");
    // Every POST places or cancels an order.
    if (post && gateway_failure(code)) throw BrokerError(text);
    throw BrokerError::refusal(text, meritz::normalise(code, msg));
  }
  if (transport) throw *transport;
  throw BrokerError(path + " 재시도 초과", BrokerErrorKind::Busy);
}

Json MeritzBroker::pages(const std::string& path, const Params& params) {
  Json rows = Json::array();
  std::set<std::string> sent;
  Params headers;
  for (int page = 0; page < MAX_PAGES; ++page) {
    const Json j = call("GET", path, params, Json::object(), headers);
    const std::string code = text_field(j, "rsp_cd");
    // "5820" and "5822" are the firm's own word that nothing is listed.
    for (auto& row : need_rows(j, "data", NAME, code == "5820" || code == "5822")) rows.push_back(std::move(row));
    if (code != "5762" && text_field(j, "tr_cont") != "1") break;
    // The key goes back exactly as it came, padding and all: the firm matches it as sent. A
    // key sent before would only fetch a page already counted.
    const std::string key = paging_key(j, "tr_cont_key");
    if (key.empty() || !sent.insert(key).second) break;
    headers = {{"tr_cont", "1"}, {"tr_cont_key", key}};
  }
  return rows;
}

}  // namespace pavo
