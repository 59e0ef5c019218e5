#include "adapters/dart.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "adapters/build_settings.h"
#include "adapters/curl_http_client.h"
#include "adapters/reply_text.h"
#include "common/log.h"
#include "common/masking.h"
#include "common/numeric.h"
#include "common/text.h"

namespace pavo {

namespace dart {

const std::string& API() {
  static const std::string api = build::DART_API_URL;
  return api;
}

const std::map<std::string, std::string>& STATUS() {
  static const std::map<std::string, std::string> table = {
      {"010", "등록되지 않은 DART 인증키입니다."},
      {"011", "사용할 수 없는 DART 인증키입니다."},
      {"012", "DART에 접근할 수 없는 IP입니다."},
      {"020", "오늘 DART 조회 한도를 다 썼습니다. 내일 이어서 합니다."},
      {"021", "한 번에 조회할 수 있는 회사 수(100개)를 넘었습니다."},
      {"100", "DART 요청 값이 올바르지 않습니다."},
      {"800", "DART 시스템 점검 중입니다."},
      {"900", "DART에서 알 수 없는 오류가 났습니다."},
      {"901", "DART 계정의 개인정보 보유기간이 끝났습니다. OpenDART에 다시 로그인해 주세요."},
  };
  return table;
}

namespace {

const std::string REPORT_TYPES[] = {"분기보고서", "반기보고서", "사업보고서"};

bool digits(std::string_view s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool report_name_matches(const std::string& report_nm) {
  const std::string_view name = strip(report_nm);
  for (const std::string& type : REPORT_TYPES) {
    if (!name.starts_with(type)) continue;
    std::string_view rest = name.substr(type.size());
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    // "(YYYY.MM)" and nothing after it.
    return rest.size() == 9 && rest.front() == '(' && rest.back() == ')' && digits(rest.substr(1, 4), 4) &&
           rest[5] == '.' && digits(rest.substr(6, 2), 2);
  }
  return false;
}

}  // namespace dart

namespace {

// The company whose data the service returns for a key that merely has the right form.
const std::string SAMPLE_CHECK_CORP = "00164779";
constexpr size_t MIN_KEY_LENGTH = 20;
// OpenDART issues keys of 40 letters and digits; the longest taken for one is kept in bounds.
constexpr size_t MAX_KEY_FORM = 64;

bool key_form(const std::string& key) {
  return key.size() >= MIN_KEY_LENGTH && key.size() <= MAX_KEY_FORM &&
         std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}
constexpr size_t STOCK_CODE_LENGTH = 6;
const std::string NO_CONNECTION = "DART 서버에 연결할 수 없습니다(";

// What get() saw of one attempt: a reply object, or the short name of why there was none.
struct Attempt {
  Json reply;
  std::string failure;
};

}  // namespace

Dart::Dart(const std::string& key, double timeout, double gap, AdapterDeps deps)
    : key_(strip(key)), timeout_(timeout), deps_(std::move(deps)), gap_(gap) {
  if (key_.size() < MIN_KEY_LENGTH) throw DartError("DART 인증키(40자리)를 넣어 주세요.");
  // A key of the form OpenDART issues is masked from here on: a refusal may repeat it. It joins
  // the accepted keys only once the service answers it (get()), so that refused keys never push
  // them out. Any other text (a word typed into the wrong field, say) is no key and stays
  // readable.
  if (key_form(key_)) remember_unconfirmed_secret(key_);
  api_ = deps_.base.empty() ? dart::API() : deps_.base;
  if (!deps_.http) deps_.http = default_http_client();
  if (!deps_.ticks) deps_.ticks = steady_seconds;
  if (!deps_.sleep) deps_.sleep = real_sleep;
  spacer_ = std::make_unique<RequestSpacer>(deps_.ticks, deps_.sleep);
}

double Dart::gap() const {
  MutexLock lock(mx_);
  return gap_;
}

void Dart::set_gap(double seconds) {
  MutexLock lock(mx_);
  gap_ = seconds;
}

std::string Dart::without_key(const std::string& text) const {
  std::string out = text;
  for (size_t at = out.find(key_); at != std::string::npos; at = out.find(key_, at + 4))
    out.replace(at, key_.size(), "****");
  return out;
}

Json Dart::get(const std::string& ep, const HttpFields& params) {
  HttpRequest req;
  req.method = "GET";
  req.url = api_ + ep;
  req.timeout = timeout_;
  req.query.emplace_back("crtfc_key", key_);
  req.query.insert(req.query.end(), params.begin(), params.end());

  for (int attempt = 1;; ++attempt) {
    spacer_->wait_turn(gap());
    Attempt got;
    try {
      const HttpResponse res = deps_.http->send(req);
      try {
        got.reply = parse_json(res.body);
      } catch (const nlohmann::json::exception&) {
      }
      // The HTTP status is not looked at: only the body's status decides.
      if (!got.reply.is_object()) got.failure = "unreadable reply";
    } catch (const HttpError& e) {
      got.failure = e.kind();
    }

    if (!got.failure.empty()) {
      log::warning("DART " + ep + " 응답 없음(" + got.failure + "), 시도 " + std::to_string(attempt));
      if (attempt == ATTEMPTS) throw DartError(NO_CONNECTION + transport_words(got.failure) + ").");
      deps_.sleep(2.0 * attempt);
      continue;
    }

    const std::string status = text_field(got.reply, "status");
    if (status == "000" || status == "013") {
      if (key_form(key_)) remember_secret(key_);  // accepted
      if (status == "013") got.reply["list"] = Json::array();
      return got.reply;
    }
    if ((status == "800" || status == "900") && attempt < ATTEMPTS) {
      log::warning("DART " + ep + " 상태 " + status + ", 시도 " + std::to_string(attempt));
      deps_.sleep(5.0 * attempt);
      continue;
    }
    const auto& table = dart::STATUS();
    const auto it = table.find(status);
    const std::string text =
        it != table.end() ? it->second : "DART 오류(" + status + ") " + without_key(text_field(got.reply, "message"));
    log::warning("DART " + ep + " 실패: " + text);
    throw DartError(text, status);
  }
}

bool Dart::check() {
  const Json j = get("company.json", {{"corp_code", SAMPLE_CHECK_CORP}});
  if (text_field(j, "corp_code") != SAMPLE_CHECK_CORP)
    throw DartError("DART 인증키가 올바르지 않습니다. OpenDART에서 받은 40자리 키를 확인해 주세요.", "sample");
  return true;
}

std::vector<Filing> Dart::filings(Date day) {
  const std::string d = day.ymd();
  std::vector<Filing> out;
  for (int64_t page = 1;; ++page) {
    const Json j = get(
        "list.json",
        {{"bgn_de", d}, {"end_de", d}, {"pblntf_ty", "A"}, {"page_count", "100"}, {"page_no", std::to_string(page)}});
    for (const auto& item : lenient_rows(j, "list")) {
      const std::string report = text_field(item, "report_nm");
      const std::string stock = text_field(item, "stock_code");
      // An order needs the six-character listing code; anything else is no code to trade.
      if (!dart::report_name_matches(report) || utf8_length(stock) != STOCK_CODE_LENGTH) continue;
      Filing f;
      f.corp_code = text_field(item, "corp_code");
      if (f.corp_code.empty()) throw DartError("DART 공시 목록에 회사 코드(corp_code)가 없습니다.");
      f.stock_code = stock;
      f.name = text_field(item, "corp_name");
      f.kind = utf8_prefix(report, 2);
      const size_t open = report.rfind('(');
      f.period = report.substr(open + 1, 7);
      f.rcept_no = text_field(item, "rcept_no");
      f.rcept_dt = text_field(item, "rcept_dt");
      if (f.rcept_dt.empty()) f.rcept_dt = d;
      out.push_back(std::move(f));
    }
    const auto total = parse_integer(text_field(j, "total_page"));
    if (page >= total.value_or(1)) return out;
  }
}

DartAccounts Dart::accounts(const std::vector<std::string>& corp_codes, int year, const std::string& reprt_code) {
  std::vector<std::string> unique;
  for (const auto& c : corp_codes)
    if (std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(c);

  DartAccounts out;
  for (size_t start = 0; start < unique.size(); start += COMPANIES_PER_CALL) {
    const size_t end = std::min(unique.size(), start + COMPANIES_PER_CALL);
    const std::set<std::string> group(unique.begin() + static_cast<long>(start),
                                      unique.begin() + static_cast<long>(end));
    std::string joined;
    for (size_t i = start; i < end; ++i) joined += (i == start ? "" : ",") + unique[i];
    const Json j = get("fnlttMultiAcnt.json",
                       {{"corp_code", joined}, {"bsns_year", std::to_string(year)}, {"reprt_code", reprt_code}});
    for (const auto& row : lenient_rows(j, "list")) {
      const std::string corp = text_field(row, "corp_code");
      if (group.count(corp)) out[corp].push_back(row);
    }
  }
  return out;
}

std::optional<int64_t> Dart::common_shares(const std::string& corp_code, int year, const std::string& reprt_code) {
  const Json j = get("stockTotqySttus.json",
                     {{"corp_code", corp_code}, {"bsns_year", std::to_string(year)}, {"reprt_code", reprt_code}});
  for (const auto& row : lenient_rows(j, "list")) {
    if (text_field(row, "se") != "보통주" || text_field(row, "corp_code") != corp_code) continue;
    std::string figure = text_field(row, "istc_totqy");
    std::erase(figure, ',');
    const auto v = parse_decimal(strip(figure));
    if (!v) return std::nullopt;
    try {
      return trunc_int(*v);
    } catch (const InvestorRefusal&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace pavo
