// The screen's test server (never shipped): serves the screen's files from ui/ and answers
// POST /api/<name> through the bridge's own method table and guard, on an application whose
// engines run on a simulated clock. The main profile's firm is the KIS stand-in on 127.0.0.1,
// the maker's service (/v1/ip) is answered here, so nothing the screen does leaves the machine.
//
//   pavo_screen_serve --ui DIR --pavo DIR --home DIR [--at 2025-03-05T14:45:00]
//                     [--firm-message TEXT] [--company-status STATUS]
//                     [--sleeves 1] [--futures-message TEXT] [--picks FILE]
//                     [--surprise-thresh X] [--surprise-held CODE]
//
// --sleeves gives the main profile's sleeves their stand-ins: the firm quotes the
// dividend-momentum funds with their signal history from the trial book, keeps both futures
// accounts funded and quotes the overlay's futures, and an OpenDART stand-in on 127.0.0.1 knows
// the key SCREEN_DART_KEY. --futures-message makes the firm refuse every domestic futures
// balance inquiry with TEXT once. --picks reads the one-click presets from FILE instead of the
// shipped ones.
//
// --surprise-thresh stores X as the earnings-surprise sleeve's signal threshold in the main
// profile's surprise.json before start. --surprise-held does that with 0.05 and leaves the
// sleeve switched on, holding 10 shares of CODE due for sale at today's closing auction,
// shares the firm's account holds at 10,000 won.
//
// --company-status launches with company mode; the maker's report service, an HTTPS server on
// 127.0.0.1, answers every report with STATUS.
//
// Prints "PORT <n>" once it listens and runs until its standard input closes. POST
// /test/advance moves the simulated clock; POST /test/hold stops every engine thread at its
// next wait (an order run between two orders) until POST /test/release, and GET /test/held
// tells how many wait there.
// First: it switches httplib's HTTPS support on for the whole file.
#include "tests/support/helpers.h"
#include "tests/support/https_server.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "adapters/curl_http_client.h"
#include "app/app.h"
#include "app/company_post.h"
#include "bridge/api.h"
#include "bridge/app_view.h"
#include "common/mutex.h"
#include "engine/drawdown_consent.h"
#include "profile/sleeve_files.h"
#include "tests/support/fake_kis_registry.h"
#include "tests/support/fake_kis_server.h"
#include "tests/support/fake_dart_server.h"
#include "tests/support/sim_clock.h"
#include "tests/support/sim_engine.h"
#include "adapters/demo_broker.h"
#include "calc/harvest_math/tables.h"
#include "calc/overlay_math/futures_table.h"
#include "sleeves/futures/futures_sleeve.h"
#include "sleeves/harvest/harvest_sleeve.h"
#include "sleeves/overlay/overlay_sleeve.h"
#include "sleeves/surprise/surprise_sleeve.h"

namespace {
namespace fs = std::filesystem;
using pavo::Json;

// The window's policy, except that the page may fetch from its own origin: here the bridge is
// reached over HTTP instead of the web view's message handler.
constexpr const char* CSP =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; "
    "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

std::string content_type(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"},         {".png", "image/png"},      {".svg", "image/svg+xml"},
      {".md", "text/plain; charset=utf-8"}};
  auto it = types.find(p.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

struct Args {
  fs::path ui, pavo, home;
  std::string at = "2025-03-05T14:45:00";
  std::string firm_message;
  int company_status = 0;  // 0: no company mode
  bool sleeves = false;
  std::string futures_message;
  fs::path picks;  // empty: the shipped one-click presets
  std::string surprise_thresh;
  std::string surprise_held;
};

Args parse_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--ui") a.ui = v;
    else if (k == "--pavo") a.pavo = v;
    else if (k == "--home") a.home = v;
    else if (k == "--at") a.at = v;
    else if (k == "--firm-message") a.firm_message = v;
    else if (k == "--company-status") a.company_status = std::stoi(v);
    else if (k == "--sleeves") a.sleeves = v == "1";
    else if (k == "--futures-message") a.futures_message = v;
    else if (k == "--picks") a.picks = v;
    else if (k == "--surprise-thresh") a.surprise_thresh = v;
    else if (k == "--surprise-held") a.surprise_held = v;
    else throw std::runtime_error("unknown option " + k);
  }
  if (a.ui.empty() || a.pavo.empty() || a.home.empty()) throw std::runtime_error("--ui, --pavo and --home are needed");
  return a;
}

// A file below ui/, nothing else: a path that climbs out after normalising is not found.
bool serve_file(const fs::path& ui, const std::string& path, httplib::Response& res) {
  const fs::path root = fs::weakly_canonical(ui);
  const fs::path file = fs::weakly_canonical(root / fs::path(path.empty() ? "index.html" : path));
  const auto rel = file.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return false;
  std::ifstream in(file, std::ios::binary);
  if (!in || fs::is_directory(file)) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Security-Policy", CSP);
  res.set_content(buf.str(), content_type(file).c_str());
  return true;
}

// Holds the engine's threads at their next wait while the tests look at the screen mid-run.
class Gate {
 public:
  void hold() EXCLUDES(mu_) {
    pavo::MutexLock l(mu_);
    held_ = true;
  }
  void release() EXCLUDES(mu_) {
    pavo::MutexLock l(mu_);
    held_ = false;
    cv_.notify_all();
  }
  int waiting() const EXCLUDES(mu_) {
    pavo::MutexLock l(mu_);
    return waiting_;
  }
  void pass() EXCLUDES(mu_) {
    pavo::MutexLock l(mu_);
    if (!held_) return;
    ++waiting_;
    cv_.wait(mu_, [this]() REQUIRES(mu_) { return !held_; });
    --waiting_;
  }

 private:
  mutable pavo::Mutex mu_;
  pavo::CondVar cv_;
  bool held_ GUARDED_BY(mu_) = false;
  int waiting_ GUARDED_BY(mu_) = 0;
};

// The OpenDART key the stand-in knows.
constexpr const char* SCREEN_DART_KEY = "0123456789abcdef0123456789abcdef01234567";

// The dividend-momentum funds at their trial-book prices, with the signal closes its six-month
// decision reads, and both futures accounts funded.
void stock_for_sleeves(pavo::testing::FakeKisServer& firm, pavo::Date today) {
  namespace hm = pavo::harvest_math;
  const auto book = pavo::testing::shared_book();
  for (const auto& [asset, code] : hm::CODE) {
    const std::string c(code);
    const auto p = int64_t(book->price_on(c, today));
    firm.set_quote(c, p, p, p);
  }
  for (const auto& [asset, code] : hm::SIG) {
    const std::string c(code);
    if (const auto* rows = book->rows(c))
      for (const auto& [day, close] : *rows)
        if (day < today && day >= today - 450) firm.set_daily_close(c, day, close);
  }
  firm.set_futures_cash("dom", 150'000'000);
  firm.set_futures_cash("ovs", 60'000);
  firm.set_order_day(today.ymd());
}

// The overlay's five futures at ordinary prices under the codes it trades on `today`.
void stock_futures(pavo::testing::FakeKisServer& firm, const pavo::overlay::Overlay& ovl, pavo::Date today) {
  const std::pair<const char*, double> prices[] = {
      {"k200", 350.0}, {"ktb10", 118.5}, {"usd", 1450.0}, {"spx", 5800.25}, {"ndx", 20500.5}};
  for (const auto& [asset, price] : prices) {
    const auto& sp = pavo::overlay_math::spec_for(asset);
    pavo::testing::FakeContract c;
    c.last = price;
    c.bid = price - sp.tick;
    c.ask = price + sp.tick;
    c.tick = sp.tick;
    c.mult = double(sp.mult);
    c.margin_rate = sp.margin;
    c.name = std::string(sp.name);
    firm.set_contract(std::string(sp.venue), ovl.contract_code(asset, today).code, c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pavo;
  Args a;
  try {
    a = parse_args(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }

  pavo::testing::SimClock sim(DateTime::parse_iso(a.at));
  Gate gate;
  pavo::testing::FakeKisServer firm;
  firm.set_cash(20'000'000);
  if (!a.firm_message.empty()) {
    // The firm refuses the balance inquiry of the connection test with this text; enough
    // replies for any retry the adapter makes.
    for (int i = 0; i < 5; ++i)
      firm.script("/uapi/domestic-stock/v1/trading/inquire-balance", "TTTC8434R",
                  pavo::testing::kis_refusal("OPSQ9901", a.firm_message));
  }

  pavo::testing::FakeDartServer dart;
  dart.add_key(SCREEN_DART_KEY);
  if (a.sleeves) stock_for_sleeves(firm, sim.now().date());
  // Once per env's transaction id: the first domestic futures balance inquiry is refused.
  if (!a.futures_message.empty()) {
    for (const char* tr : {"CTFO6118R", "VTFO6118R"})
      firm.script(std::string(pavo::kis::FUT) + "/trading/inquire-balance", tr,
                  pavo::testing::kis_refusal("OPSQ2001", a.futures_message));
  }

  if (!a.surprise_thresh.empty() || !a.surprise_held.empty()) {
    Json f = pavo::sleeve_file_kinds()[0].defaults;
    f["params"]["thresh"] = a.surprise_thresh.empty() ? 0.05 : std::stod(a.surprise_thresh);
    if (!a.surprise_held.empty()) {
      const Date today = sim.now().date();
      const std::string name = "보유회사";
      f["enabled"] = true;
      f["principal"] = 1'000'000;
      f["cash"] = 900'000;
      f["positions"] = Json::array({Json{{"code", a.surprise_held},
                                         {"name", name},
                                         {"qty", 10},
                                         {"cost", 100'000},
                                         {"entry", (today - 7).iso()},
                                         {"exit", today.iso()},
                                         {"s1", 0.1}}});
      firm.set_holding(a.surprise_held, 10, 10'000, name);
      firm.set_quote(a.surprise_held, 10'000, 10'000, 10'000);
    }
    fs::create_directories(a.home / MAIN_PROFILE);
    std::ofstream(a.home / MAIN_PROFILE / "surprise.json") << f.dump(2);
  }

  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "no port\n";
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  std::unique_ptr<pavo::testing::HttpsServer> company_service;
  if (a.company_status) {
    company_service = std::make_unique<pavo::testing::HttpsServer>(a.home / "company-tls");
    for (const char* path : {"/v1/company/track", "/v1/company/engine"}) {
      company_service->server().Post(
          path, [status = a.company_status](const httplib::Request&, httplib::Response& res) { res.status = status; });
    }
    company_service->start();
  }

  backtest::set_presets_path(a.pavo / "presets.json");
  AppOptions o;
  o.home = a.home;
  o.company = company_service != nullptr;
  o.pavo_dir = a.pavo;
  o.stop_wait = pavo::testing::HANG_SECONDS;
  o.engine_options = [&](EngineOptions& eo, const std::string& profile) {
    eo.clock = sim.as_clock();
    eo.sleep = [&sim, &gate](double s) {
      gate.pass();
      sim.advance(s);
    };
    // The loop only needs to come round again; the simulated time stays where it was put.
    eo.idle_wait = [](double) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    eo.monotonic = [&sim] { return sim.seconds(); };
    eo.keep_awake = [] {};
    if (profile == MAIN_PROFILE) eo.registry = pavo::testing::fake_firm_registry(firm, sim);
    if (profile == MAIN_PROFILE && a.sleeves) {
      AdapterDeps deps;
      deps.base = firm.base();
      deps.ticks = [&sim] { return sim.seconds(); };
      deps.sleep = sim.as_sleep();
      deps.local_now = sim.as_clock();
      eo.sleeves.surprise = surprise::Surprise::factory([&dart](const std::string& key, const Sleep&) {
        AdapterDeps d;
        d.base = dart.api();
        d.sleep = [](double) {};
        return std::make_unique<Dart>(key, Dart::DEFAULT_TIMEOUT, Dart::DEFAULT_GAP, d);
      });
      eo.sleeves.futures = futures::Futures::factory(
          [deps](Env env, const std::string& k, const std::string& s, const std::string& account, TokenStore t) {
            return std::make_shared<KisFutures>(env, k, s, account, std::move(t), 10.0, deps);
          });
      // The futures are quoted under the codes the overlay itself would trade.
      eo.sleeves.overlay = [deps, &firm, &sim](SleeveHost& host, JsonFile&& file) {
        overlay::Overlay* built = nullptr;
        auto s = overlay::Overlay::factory(deps, &built)(host, std::move(file));
        stock_futures(firm, *built, sim.now().date());
        return s;
      };
    }
    if (profile == MAIN_PROFILE && company_service) {
      eo.company_server = company_service->url("/");
      eo.company_post = company_post(std::make_shared<CurlHttpClient>(company_service->ca_file()));
    }
  };
  bool autostart = false;
  o.autostart_enabled = [&autostart] { return autostart; };
  o.set_autostart = [&autostart](bool on, const std::string&) { autostart = on; };
  App app(std::move(o));
  bridge::AppBridgeView view(app);
  bridge::ApiOptions ao;
  ao.maker_base = base;
  ao.picks_path = a.picks.empty() ? a.pavo / "picks.json" : a.picks;
  ao.harvest_presets_path = a.pavo / "harvest_presets.json";
  ao.dart.base = base;
  if (a.sleeves) {
    ao.dart.base = dart.api();
    ao.dart.sleep = [](double) {};
  }
  bridge::Api api(view, ao);

  server.Get("/v1/ip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ip": "203.0.113.7"})", "application/json");
  });
  // The tests move the simulated clock forward (seconds in the body), e.g. past the close so
  // that the engine takes the day's snapshot. Not reachable by the page: it calls /api only.
  server.Post("/test/advance", [&sim](const httplib::Request& req, httplib::Response& res) {
    try {
      sim.advance(std::stod(req.body));
      res.set_content(sim.now().iso(), "text/plain");
    } catch (const std::exception&) {
      res.status = 400;
    }
  });
  server.Post("/test/hold", [&gate](const httplib::Request&, httplib::Response&) { gate.hold(); });
  server.Post("/test/release", [&gate](const httplib::Request&, httplib::Response&) { gate.release(); });
  server.Get("/test/held", [&gate](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::to_string(gate.waiting()), "text/plain");
  });
  // The body is the arguments' JSON text, read by the bridge as the window's messages are.
  server.Post(R"(/api/([^/]+))", [&api](const httplib::Request& req, httplib::Response& res) {
    const auto answer = api.call_json(req.matches[1], req.body);
    // The window keeps a blocked call's promise unanswered; over HTTP it is refused bare.
    if (!answer) {
      res.status = 403;
      return;
    }
    res.set_content(bridge::answer_text(*answer), "application/json");
  });
  const fs::path ui = a.ui;
  server.Get(R"(/(.*))", [ui](const httplib::Request& req, httplib::Response& res) {
    if (!serve_file(ui, req.matches[1], res)) res.status = 404;
  });

  // Every route is in place before the server answers; stop() acts only on a running loop,
  // so the port is announced once it runs.
  std::thread listener([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::cout << "PORT " << port << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  // The engine first: its stop lets a screen's waiting watch call answer, so that the server
  // does not wait for it.
  gate.release();
  app.quit();
  server.stop();
  listener.join();
  app.wait_engine(30);
  return 0;
}
