// A firm's text that repeats the investor's account and app secret, in every way the firm may
// echo them, from the firm's refusal to every place the program keeps or shows it: state.json,
// pavo.db, the log files, the desktop notices, the screen's answers and the support ZIP. Each
// firm is a stand-in on 127.0.0.1 behind the real adapter, engine, store, log file and bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "adapters/kis_broker.h"
#include "app/log_file.h"
#include "bridge/api.h"
#include "bridge/everyday.h"
#include "common/masking.h"
#include "engine/drawdown_consent.h"
#include "engine/rebalance_reason.h"
#include "store/sqlite_db.h"
#include "tests/bridge/everyday_fixture.h"
#include "tests/support/fake_kis_server.h"
#include "tests/support/fake_kiwoom_server.h"
#include "tests/support/firm_engine_kit.h"
#include "tests/support/helpers.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using testing::EngineFixture;
using testing::FakeFirmServer;

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

const std::string APP_KEY = "PSkeyAbCdEf0123456789XYZ";
// "/", "+" and "=": what percent-encoding and JSON's "\/" spell otherwise.
const std::string APP_SECRET = "SeCrEt/abc+def=ghiJKLmno/pqr+stu=vwx0123456789";

std::string replaced(std::string s, const std::vector<std::pair<std::string, std::string>>& subs) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool hit = false;
    for (const auto& [from, to] : subs)
      if (s.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        hit = true;
        break;
      }
    if (!hit) out += s[i++];
  }
  return out;
}

// The ways the program's own requests carry a secret, which a firm may echo.
struct SecretForm {
  const char* name;
  std::function<std::string(const std::string&)> spell;
};
const std::vector<SecretForm> SECRET_FORMS = {
    {"plain", [](const std::string& s) { return s; }},
    {"percent-encoded",
     [](const std::string& s) {
       return replaced(s, {{"/", "%2F"}, {"+", "%2B"}, {"=", "%3D"}});
     }},
    {"percent-encoded, lower case",
     [](const std::string& s) {
       return replaced(s, {{"/", "%2f"}, {"+", "%2b"}, {"=", "%3d"}});
     }},
    {"JSON-escaped",
     [](const std::string& s) {
       return replaced(s, {{"/", "\\/"}});
     }},
};

// One thing the firm's message repeats: after `label` and `lead` the message has `clear`; the
// program must keep a marker (`marker`) there and `clear` nowhere, nor any of `pieces`.
struct Echoed {
  std::string name;
  std::string label;
  std::string lead;
  std::string clear;
  std::string marker;
  std::vector<std::string> pieces;
};

std::vector<Echoed> echoed_forms(const std::vector<std::string>& account_forms) {
  static const char* const LABELS[] = {"[가]", "[나]", "[다]", "[라]", "[마]", "[바]", "[사]", "[아]"};
  std::vector<Echoed> out;
  size_t n = 0;
  for (const auto& form : account_forms) {
    // The request field's name stays readable; only the digits after it are the account.
    const bool field = form.starts_with("CANO=");
    out.push_back(
        {"account " + form, LABELS[n++], field ? "CANO=" : "", field ? form.substr(5) : form, "****", {form}});
  }
  // A long piece of the secret is as bad as the whole: its first 16 characters and 16 from
  // its middle, each holding "/", "+" and "=", so that no form's piece reads as another's.
  const std::string head = APP_SECRET.substr(0, 16), middle = APP_SECRET.substr(23, 16);
  for (const auto& f : SECRET_FORMS) {
    const bool json = std::string(f.name) == "JSON-escaped";
    out.push_back({std::string("secret ") + f.name,
                   LABELS[n++],
                   json ? "{\"appsecret\":\"" : "appsecret=",
                   f.spell(APP_SECRET),
                   HIDDEN,
                   {f.spell(head), f.spell(middle)}});
  }
  return out;
}

const std::string END = " 끝";

// The firm's message: every form after its label.
std::string echo_text(const std::vector<Echoed>& forms) {
  std::string text = "요청을 처리할 수 없습니다:";
  for (const auto& f : forms) text += " " + f.label + " " + f.lead + f.clear + (f.lead.starts_with("{") ? "\"}" : "");
  return text + END;
}

// Every string of a JSON value, keys too, one a line.
void strings_of(const Json& j, std::string& out) {
  if (j.is_string()) {
    out += j.get<std::string>() + "\n";
  } else if (j.is_object()) {
    for (const auto& [k, v] : j.items()) {
      out += k + "\n";
      strings_of(v, out);
    }
  } else if (j.is_array()) {
    for (const auto& v : j) strings_of(v, out);
  }
}

// A stored text as its bytes and, when it is JSON, as it reads: a message kept in a JSON file
// carries its backslashes escaped, and the investor reads it unescaped.
std::string as_read(const std::string& raw) {
  std::string out = raw + "\n";
  const Json j = Json::parse(raw, nullptr, false);
  if (!j.is_discarded()) strings_of(j, out);
  return out;
}

std::string json_strings(const Json& j) {
  std::string out;
  strings_of(j, out);
  return out;
}

// Up to `length` bytes of text from `before` bytes ahead of `at`, widened to whole UTF-8
// characters, for a failure's message.
std::string excerpt(const std::string& text, size_t at, size_t before, size_t length) {
  size_t from = at < before ? 0 : at - before;
  while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
  size_t to = std::min(text.size(), from + length);
  while (to < text.size() && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) ++to;
  return "…" + text.substr(from, to - from) + "…";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// A firm as the test drives it: its registry id, the account as the investor types it and
// the forms the firm echoes it in, and how its stand-in refuses a buy of one share and a
// balance read.
struct Firm {
  std::string name;
  std::string broker;
  std::string account;
  std::vector<std::string> account_forms;
  std::function<std::unique_ptr<FakeFirmServer>(Date stocked_for)> open;
  std::function<void(FakeFirmServer&, const std::string& code, const std::string& msg)> refuse_buy;
  std::function<void(FakeFirmServer&, const std::string& msg)> refuse_balance;
};

void PrintTo(const Firm& firm, std::ostream* os) { *os << firm.name; }

template <class Server>
std::unique_ptr<FakeFirmServer> stocked(Date day) {
  auto firm = std::make_unique<Server>();
  testing::stock_from_book(*firm, day);
  return firm;
}

Firm kis() {
  auto refusal = [](const std::string& msg) { return testing::kis_refusal("APBK0001", msg); };
  return {"KIS",
          "kis",
          "98765432-01",
          {"9876543201", "98765432-01", "98765432 01", "CANO=98765432"},
          stocked<testing::FakeKisServer>,
          [=](FakeFirmServer& f, const std::string& code, const std::string& msg) {
            f.stand(
                kis::STOCK + "/trading/order-cash", "VTTC0012U",
                [code](const testing::ReceivedRequest& r) { return r.body.value("PDNO", "") == code; }, refusal(msg));
          },
          [=](FakeFirmServer& f, const std::string& msg) {
            f.stand(kis::STOCK + "/trading/inquire-balance", "VTTC8434R", nullptr, refusal(msg));
          }};
}

Firm kiwoom() {
  auto refusal = [](const std::string& msg) { return testing::json_reply({{"return_code", 20}, {"return_msg", msg}}); };
  return {
      "Kiwoom",
      "kiwoom",
      "12345678",
      {"12345678", "1234-5678", "1234567810", "12345678-10"},
      stocked<testing::FakeKiwoomServer>,
      [=](FakeFirmServer& f, const std::string& code, const std::string& msg) {
        f.stand(
            "/api/dostk/ordr", "kt10000",
            [code](const testing::ReceivedRequest& r) { return r.body.value("stk_cd", "") == code; }, refusal(msg));
      },
      [=](FakeFirmServer& f, const std::string& msg) { f.stand("/api/dostk/acnt", "kt00018", nullptr, refusal(msg)); }};
}

// One profile on the firm's stand-in with the pieces that keep or show what the firm says: the
// engine and its files, the daily log file as the program writes it, the desktop notices and
// the screen's bridge.
class Rig {
 public:
  static inline const Date RUN_DAY{2025, 3, 4};

  Rig(const Firm& firm, const Json& strategy) : server(firm.open(RUN_DAY)) {
    backtest::set_presets_path(fs::path(PAVO_SHIPPED_DIR) / "presets.json");
    // The program's own log file, in the data folder beside the profile, dated by the run's clock.
    setup_logging(fx.box.dir(), [this] { return fx.clock.now(); });
    auto e = open();
    SetupRequest req;
    req.env = Env::Mock;
    req.broker = firm.broker;
    req.creds = Credentials{APP_KEY, APP_SECRET, firm.account};
    req.strategy = strategy;
    req.amount = 20'000'000;
    req.start_mode = "later";
    EXPECT_TRUE(e->setup(req));
  }
  ~Rig() { log::set_sink(nullptr); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  std::shared_ptr<Engine> open() {
    auto o = fx.options();
    o.registry = testing::fake_firm_registry(*server, fx.clock);
    // The desktop shows a notice as the application passes it on (app/app.cc), through the
    // process's masking.
    o.notifier = [this](const std::string& title, const std::string& body) {
      std::lock_guard l(mu_);
      notices_.push_back({redact(title), redact(body)});
    };
    return fx.make(o);
  }
  Engine& engine() { return *fx.engine; }

  // The first monthly rebalance, from its execution time on.
  void rebalance() {
    fx.clock.set(engine().exec_time(RUN_DAY));
    engine().tick();
  }
  void tick_at(const char* iso) {
    fx.clock.set(at(iso));
    engine().tick();
  }

  std::vector<testing::Notice> notices() {
    std::lock_guard l(mu_);
    return notices_;
  }
  Json screen(const std::string& method, Json args = Json::array()) {
    const auto r = api_.call(method, args);
    EXPECT_TRUE(r.has_value()) << method;
    return r.value_or(Json());
  }
  fs::path logs() const { return fx.box.dir() / "logs"; }
  std::string state_file() { return read_file(engine().home() / "state.json"); }

 private:
  // Declared before the engine's fixture: the engine's notifier writes them while it lives.
  std::mutex mu_;
  std::vector<testing::Notice> notices_;

 public:
  EngineFixture fx{at("2025-03-03T20:00:00")};  // the evening before March's rebalance day
  std::unique_ptr<FakeFirmServer> server;

 private:
  testing::ScreenApp app_{fx};
  bridge::Api api_{app_, [] {
                     bridge::ApiOptions o;
                     o.maker_base = "http://127.0.0.1:1";
                     return o;
                   }()};
};

// A strength whose mix holds KODEX 레버리지, the two-times ETF a firm refuses to an account
// not registered for leveraged ETFs.
const Json TWO_TIMES_MIX = Json{{"m", 2.0}, {"booster", false}, {"safe", false}};
const std::string TWO_TIMES_ETF = "122630";

class FirmEchoTest : public ::testing::TestWithParam<Firm> {};

// The firm refuses the two-times ETF of the strategy and, the next day, every balance read,
// each time with the message that repeats the account and the secret; the investor then
// changes strategy (the recorded change holds the leverage notice it clears), looks at the
// screens and exports the support ZIP. Every place that kept or showed the message holds a
// marker where each form stood and the form nowhere.
TEST_P(FirmEchoTest, EveryEchoedFormIsMaskedInEveryPlaceThatKeepsOrShowsTheFirmsText) {
  const Firm& firm = GetParam();
  const std::vector<Echoed> forms = echoed_forms(firm.account_forms);
  const std::string echo = echo_text(forms);
  Rig rig(firm, TWO_TIMES_MIX);
  std::vector<std::pair<std::string, std::string>> places;

  firm.refuse_buy(*rig.server, TWO_TIMES_ETF, echo);
  rig.rebalance();
  {
    const Json lev = parse_json(rig.state_file())["lev_block"];
    ASSERT_TRUE(lev.is_object()) << "the refused two-times ETF raises the leverage notice";
    places.emplace_back("state.json lev_block.msg", as_read(lev.value("msg", Json("")).dump()));
  }
  rig.server->clear_standing();
  rig.engine().change_strategy(1.0, false, false);
  // A run the change may have started on a worker ends before the firm is told otherwise.
  ASSERT_TRUE(rig.engine().wait_stopped(testing::HANG_SECONDS));

  firm.refuse_balance(*rig.server, echo);
  places.emplace_back("screen: reconnect", json_strings(rig.screen("reconnect")));
  rig.tick_at("2025-03-05T10:00:00");
  rig.tick_at("2025-03-05T15:50:00");
  places.emplace_back("screen: dashboard", json_strings(rig.screen("dashboard")));
  places.emplace_back("state.json broker_error",
                      as_read(parse_json(rig.state_file()).value("broker_error", Json("")).dump()));

  std::string orders, activity, changes, notices, screen_orders;
  std::set<std::string> runs;
  for (const auto& row : rig.engine().store().orders("", -1)) {
    orders += row.msg + "\n";
    runs.insert(row.run_id);
  }
  for (const auto& row : rig.engine().store().activity(-1))
    activity += row.title + "\n" + row.body + "\n" + (row.data ? json_strings(*row.data) : "");
  {
    sqlite::Connection db(rig.engine().home() / "pavo.db", false, 10'000);
    auto st = db.prepare("SELECT change FROM changes");
    while (st.step()) changes += as_read(st.col_text(0));
  }
  for (const auto& n : rig.notices()) notices += n.title + "\n" + n.body + "\n";
  for (const auto& run_id : runs) screen_orders += json_strings(rig.screen("run_orders", Json::array({run_id})));
  places.emplace_back("pavo.db orders.msg", orders);
  places.emplace_back("pavo.db activity", activity);
  places.emplace_back("pavo.db changes", changes);
  places.emplace_back("desktop notices", notices);
  places.emplace_back("screen: activity", json_strings(rig.screen("activity")));
  places.emplace_back("screen: run_orders", screen_orders);

  std::string log_files;
  for (const auto& f : fs::directory_iterator(rig.logs())) log_files += read_file(f.path());
  places.emplace_back("log files", log_files);

  const fs::path out = rig.fx.box.dir() / "export";
  fs::create_directories(out);
  const fs::path zip = bridge::export_logs(rig.engine(), rig.logs(), out, rig.fx.clock.now());
  std::string zipped;
  for (const auto& member : lines_of(run("unzip -Z1 '" + zip.string() + "'")))
    zipped += as_read(run("unzip -p '" + zip.string() + "' '" + member + "'"));
  places.emplace_back("support ZIP", zipped);

  for (const auto& [place, text] : places) {
    // The firm's message reached the place: the rows below would otherwise hold vacuously.
    EXPECT_NE(text.find(forms.front().label), std::string::npos) << place << " never got the firm's text:\n" << text;
    for (const auto& f : forms) {
      for (const auto& piece : f.pieces) {
        const size_t clear = text.find(piece);
        EXPECT_EQ(clear, std::string::npos)
            << place << " · " << f.name << ": \"" << piece << "\" in clear: " << excerpt(text, clear, 40, 120);
      }
      // Between this form's label and the next one a marker stands; whether the field's name
      // before it stays, and how a JSON text escapes it, is not this test's business.
      const std::string& next = &f == &forms.back() ? END : (&f + 1)->label;
      for (size_t i = text.find(f.label); i != std::string::npos; i = text.find(f.label, i + 1)) {
        const size_t end = std::min(text.find(next, i), text.find('\n', i));
        const size_t marker = text.find(f.marker, i);
        EXPECT_LT(marker, end) << place << " · " << f.name << ": no marker where it stood: " << excerpt(text, i, 0, 80);
      }
    }
  }
}

// A failure the investor is told of on the desktop is cut to its first 120 characters; a
// secret the firm's text repeats across that point shows no piece of itself, whatever form
// it was echoed in and however much of it falls before the cut.
TEST_P(FirmEchoTest, ANoticeCutShortShowsNoPieceOfASecretThatSpansTheCut) {
  const Firm& firm = GetParam();
  Rig rig(firm, testing::PLAIN_STRENGTH);
  rig.rebalance();
  struct Cut {
    SecretForm form;
    size_t before;  // characters of the firm's text before the secret
  };
  std::vector<Cut> cuts;
  for (const auto& f : SECRET_FORMS) cuts.push_back({f, 110});
  cuts.push_back({SECRET_FORMS.front(), 104});
  cuts.push_back({SECRET_FORMS.front(), 114});

  for (const auto& [form, before] : cuts) {
    const std::string spelled = form.spell(APP_SECRET);
    SCOPED_TRACE(std::string(form.name) + ", from character " + std::to_string(before));
    std::string lead;
    for (size_t i = 0; i < before; ++i) lead += "가";
    rig.server->clear_standing();
    firm.refuse_balance(*rig.server, lead + spelled + " 끝");
    const size_t told = rig.notices().size();
    // The investor's own request runs on a worker; its failure is what the notice tells.
    ASSERT_EQ(rig.engine().request(RebalanceReason::Manual), "now");
    ASSERT_TRUE(rig.engine().wait_stopped(testing::HANG_SECONDS));
    const auto notices = rig.notices();
    ASSERT_EQ(notices.size(), told + 1);
    const std::string shown = notices.back().body;
    EXPECT_EQ(notices.back().title, "PAVO · 확인이 필요합니다");
    EXPECT_TRUE(shown.starts_with(lead)) << shown;
    // Six characters are already more of a secret than a notice may give away.
    std::string piece;
    for (size_t i = 0; i + 6 <= spelled.size() && piece.empty(); ++i)
      if (shown.find(spelled.substr(i, 6)) != std::string::npos) piece = spelled.substr(i, 6);
    EXPECT_EQ(piece, "") << "the notice ends: " << excerpt(shown, shown.size(), 40, 40);
  }
}

INSTANTIATE_TEST_SUITE_P(Firms, FirmEchoTest, ::testing::Values(kis(), kiwoom()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pavo
