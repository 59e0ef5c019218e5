// The real transport (the shared curl client) that keeps every request it sends and can
// lose the answer of a POST the server did receive and act on (a reply lost on the way back,
// which no stand-in server can produce by itself) or fail requests before they leave.
//
// Thread-safe: the adapter may send from several threads while the test reads it back.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "adapters/curl_http_client.h"
#include "adapters/http_client.h"

namespace pavo::testing {

class RecordingTransport : public HttpClient {
 public:
  HttpResponse send(const HttpRequest& request) override {
    bool lose = false;
    {
      std::lock_guard lock(mu_);
      if (fail_count_ > 0) {
        --fail_count_;
        ++failed_;
        throw HttpError("timeout");
      }
      sent_.push_back(request);
      if (request.method == "POST" && lose_count_ > 0 && request.url.ends_with(lose_path_)) {
        --lose_count_;
        lose = true;
      }
    }
    HttpResponse reply = real_->send(request);
    if (lose) throw HttpError("timeout");
    return reply;
  }

  // The answers of the next `count` POSTs whose URL ends with path are lost after the server
  // has acted on them.
  void lose_answers(std::string path, int count) {
    std::lock_guard lock(mu_);
    lose_path_ = std::move(path);
    lose_count_ = count;
  }
  // The next `count` requests fail as a timeout without reaching the server.
  void fail_next(int count) {
    std::lock_guard lock(mu_);
    fail_count_ = count;
  }
  // How many requests failed so.
  int failed() const {
    std::lock_guard lock(mu_);
    return failed_;
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : sent_) out.push_back(r.url);
    return out;
  }
  // The value of header `name` on the n-th request sent (from 0), "" when it has none.
  std::string header_of(size_t n, const std::string& name) const {
    std::lock_guard lock(mu_);
    for (const auto& [k, v] : sent_.at(n).headers)
      if (k == name) return v;
    return "";
  }

 private:
  std::shared_ptr<HttpClient> real_ = default_http_client();
  mutable std::mutex mu_;
  std::vector<HttpRequest> sent_;
  std::string lose_path_;
  int lose_count_ = 0;
  int fail_count_ = 0;
  int failed_ = 0;
};

}  // namespace pavo::testing
