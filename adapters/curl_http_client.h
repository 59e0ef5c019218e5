// The HTTPS client on libcurl: certificates and host names checked, no redirects, no
// proxy (no environment variable can route a firm's traffic elsewhere), no signals.
#pragma once

#include <memory>

#include "adapters/http_client.h"

namespace pavo {

// Thread-safe; keeps no state between requests (one connection per request).
class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient();
  HttpResponse send(const HttpRequest& request) override;
};

// The one client shared by every adapter that is not given another.
std::shared_ptr<HttpClient> default_http_client();

}  // namespace pavo
