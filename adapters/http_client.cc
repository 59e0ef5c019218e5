#include "adapters/http_client.h"

#include <cctype>
#include <map>

#include "common/numeric.h"
#include "common/text.h"

namespace pavo {
namespace {

bool has_header(const HttpFields& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (lower_ascii(k) == lower_ascii(name)) return true;
  return false;
}

}  // namespace

void HttpRequest::json_body(const Json& j) {
  body = j.dump();
  if (!has_header(headers, "content-type")) headers.emplace_back("content-type", "application/json");
}

void HttpRequest::form_body(const HttpFields& fields) {
  body.clear();
  for (const auto& [k, v] : fields) {
    if (!body.empty()) body += '&';
    body += url_encode(k) + "=" + url_encode(v);
  }
  if (!has_header(headers, "content-type"))
    headers.emplace_back("content-type", "application/x-www-form-urlencoded");
}

std::string transport_words(const std::string& kind) {
  static const std::map<std::string, std::string> words = {
      {"timeout", "응답 시간 초과"},
      {"host not found", "서버 주소를 찾지 못함"},
      {"connection refused", "연결 거부"},
      {"connection failed", "연결 실패"},
      {"certificate", "인증서 확인 실패"},
      {"tls handshake", "보안 연결 실패"},
      {"empty reply", "빈 응답"},
      {"incomplete reply", "응답이 중간에 끊김"},
      {"connection reset", "연결이 끊김"},
      {"send failed", "보내기 실패"},
      {"insecure address", "안전하지 않은 주소"},
      {"bad address", "잘못된 주소"},
      {"body refused", "응답을 받지 않음"},
      {"out of memory", "메모리 부족"},
      {"client setup", "통신 준비 실패"},
      {"unreadable reply", "응답을 읽지 못함"},
  };
  const auto it = words.find(kind);
  return it == words.end() ? "네트워크 오류" : it->second;
}

std::string HttpResponse::header(std::string_view name) const {
  const std::string want = lower_ascii(name);
  for (const auto& [k, v] : headers)
    if (k == want) return v;
  return "";
}

std::string url_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool loopback_host(std::string_view host) {
  if (lower_ascii(host) == "localhost" || host == "[::1]") return true;
  // Dotted quad only: the shorthand forms ("127.1") are refused rather than interpreted.
  int parts = 0;
  size_t start = 0;
  int first = -1;
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    auto part = parse_integer(host.substr(start, dot - start));
    const std::string_view digits = host.substr(start, dot - start);
    if (!part || digits.empty() || digits.size() > 3 || digits[0] == '+' || digits[0] == '-' || *part > 255)
      return false;
    if (parts == 0) first = static_cast<int>(*part);
    ++parts;
    start = dot + 1;
    if (dot == host.size()) break;
  }
  return parts == 4 && first == 127;
}

}  // namespace pavo
