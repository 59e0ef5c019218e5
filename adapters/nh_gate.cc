// The request machinery of the NH adapter: construction, token, account lookup, request
// gate, paging.
#include <algorithm>
#include <set>
#include <stdexcept>

#include "adapters/build_settings.h"
#include "adapters/firm_kit.h"
#include "adapters/nh_broker.h"
#include "adapters/reply_text.h"
#include "broker/reply.h"
#include "common/text.h"

namespace pavo {

namespace nh {

const std::string& URL(Env env) {
  static const std::string real = build::NH_REAL_URL;
  static const std::string mock = build::NH_MOCK_URL;
  if (env == Env::Real) return real;
  if (env == Env::Mock) return mock;
  throw std::invalid_argument("unknown env: " + std::string(env_text(env)));
}

const std::map<std::string, std::string>& FRIENDLY() {
  static const std::map<std::string, std::string> table = {
      {"IGW40031", KEY_BAD},
      {"IGW40032", KEY_BAD},
      {"IGW40018", "이 키에 등록되지 않은 계좌번호입니다. 계좌번호를 확인해 주세요."},
      {"IGW40301", "이 키로는 쓸 수 없는 기능입니다. NH PLUG에서 국내주식 서비스 신청을 확인해 주세요."},
  };
  return table;
}

std::string norm(const std::string& code, const std::string& msg) {
  auto has = [&](std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return msg.find(w) != std::string::npos; });
  };
  const bool short_of = has({"부족"});
  if (short_of && has({"매도가능", "잔고"})) return "APBK1664";
  if ((short_of || has({"초과"})) && has({"주문가능", "증거금", "예수금", "현금"})) return "APBK0013";
  if (has({"장종료", "장마감", "장 종료", "장운영", "장시작", "주문가능시간"})) return "APBK0919";
  return code;
}

}  // namespace nh

namespace {

constexpr int ATTEMPTS = 6;
// Every new token notifies the customer: a stored one serves until just before it lapses.
constexpr double TOKEN_MARGIN = 120.0;
const std::string FIRM_ID = "nh";
// The firm's "nothing found" code for an inquiry.
const std::string EMPTY_RESULT = "13578";
// Codes that, without a continuation flag, say that another page follows.
const std::set<std::string> MORE_CODES = {"00165", "00218"};

const std::string NO_ANSWER = "증권사 서버 응답 없음(";

std::string friendly_or(const std::string& code, const std::string& otherwise) {
  auto it = nh::FRIENDLY().find(code);
  return it != nh::FRIENDLY().end() ? it->second : otherwise;
}

// The account type that an env accepts in the key's account list: a real account ("01") or
// an order-agent account ("02") for real trading, a mock account ("03") for mock trading.
bool type_fits(Env env, const std::string& type) {
  return env == Env::Mock ? type == "03" : (type == "01" || type == "02");
}

// A continuation key that the firm put in the body (ctsz16, ctsz20, ctsz30, cts) of any
// output block; the later row's value wins.
std::string body_key(const Json& j) {
  std::string found;
  if (!j.is_object()) return found;
  for (const auto& [name, block] : j.items()) {
    if (!name.starts_with("Output")) continue;
    const Json rows = block.is_array() ? block : Json::array({block});
    for (const auto& row : rows) {
      if (!row.is_object()) continue;
      for (const auto& [k, v] : row.items()) {
        const std::string lower = lower_ascii(k);
        const bool key_name = lower == "cts" || (lower.starts_with("ctsz") && lower.size() > 4 &&
                                                 std::all_of(lower.begin() + 4, lower.end(), ::isdigit));
        if (key_name && v.is_string() && !strip(v.get<std::string>()).empty()) found = v.get<std::string>();
      }
    }
  }
  return found;
}

}  // namespace

NhBroker::NhBroker(Env env, const std::string& appkey, const std::string& appsecret, const std::string& account,
                   TokenStore token_store, double timeout, AdapterDeps deps)
    : env_(env),
      key_(strip(appkey)),
      sec_(strip(appsecret)),
      acct_(digits_of(account)),
      timeout_(timeout),
      deps_(with_defaults(std::move(deps))),
      tokens_(std::move(token_store), FIRM_ID, NAME, key_) {
  if (env != Env::Real && env != Env::Mock) throw std::invalid_argument("unknown env: " + std::string(env_text(env)));
  if (acct_.size() < 8) throw BrokerError("NH투자증권 계좌번호를 넣어 주세요.");
  base_ = deps_.base.empty() ? nh::URL(env) : deps_.base;
  live_ = !deps_.live_base.empty() ? deps_.live_base : (!deps_.base.empty() ? deps_.base : nh::URL(Env::Real));
  spacer_ = std::make_unique<RequestSpacer>(deps_.ticks, deps_.sleep);
}

std::string NhBroker::account_masked() const { return masked_account(acct_); }

std::string NhBroker::access_token(bool force, const std::string& in_memory) {
  // The env is not compared: the production token serves the mock service too.
  if (auto stored = tokens_.reusable(deps_.local_now().plus_seconds(TOKEN_MARGIN), force, in_memory)) return *stored;

  HttpRequest req;
  req.method = "POST";
  req.url = live_ + "/oauth2/token";
  req.timeout = timeout_;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.query = {{"appkey", key_}, {"appsecretkey", sec_}, {"grant_type", "client_credentials"}, {"scope", "oob"}};
  const HttpResponse reply = send_token_request(*deps_.http, req);
  const Json j = json_object(reply.body);
  const std::string token = text_field(j, "access_token");
  if (reply.status != 200 || token.empty()) {
    std::string code = text_field(j, "error_code");
    if (code.empty()) code = text_field(j, "rsp_cd");
    std::string text = text_field(j, "error_description");
    if (text.empty()) text = text_field(j, "rsp_msg");
    if (text.empty()) text = "토큰 발급 실패(http " + std::to_string(reply.status) + ")";
    throw BrokerError::refusal(friendly_or(code, text), code);
  }
  tokens_.save(token, deps_.local_now().plus_seconds(token_life(j)));
  return token;
}

std::string NhBroker::account_number() {
  const Reply r = call("/n2/acctinfo", Json::object(), "Output_0", true);
  const Json& out = member(r.body, "Output_0");
  const Json rows = out.is_array() ? out : (out.is_object() ? Json::array({out}) : Json::array());
  std::string have;
  for (const auto& row : rows) {
    if (!type_fits(env_, text_field(row, "acct_type"))) continue;
    const std::string written = text_field(row, "acct_no");
    if (digits_of(written) == acct_) return written;
    have += (have.empty() ? "" : ", ") + masked_account(digits_of(written));
  }
  throw BrokerError("입력한 계좌번호를 이 키의 " + std::string(env_ == Env::Mock ? "모의투자" : "실전") + " 계좌 목록(" +
                    (have.empty() ? std::string("없음") : have) + ")에서 찾지 못했습니다.");
}

std::string NhBroker::act_no() {
  {
    MutexLock lock(mx_);
    if (!act_no_.empty()) return act_no_;
  }
  const std::string found = account_number();
  MutexLock lock(mx_);
  act_no_ = found;
  return act_no_;
}

NhBroker::Reply NhBroker::call(const std::string& path, const Json& inp, const std::string& expect, bool live,
                               bool order, const std::string& cts, const std::string& cts_flag) {
  std::string token = token_.get([this] { return access_token(false); });
  const std::string url = (live ? live_ : base_) + path;
  std::optional<BrokerError> transport;

  for (int n = 0; n < ATTEMPTS; ++n) {
    spacer_->wait_turn(nh::GAP);
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.timeout = timeout_;
    req.headers = {{"content-type", "application/json; charset=UTF-8"},
                   {"Authorization", "Bearer " + token},
                   {"x-client-id", key_},
                   {"x-client-secret", sec_}};
    if (!cts.empty()) {
      req.headers.emplace_back("cts", cts);
      if (!cts_flag.empty()) req.headers.emplace_back("cts_flag", cts_flag);
    }
    req.json_body(Json{{"Input_0", inp}});

    HttpResponse reply;
    try {
      reply = deps_.http->send(req);
    } catch (const HttpError& e) {
      transport = BrokerError(NO_ANSWER + transport_words(e.kind()) + ")");
      if (order) throw *transport;
      deps_.sleep(1.0 + n);
      continue;
    }

    Json j;
    try {
      j = parse_json(reply.body);
    } catch (const nlohmann::json::exception&) {
      throw BrokerError("NH투자증권 서버 응답을 읽지 못했습니다(http " + std::to_string(reply.status) + ").");
    }
    if (!j.is_object()) j = Json::object();
    std::string code = text_field(j, "error_code");
    if (code.empty()) code = text_field(j, "rsp_cd");
    std::string msg = text_field(j, "error_description");
    if (msg.empty()) msg = text_field(j, "rsp_msg");

    if (reply.status == 429 || code == "IGW42901" || code == "IGW42902" || code == "IGW42903") {
      const double after = num(Json(reply.header("Retry-After"))).value_or(0);
      deps_.sleep(after > 0 ? after : 1.0 + 0.5 * n);
      continue;
    }
    if (reply.status == 401 || code == "IGW40043" || code == "IGW40044") {
      token = access_token(true, token);
      token_.set(token);
      continue;
    }

    const Json& block = expect.empty() ? Json() : member(j, expect);
    const bool holds_block = !expect.empty() && !block.is_null() && !block.empty();
    bool good = reply.status == 200 && text_field(j, "error_code").empty() &&
                (code.empty() || code == "0000" || code == "00000" || holds_block);
    Reply out;
    if (!good && !expect.empty() && !order && reply.status == 200 && !code.starts_with("IGW") &&
        (msg.find("없습니다") != std::string::npos || code == EMPTY_RESULT)) {
      good = true;
      out.nodata = true;
    }
    if (!good) {
      const std::string shown = (msg.empty() ? std::string("요청 실패") : msg) + " (" +
                                (code.empty() ? std::to_string(reply.status) : code) + ")";
      if (order && gateway_failure(code)) throw BrokerError(shown);
      throw BrokerError::refusal(friendly_or(code, shown), nh::norm(code, msg));
    }

    // The continuation key comes in the header or, on some lists, in the body; the flag is
    // sometimes missing, and then a continuation code or a key in the body says more.
    out.cts = std::string(strip(reply.header("cts")));
    const bool from_body = out.cts.empty();
    if (from_body) out.cts = body_key(j);
    out.cts_flag = std::string(strip(reply.header("cts_flag")));
    if (!out.cts.empty()) {
      if (out.cts_flag == "Y") out.more = true;
      else if (out.cts_flag.empty()) out.more = from_body || MORE_CODES.count(code) > 0;
    }
    out.body = std::move(j);
    return out;
  }
  if (transport) throw *transport;
  throw BrokerError(path + " 재시도 초과", BrokerErrorKind::Busy);
}

std::vector<NhBroker::Reply> NhBroker::pages(const std::string& path, const Json& inp, const std::string& expect) {
  std::vector<Reply> out;
  std::set<std::string> sent;
  std::string cts;
  std::string flag;
  for (int page = 0; page < MAX_PAGES; ++page) {
    out.push_back(call(path, inp, expect, false, false, cts, flag));
    const Reply& r = out.back();
    // A key already sent would give a page already counted.
    if (!r.more || sent.count(r.cts)) return out;
    sent.insert(r.cts);
    cts = r.cts;
    flag = r.cts_flag;
  }
  throw schema_error(NAME, "cts");
}

}  // namespace pavo
