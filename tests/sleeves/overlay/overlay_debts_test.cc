// The overlay's debts to its books: an order whose fill is not booked (its reply lost, or its
// booking or row refused by a full disk). Every pass settles it first, whatever else the pass
// does (after the day's window, in a close-out of a venue that owns nothing); the investor is
// told why in Korean while the disk refuses it; and the accounts do not change under it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "common/atomic_file.h"
#include "common/investor_refusal.h"
#include "sleeves/overlay/overlay_sleeve.h"
#include "store/store.h"
#include "tests/support/overlay_rig.h"

namespace pavo {
namespace {

using Want = overlay::Overlay::Want;

const Date TODAY(2025, 3, 5);
const std::string K200 = "A05503";
const std::string DOM_ORDER = "/uapi/domestic-futureoption/v1/trading/order";
DateTime at(const char* hm) { return DateTime::parse_iso(std::string("2025-03-05T") + hm); }

struct Owing : testing::OverlayRig {
  Owing() {
    setup();
    stock_futures(TODAY);
  }
  void tick(const DateTime& n) { ovl->tick(n, n.date(), e->cal().is_open(n.date()), true); }
  // A synchronisation buying 2 K200 at n; a failure of the files ends it, as it would its caller.
  void buy_two(const DateTime& n) {
    try {
      ovl->sync("dom", Want{{K200, 2}}, n);
    } catch (const std::system_error&) {
    } catch (const StoreError&) {
    }
  }
  int64_t own() { return stored()["own"]["dom"].value(K200, int64_t{0}); }
  std::string last_error() { return stored()["last_error"].get<std::string>(); }
  std::optional<std::string> entry(const std::string& title) {
    for (const auto& a : e->store().activity(200, "overlay"))
      if (a.title == title) return a.body;
    return std::nullopt;
  }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Makes overlay.json (file) or pavo.db refuse every write from the order's wait on, until ended.
struct Refusal {
  Refusal(Owing& r, bool file) {
    r.on_sleep = [this](double) { refusing = true; };
    set_file_write_fault([this, file](const std::filesystem::path& p) {
      return file && refusing && p.filename() == "overlay.json" ? ENOSPC : 0;
    });
    Store::set_write_fault([this, file] {
      if (!file && refusing) throw StoreError("database or disk is full", SQLITE_FULL);
    });
  }
  ~Refusal() {
    set_file_write_fault(nullptr);
    Store::set_write_fault(nullptr);
  }
  bool refusing = false;
};

// A purchase of 2 contracts from nothing whose fill is not booked, then the strength is lowered:
// the close-out must book that purchase and sell it, however little own says.
TEST(OverlayDebtsTest, TheCloseOutBooksAnUnbookedPurchaseOfAVenueThatOwnsNothing) {
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "its booking refused" : "its reply lost");
    Owing r;
    {
      std::optional<Refusal> disk;
      if (refused)
        disk.emplace(r, true);
      else
        r.firm.lose_next_reply(DOM_ORDER);
      r.buy_two(at("10:00:00"));
      r.on_sleep = nullptr;
    }
    ASSERT_EQ(r.firm.position("dom", K200), 2);
    ASSERT_EQ(r.own(), 0);
    ASSERT_EQ(r.open_runs().size(), 1u);
    r.ovl->close_all();
    for (int s = 600; s <= 660; s += 20) r.tick(at("10:00:00").plus_seconds(s));
    EXPECT_EQ(r.firm.position("dom", K200), 0) << "the purchase was left in the account";
    EXPECT_EQ(r.own(), 0);
    EXPECT_TRUE(r.open_runs().empty());
    EXPECT_FALSE(r.ovl->enabled());
    EXPECT_EQ(r.firm.futures_orders().size(), 2u);
    EXPECT_EQ(r.rows().size(), 2u);
  }
}

// The booking (overlay.json) or the row (pavo.db) of a purchase made at 15:05 is refused. The
// passes after the day's window settle it all the same: while the disk refuses, they say why in
// Korean where the other file takes it and order nothing; once it takes them, the purchase is
// booked once, with its row.
TEST(OverlayDebtsTest, ARefusedBookingOrRowIsTriedAtEveryPassAndToldInKorean) {
  for (const bool file : {true, false}) {
    SCOPED_TRACE(file ? "overlay.json" : "pavo.db");
    Owing r;
    {
      Refusal disk(r, file);
      r.buy_two(at("15:05:00"));
      r.on_sleep = nullptr;
      r.tick(at("15:30:00"));
      EXPECT_EQ(r.firm.futures_orders().size(), 1u);
      EXPECT_EQ(r.open_runs().size(), 1u);
      const std::string told = file ? r.entry("선물 주문 체결을 저장하지 못했습니다").value_or("") : r.last_error();
      EXPECT_TRUE(contains(told, "공격형 선물 주문 체결을 overlay.json이나 pavo.db에 저장하지 못해")) << told;
      EXPECT_TRUE(contains(told, "이 계좌에는 새로 주문하지 않습니다")) << told;
      EXPECT_TRUE(
          contains(told, file ? "디스크 공간이 부족합니다" : "디스크 공간이 부족해 pavo.db에 기록하지 못했습니다"))
          << told;
    }
    r.tick(at("15:30:20"));
    EXPECT_EQ(r.firm.futures_orders().size(), 1u);
    EXPECT_EQ(r.own(), 2);
    ASSERT_EQ(r.rows().size(), 1u);
    EXPECT_EQ(r.rows()[0].filled, 2);
    EXPECT_TRUE(r.open_runs().empty());
    EXPECT_TRUE(r.last_error().empty());
  }
}

// A run of the CME venue with a member of a kind the overlay never journals: the engine halts
// naming the run and the member, and the domestic venue still trades, unless the run's venue
// cannot be read (it may be the domestic venue's).
TEST(OverlayDebtsTest, ADamagedMemberOfARunHoldsBackItsVenueAlone) {
  struct Case {
    const char* key;
    Json bad;
    bool venue_read;
  };
  const Case cases[] = {
      {"venue", 5, false},   {"code", Json::array(), true},        {"marked", "yes", true},
      {"before", "0", true}, {"own_before", Json::object(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.bad.dump());
    Owing r;
    const std::string spx = r.ovl->contract_code("spx", TODAY).code;
    Json ctx{{"venue", "ovs"},     {"code", spx},      {"side", "buy"},
             {"qty", 1},           {"before", 0},      {"own_before", 0},
             {"day", TODAY.iso()}, {"price", 5800.25}, {"at", "2025-03-05T09:59:00"},
             {"marked", true}};
    ctx[c.key] = c.bad;
    Store& st = r.e->store();
    st.open_run("runO", {}, ctx, "overlay", "overlay");
    st.add_run_step("runO", spx, spx, Side::Buy, 1, 5800.25);
    r.e->tick();
    EXPECT_TRUE(contains(r.e->journal_halt(), std::string("runO 'runs.context.") + c.key + "'")) << r.e->journal_halt();
    const size_t placed = r.firm.futures_orders().size();
    r.buy_two(at("10:00:00"));
    EXPECT_EQ(r.own(), c.venue_read ? 2 : 0);
    EXPECT_EQ(r.firm.futures_orders().size(), placed + (c.venue_read ? 1u : 0u));
    for (const auto& a : st.activity(200))
      EXPECT_FALSE(contains(a.body, "json.exception")) << a.title << ": " << a.body;
    EXPECT_FALSE(contains(r.last_error(), "json.exception"));
    ASSERT_EQ(r.open_runs().size(), 1u);
    EXPECT_EQ(r.open_runs()[0].run_id, "runO");
  }
}

// An order whose outcome is unbooked is settled against the account it went to: a set-up with
// other accounts is refused meanwhile, and nothing is written.
TEST(OverlayDebtsTest, TheAccountsStayWhileAnOrdersOutcomeIsUnbooked) {
  Owing r;
  r.firm.lose_next_reply(DOM_ORDER);
  r.buy_two(at("10:00:00"));
  ASSERT_EQ(r.own(), 0);
  ASSERT_EQ(r.open_runs().size(), 1u);
  const Json vault = r.vault();
  const Json before = r.stored();
  try {
    r.ovl->setup(4, "1111-2222-03", 50'000'000, "87654321-08", 30'000);
    ADD_FAILURE() << "accepted other accounts";
  } catch (const InvestorRefusal& e) {
    EXPECT_TRUE(
        contains(e.what(), "공격형 선물 주문의 결과를 아직 장부에 반영하지 못해 다른 선물 계좌로 바꿀 수 없습니다"))
        << e.what();
  }
  EXPECT_EQ(r.vault(), vault);
  EXPECT_EQ(r.stored(), before);
  r.tick(at("15:20:00"));  // after the day's check: the pass only settles
  EXPECT_EQ(r.own(), 2);
  EXPECT_TRUE(r.open_runs().empty());
}

}  // namespace
}  // namespace pavo
