// The futures firm of the crash drill's --futures: Korea Investment & Securities' stand-in with
// its domestic and overseas futures accounts, in a process of its own that outlives every child
// the drill kills, so that what a child ordered stays ordered, as at a real firm.
//
//   futures_stand_in SEED
//
// Prints one line, {"base": <the firm's address>, "control": <the drill's address>}, and serves
// until its standard input closes. The firm quotes every KRX US-dollar futures month and every
// CME micro 5-year yield contract of the drill's years at fixed prices, and lists the foreign
// investors' daily net buying as a random series drawn from SEED, so that the dollar leg gets
// signals of both directions. The drill's address answers:
//   GET /day?ymd=YYYYMMDD  the day orders are placed and listed under (the drill's simulated date)
//   GET /books             {"dom"|"ovs": {"positions": {code: net}, "orders": [{odno, code, side,
//                          qty, filled, day}, ...]}}, every order the firm took so far
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "calc/futures_math/futures_math.h"
#include "tests/support/fake_kis_server.h"

namespace pavo {
namespace {

using testing::FakeContract;
using testing::FakeKisServer;

// The drill's simulated years, with the months before them that the signal's history reads.
const Date FROM(2024, 9, 1);
const Date TO(2028, 12, 31);

// A contract quoted a tick either side of last, deep enough for every order of the drill.
FakeContract quoted(double last, double tick, double mult) {
  FakeContract k;
  k.last = last;
  k.bid = last - tick;
  k.ask = last + tick;
  k.tick = tick;
  k.mult = mult;
  k.margin_rate = 0.05;
  k.bid_size = k.ask_size = 1000;
  return k;
}

void set_firm(FakeKisServer& firm, uint64_t seed) {
  firm.set_futures_cash("dom", 500'000'000);
  firm.set_futures_cash("ovs", 500'000);
  FakeContract usd = quoted(1385.5, 0.1, 10000);
  for (int y = FROM.year(); y <= TO.year(); ++y)
    for (int mth = 1; mth <= 12; ++mth) {
      usd.last_trade = futures_math::third_monday(y, mth).ymd();
      firm.set_contract("dom", futures_math::usd_code(y, mth), usd);
    }
  const FakeContract y5 = quoted(4.0, 0.001, 1000);
  std::set<std::string> codes;
  for (const auto& w : futures_math::bond_windows(FROM, TO)) codes.insert(futures_math::y5_code(w.exit));
  for (const auto& code : codes) firm.set_contract("ovs", code, y5);

  std::mt19937_64 rng(seed);
  std::normal_distribution<double> flow(0, 1000);
  Json rows = Json::array();
  for (Date d = FROM; d <= TO; d = d + 1)
    if (d.weekday() < 5)
      rows.push_back(Json{{"stck_bsop_date", d.ymd()}, {"frgn_ntby_tr_pbmn", std::to_string(std::lround(flow(rng)))}});
  firm.set_foreign_flow("KSP", rows);
}

Json books(FakeKisServer& firm) {
  Json out{{"dom", {{"positions", Json::object()}, {"orders", Json::array()}}},
           {"ovs", {{"positions", Json::object()}, {"orders", Json::array()}}}};
  for (const auto& o : firm.futures_orders()) {
    out[o.venue]["orders"].push_back(Json{
        {"odno", o.odno}, {"code", o.code}, {"side", o.side}, {"qty", o.qty}, {"filled", o.filled}, {"day", o.ord_dt}});
    out[o.venue]["positions"][o.code] = firm.position(o.venue, o.code);
  }
  // Every request is kept for the tests' sake; the drill reads none of them.
  firm.clear_requests();
  return out;
}

}  // namespace
}  // namespace pavo

int main(int argc, char** argv) {
  using namespace pavo;
  if (argc != 2) {
    std::fprintf(stderr, "usage: futures_stand_in SEED\n");
    return 2;
  }
  FakeKisServer firm;
  set_firm(firm, std::stoull(argv[1]));
  httplib::Server control;
  control.Get("/day", [&](const httplib::Request& req, httplib::Response& res) {
    firm.set_order_day(req.get_param_value("ymd"));
    res.set_content("{}", "application/json");
  });
  control.Get("/books", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(dump_compact(books(firm)), "application/json");
  });
  const int port = control.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::thread serving([&] { control.listen_after_bind(); });
  std::printf(
      "%s\n",
      dump_compact(Json{{"base", firm.base()}, {"control", "http://127.0.0.1:" + std::to_string(port)}}).c_str());
  std::fflush(stdout);
  // The drill holds the other end: its exit, however it comes, ends the firm.
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  control.stop();
  serving.join();
  firm.stop();
  return 0;
}
