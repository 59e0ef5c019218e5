#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "adapters/curl_http_client.h"
#include "common/text.h"

namespace pavo {
namespace {

// A local server on 127.0.0.1 with the routes the client's behaviour is checked against.
class LocalServer {
 public:
  // Pass an httplib server, such as an SSLServer, to serve these routes on it; with none, one is
  // created and owned here. owned_ is declared before server_, so it is set first and server_ can
  // point at it.
  explicit LocalServer(httplib::Server* server = nullptr)
      : owned_(server ? nullptr : std::make_unique<httplib::Server>()), server_(server ? server : owned_.get()) {
    // Returns method, body, query parameters and headers as JSON. Header names are lowered so
    // tests can look them up in one case, whatever case the client used.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      Json j = {{"method", req.method}, {"body", req.body}, {"query", Json::object()}, {"headers", Json::object()}};
      for (const auto& [k, v] : req.params) j["query"][k] = v;
      for (const auto& [k, v] : req.headers) j["headers"][lower_ascii(k)] = v;
      res.set_content(j.dump(), "application/json");
    };
    server_->Get("/echo", echo);
    server_->Post("/echo", echo);
    // A server error carrying a header, used to show that a 500 is returned as a reply, not
    // thrown.
    server_->Get("/status", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_header("X-Flag", "yes");
      res.set_content("oops", "text/plain");
    });
    server_->Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/target");
    });
    server_->Get("/target", [this](const httplib::Request&, httplib::Response& res) {
      ++target_hits;
      res.set_content("target", "text/plain");
    });
    // Lets a client with a short timeout give up while this handler is still blocked on
    // released_cv_.
    server_->Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mx_);
      // Held until the server stops, however long the client takes to give up on it.
      released_cv_.wait(lock, [this] { return released_; });
      res.set_content("late", "text/plain");
    });
    server_->Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // Announces 1000 bytes but writes one and returns false, which ends the provider, so the
      // connection closes with the body 999 bytes short.
      res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("x", 1);
        return false;
      });
    });
    // bind_to_any_port picks a free loopback port, so tests need no fixed port; listening then
    // runs on its own thread.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The loop below waits until is_running, so no test sends before the listener is up.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalServer() { stop(); }
  // Runs twice when a test stops the server itself and the destructor follows; joinable guards the
  // second join. released_ is set and waiters are woken before server_->stop(), so a /slow handler
  // returns and the listening thread can be joined.
  void stop() {
    {
      std::lock_guard lock(mx_);
      released_ = true;
    }
    released_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Atomic because /target runs on a server thread while the test reads it.
  std::atomic<int> target_hits{0};

 private:
  // Null when an outside server was passed, and that server must outlive this object.
  std::unique_ptr<httplib::Server> owned_;
  httplib::Server* server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mx_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

// Left on HttpRequest's default method, which the echo reports as GET.
HttpRequest get(const std::string& url, double timeout = 5.0) {
  HttpRequest r;
  r.url = url;
  r.timeout = timeout;
  return r;
}

TEST(HttpClientTest, ErrorStatusIsAReplyNotAFailure) {
  LocalServer srv;
  CurlHttpClient client;
  const HttpResponse reply = client.send(get(srv.url("http", "/status")));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "oops");
  // Header lookup ignores case: X-Flag is found as X-FLAG, and an absent header gives an empty
  // string.
  EXPECT_EQ(reply.header("X-FLAG"), "yes");
  EXPECT_EQ(reply.header("missing"), "");
}

TEST(HttpClientTest, SendsQueryHeadersJsonAndFormBodies) {
  LocalServer srv;
  CurlHttpClient client;

  HttpRequest r = get(srv.url("http", "/echo"));
  // The names and values need percent-encoding (space, &, =, Hangul). The echo's decoded map shows
  // they round-trip and that an empty value is still sent.
  r.query = {{"a b", "x&y=z"}, {"name", "한국"}, {"empty", ""}};
  // The empty tr_cont header cannot be seen through httplib's parsing; HeadersWithEmptyValuesGoOut
  // checks it on the wire.
  r.headers = {{"tr_id", "FHKST01010200"}, {"tr_cont", ""}};
  Json seen = Json::parse(client.send(r).body);
  EXPECT_EQ(seen["method"], "GET");
  EXPECT_EQ(seen["query"], (Json{{"a b", "x&y=z"}, {"empty", ""}, {"name", "한국"}}));
  EXPECT_EQ(seen["headers"]["tr_id"], "FHKST01010200");

  HttpRequest post = get(srv.url("http", "/echo"));
  post.method = "POST";
  post.json_body({{"ORD_QTY", "3"}, {"PDNO", "069500"}});
  seen = Json::parse(client.send(post).body);
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(Json::parse(seen["body"].get<std::string>()), (Json{{"ORD_QTY", "3"}, {"PDNO", "069500"}}));
  EXPECT_EQ(seen["headers"]["content-type"], "application/json");
  // The client must not add an Expect header to this POST.
  EXPECT_FALSE(seen["headers"].contains("expect"));

  HttpRequest form = get(srv.url("http", "/echo"));
  form.method = "POST";
  form.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  // form_body encodes a space as %20 and a plus as %2B, and the caller's own Content-Type, charset
  // included, is kept unchanged.
  form.form_body({{"grant_type", "client_credentials"}, {"scope", "a b+c"}});
  seen = Json::parse(client.send(form).body);
  EXPECT_EQ(seen["body"], "grant_type=client_credentials&scope=a%20b%2Bc");
  EXPECT_EQ(seen["headers"]["content-type"], "application/x-www-form-urlencoded; charset=utf-8");
}

// The raw bytes of one request, read by a bare socket on 127.0.0.1 (a parsing server would
// hide a header sent without a value).
class RawCapture {
 public:
  // sin_port stays zero from the value-initialisation, so bind picks a free port and getsockname
  // reads it back.
  RawCapture() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Serves one connection. It reads only until the blank line that ends the headers, so a body
    // is not awaited. It then answers an empty 200 with Connection: close, so the client does not
    // wait for more.
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      char buf[4096];
      while (data_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        data_.append(buf, static_cast<size_t>(n));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(c, answer.data(), answer.size());
      ::close(c);
    });
  }
  // request() may already have joined the thread; joinable guards a second join.
  ~RawCapture() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Joins the capture thread first, so data_ is complete and no longer written to. Call it only
  // after send has returned, or the join waits for a connection.
  std::string request() {
    thread_.join();
    return data_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string data_;
};

TEST(HttpClientTest, HeadersWithEmptyValuesGoOut) {
  RawCapture raw;
  CurlHttpClient client;
  HttpRequest r = get(raw.url());
  r.headers = {{"tr_cont", ""}, {"custtype", "P"}};
  EXPECT_EQ(client.send(r).status, 200);
  const std::string sent = raw.request();
  // The header must appear on the wire as its name and a colon with nothing after it.
  EXPECT_NE(sent.find("\r\ntr_cont:\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\r\ncusttype: P\r\n"), std::string::npos) << sent;
}

TEST(HttpClientTest, DoesNotFollowRedirects) {
  LocalServer srv;
  CurlHttpClient client;
  const HttpResponse reply = client.send(get(srv.url("http", "/redirect")));
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.header("location"), "/target");
  // The 302 came back as it was, and target_hits at zero shows that no second request was made.
  EXPECT_EQ(srv.target_hits, 0);
}

TEST(HttpClientTest, PlainHttpOnlyForLoopbackHosts) {
  // Loopback means localhost in any letter case, any full dotted quad starting with 127, or [::1].
  // The short form 127.1, names that merely contain these, octet 256, [::2] and the empty host are
  // all refused.
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "[::1]"})
    EXPECT_TRUE(loopback_host(host)) << host;
  for (const char* host : {"example.com", "10.0.0.1", "128.0.0.1", "127.1", "127.0.0.1.example.com",
                           "localhost.example.com", "127.0.0.256", "[::2]", ""})
    EXPECT_FALSE(loopback_host(host)) << host;

  CurlHttpClient client;
  // Plain http to a host off the loopback, other schemes, and text that is not a URL must each
  // throw, as either insecure address or bad address.
  for (const char* url : {"http://example.com/", "http://10.1.2.3:8080/x", "ftp://127.0.0.1/",
                          "file:///etc/passwd", "no address at all"}) {
    try {
      client.send(get(url));
      FAIL() << url;
    } catch (const HttpError& e) {
      EXPECT_TRUE(e.kind() == "insecure address" || e.kind() == "bad address") << url << ": " << e.kind();
    }
  }
  LocalServer srv;
  // Plain http to the loopback server is allowed, so the refusals above are about the host and not
  // about http itself.
  EXPECT_EQ(client.send(get(srv.url("http", "/status"))).status, 500);
}

// A self-signed certificate for 127.0.0.1, made in memory.
struct SelfSigned {
  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  // tls is declared before the SSLServer that uses cert and key, so these are freed only after
  // that server is gone.
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

TEST(HttpClientTest, TransportFailuresBecomeShortKinds) {
  CurlHttpClient client;
  // Added to every URL's query so the last loop can show that no error kind echoes it.
  const std::string secret = "?appsecret=s3cr3t";
  std::vector<std::string> kinds;

  LocalServer srv;
  try {
    // A 0.2 timeout against a handler that waits until stop(), so only the timeout can end this
    // call.
    client.send(get(srv.url("http", "/slow" + secret), 0.2));
    FAIL() << "no timeout";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), "timeout");
    kinds.push_back(e.kind());
  }
  try {
    client.send(get(srv.url("http", "/cut" + secret)));
    FAIL() << "no cut";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), "incomplete reply");
    kinds.push_back(e.kind());
  }

  SelfSigned tls;
  httplib::SSLServer https(tls.cert, tls.key);
  // secure is declared after https, so its destructor stops the server before https itself is
  // destroyed.
  LocalServer secure(&https);
  try {
    client.send(get(secure.url("https", "/status" + secret)));
    FAIL() << "self-signed certificate accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), "certificate");
    kinds.push_back(e.kind());
  }

  const std::string closed = srv.url("http", "/status" + secret);
  // After stop the port has no listener, so connecting to it is refused.
  srv.stop();
  try {
    client.send(get(closed));
    FAIL() << "closed port answered";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), "connection refused");
    kinds.push_back(e.kind());
  }
  for (const auto& k : kinds) {
    EXPECT_EQ(k.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(k.find("s3cr3t"), std::string::npos);
  }
}

}  // namespace
}  // namespace pavo
