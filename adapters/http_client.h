// The HTTPS client every firm adapter talks through. Adapters take it by injection, so a
// test can put a local server (or a failing transport) behind the same interface.
//
// Secrets travel in URLs, headers and bodies (app secrets, tokens, some firms' keys), so
// no implementation may write any of them to a log or into an error text.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pavo {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  // Scheme, host, optional port and path. Only https, except plain http to a loopback
  // host (127.0.0.0/8, localhost, [::1]).
  std::string url;
  HttpFields query;    // appended to the url, percent-encoded, in this order
  HttpFields headers;  // sent as given
  std::string body;    // sent with POST only
  double timeout = 10.0;  // seconds for the whole exchange
  // When set, the body goes to this function piece by piece instead of into the reply (large
  // downloads); returning false cuts the transfer short with HttpError "body refused".
  std::function<bool(std::string_view)> on_body;

  // Sets the body to the JSON text and, unless a content-type header is present, adds
  // "application/json".
  void json_body(const Json& j);
  // Sets the body to the percent-encoded form and, unless a content-type header is
  // present, adds "application/x-www-form-urlencoded".
  void form_body(const HttpFields& fields);
};

struct HttpResponse {
  int status = 0;
  HttpFields headers;  // names in lower case, in arrival order (of the final response)
  std::string body;
  // The first value of the header, compared without regard to case; "" when absent.
  std::string header(std::string_view name) const;
};

// A failure below HTTP: nothing usable came back. what() is a short English name of the
// kind ("timeout", "connection refused", "host not found", "certificate", ...), never an
// address or any part of the request.
class HttpError : public std::runtime_error {
 public:
  explicit HttpError(const std::string& kind) : std::runtime_error(kind) {}
  std::string kind() const { return what(); }
};

// The Korean words for a failure's kind (HttpError::kind(), or "unreadable reply"), for the
// sentences a person reads; an unknown kind reads as a network error.
std::string transport_words(const std::string& kind);

// Thread-safe: one client serves every adapter and thread.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and returns whatever the server answered, whatever its status
  // (an HTTP error status is a reply, not a failure). Redirects are not followed: a 3xx
  // comes back as it is. Raises HttpError on transport failures and on an address that
  // is neither https nor loopback http (kind "insecure address") or cannot be read
  // ("bad address").
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

// The scheme (lower case) and host of an address as the client itself reads it, so that a
// check of the host and the request agree; none when the address cannot be read.
struct UrlParts {
  std::string scheme;
  std::string host;
};
std::optional<UrlParts> parse_url(const std::string& url);

// RFC 3986 percent-encoding: unreserved characters stay, everything else becomes %XX.
std::string url_encode(std::string_view s);
// True for localhost, 127.0.0.0/8 in dotted-quad form and [::1].
bool loopback_host(std::string_view host);

}  // namespace pavo
