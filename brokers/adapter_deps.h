// What a firm adapter takes from outside besides the investor's credentials: the token
// store that keeps the profile's one access token, and the transport, clocks and sleep,
// injected so that a test can run a firm's whole protocol against a local server
// without waiting.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brokers/http_client.h"
#include "common/json.h"
#include "common/kst_time.h"

namespace pavo {

// The vault's "token" record {broker, env, key, token, exp}, read and written whole. The
// engine builds it over the profile's vault; an empty load gives no record and an empty
// save keeps nothing. Called from whichever thread needs a token.
struct TokenStore {
  std::function<std::optional<Json>()> load;
  std::function<void(const Json&)> save;
};

struct AdapterDeps {
  std::shared_ptr<HttpClient> http;  // none: the shared curl client
  std::function<double()> ticks;     // monotonic seconds for request spacing; none: steady clock
  Sleep sleep;                       // every wait between attempts; none: a real sleep
  Clock local_now;                   // the computer's local time (token expiry); none: now_local
  // Base address in place of the firm's published one (tests, a local stand-in). Empty:
  // the build's address for the env.
  std::string base;
};

}  // namespace pavo
