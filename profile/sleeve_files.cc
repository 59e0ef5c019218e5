/*
 * Builds the field tables that check and read the four sleeve files, and the per-file bundle of
 * name, defaults and rules. Ledger keys shared by several sleeves are defined once in
 * SleeveLedger's table and borrowed row by row through ledger_row, so a rule for enabled, cash or
 * last_error is the same in every file that has it. Nested records (queued and held stocks, owned
 * counts, booked run ids) are checked through inner rules keyed by paths such as "*.code". Every
 * table and default set is a function-local static, built on first call and shared afterwards.
 */
#include "profile/sleeve_files.h"

#include "profile/settings.h"

namespace pavo {
namespace {

using R = FieldRule;

// Most contracts or shares a sleeve's ledger may hold of one code.
constexpr double MAX_COUNT = 1e12;

// SleeveLedger's row of member m as a row of the file struct S that holds the ledger, so that
// the common keys are spelt and checked once.
template <class S, class T>
Field<S> ledger_row(T SleeveLedger::*m) {
  // The borrowed row is SleeveLedger's own, so its rule, inner rules and member pointer carry over
  // unchanged and only the struct type of the accessors is adapted.
  const Field<SleeveLedger>& b = field_of(m);
  // Each adapter passes S& or const S& to the SleeveLedger accessor, which works because every
  // file struct given to ledger_row (harvest, surprise, futures, overlay) derives from
  // SleeveLedger.
  return Field<S>{
      b.rule,
      [read = b.read](S& s, const Json& j) { read(s, j); },
      [write = b.write](const S& s, Json& slot) { write(s, slot); },
      nullptr,
      [same = b.same](const S& x, const S& y) { return same(x, y); },
      b.inner,
      b.member,
  };
}

std::vector<FieldRule> counts() { return {check_inner("*", R::Whole, false, -MAX_COUNT, MAX_COUNT)}; }

// An inner key every record must hold.
FieldRule needed(FieldRule r) {
  // Takes the rule by value and returns the copy with required raised, so it can wrap any
  // check_inner result in place.
  r.required = true;
  return r;
}

// surprise.json's records: a record the sleeve cannot read in full would be traded on a guess
// or dropped from its ledger, so a missing or mistyped field damages the file.
std::vector<FieldRule> queue_records() {
  // Each element must be an object. code, name, s1, filed and entry must be present; period and
  // cap may be missing but must fit their rule when present.
  return {check_inner("*", R::Object),
          needed(check_inner("*.code", R::Text)),
          outside(needed(check_inner("*.name", R::Text))),  // as OpenDART gives it
          needed(check_inner("*.s1", R::Number, false, -1e12, 1e12)),
          needed(check_inner("*.filed", R::Day)),
          needed(check_inner("*.entry", R::Day)),
          check_inner("*.period", R::Text),
          check_inner("*.cap", R::Whole, false, 0, 1e18)};
}

// Same record shape for held positions: qty cannot be negative, cost may be negative within the
// money bound, and s1 is optional here although a queued record must carry it.
std::vector<FieldRule> position_records() {
  return {check_inner("*", R::Object),
          needed(check_inner("*.code", R::Text)),
          outside(needed(check_inner("*.name", R::Text))),  // as OpenDART gives it
          needed(check_inner("*.qty", R::Whole, false, 0, MAX_COUNT)),
          needed(check_inner("*.cost", R::Whole, false, -MAX_MONEY, MAX_MONEY)),
          needed(check_inner("*.entry", R::Day)),
          needed(check_inner("*.exit", R::Day)),
          check_inner("*.s1", R::Number, false, -1e12, 1e12)};
}

// The ids of the journal runs whose booking a futures sleeve's file holds (absent until the
// first): a booking names its run, so that settling never takes another change of the count
// for it.
template <class S>
Field<S> booked_runs(std::optional<Json> S::*m, FieldRule::Kind kind, std::vector<FieldRule> inner) {
  // Every booked_runs field is stored under the key "booked" and stays out of the file until first
  // set. kind is the outer shape (an array for a futures leg, an object for overlay), and inner
  // replaces the row's inner rules.
  Field<S> f = field_absent_until_set("booked", m, pavo::check(kind));
  f.inner = std::move(inner);
  return f;
}

}  // namespace

// The master rows that the sleeve tables borrow. principal and cash accept negative values within
// ±MAX_MONEY, since a sleeve's own cash may go below zero.
const FieldList<SleeveLedger>& SleeveLedger::fields() {
  using S = SleeveLedger;
  static const FieldList<S> t{
      field("enabled", &S::enabled, pavo::check(R::Bool)),
      field("closing", &S::closing, pavo::check(R::Bool)),
      field("principal", &S::principal, pavo::check(R::Whole, false, -MAX_MONEY, MAX_MONEY)),
      field("cash", &S::cash, pavo::check(R::Whole, false, -MAX_MONEY, MAX_MONEY)),
      field("pair", &S::pair, pavo::check(R::Bool)),
      field("need_resize", &S::need_resize, pavo::check(R::Bool)),
      field("check", &S::check, pavo::check(R::Object, true)),
      outside_text(field("last_error", &S::last_error, pavo::check(R::Text))),
  };
  return t;
}

// Rows follow harvest.json's key order, which is why borrowed ledger rows sit between the file's
// own rows, with pair after guard_state. m is held to 0.5–1.0, and retries to 0–1000.
const FieldList<HarvestFile>& HarvestFile::fields() {
  using S = HarvestFile;
  using L = SleeveLedger;
  static const FieldList<S> t{
      ledger_row<S>(&L::enabled),
      ledger_row<S>(&L::closing),
      ledger_row<S>(&L::principal),
      ledger_row<S>(&L::cash),
      field("own", &S::own, pavo::check(R::Object), counts()),
      field("mode", &S::mode, pavo::check(R::Text, false, 0, 0, {"mom", "hold"})),
      field("m", &S::m, pavo::check(R::Number, false, 0.5, 1.0)),
      field("guard", &S::guard, pavo::check(R::Bool)),
      field("guard_state", &S::guard_state, pavo::check(R::Object, true)),
      ledger_row<S>(&L::pair),
      field("asset", &S::asset, pavo::check(R::Text, true, 0, 0, {"hd", "idx", "cash"})),
      field("decision", &S::decision, pavo::check(R::Object, true)),
      field("decision_key", &S::decision_key, pavo::check(R::Text, true)),
      field("rot_year", &S::rot_year, pavo::check(R::Whole, true, 1900, 9999)),
      field("rot_until", &S::rot_until, pavo::check(R::Day, true)),
      field("pending", &S::pending,
            pavo::check(R::Text, true, 0, 0, {"start", "strategy", "amount", "close", "pair", "retry"})),
      field("retries", &S::retries, pavo::check(R::Whole, false, 0, 1000)),
      field("last_run", &S::last_run, pavo::check(R::Day, true)),
      ledger_row<S>(&L::last_error),
      field_absent_until_set("booked_run", &S::booked_run, pavo::check(R::Text)),
  };
  return t;
}

// There is no closing row here, so reading surprise.json through SleeveLedger gives closing as
// false; winding down is recorded in params.closing instead. There are no pair or last_error rows
// either.
const FieldList<SurpriseFile>& SurpriseFile::fields() {
  using S = SurpriseFile;
  using L = SleeveLedger;
  static const FieldList<S> t{
      ledger_row<S>(&L::enabled),
      ledger_row<S>(&L::principal),
      ledger_row<S>(&L::cash),
      field("positions", &S::positions, pavo::check(R::Array), position_records()),
      field("queue", &S::queue, pavo::check(R::Array), queue_records()),
      field("hedge_qty", &S::hedge_qty, pavo::check(R::Whole, false, 0, MAX_COUNT)),
      field("last_scan", &S::last_scan, pavo::check(R::Day, true)),
      field("entered", &S::entered, pavo::check(R::Day, true)),
      field("closed", &S::closed, pavo::check(R::Day, true)),
      field("seen", &S::seen, pavo::check(R::Array)),
      field("params", &S::params, pavo::check(R::Object),
            {check_inner("closing", R::Bool, true), check_inner("k", R::Whole, true, 0, 1000),
             check_inner("hold", R::Whole, true, -1e9, 1e9), check_inner("max_lag", R::Whole, true, -1e9, 1e9)}),
      outside_text(field_absent_until_set("last_scan_error", &S::last_scan_error, pavo::check(R::Text))),
      field_absent_until_set("booked_run", &S::booked_run, pavo::check(R::Text)),
  };
  return t;
}

// The fx leg's money is its own whole-won amount, which cannot be negative; last_z, when present,
// is bounded to ±1e6, and booked is an array of run-id strings.
const FieldList<FuturesFxLeg>& FuturesFxLeg::fields() {
  using S = FuturesFxLeg;
  static const FieldList<S> t{
      field("amount", &S::amount, pavo::check(R::Whole, false, 0, MAX_MONEY)),
      field("account", &S::account, pavo::check(R::Text)),
      field("slots", &S::slots, pavo::check(R::Array)),
      field("own", &S::own, pavo::check(R::Object), counts()),
      field("last_signal", &S::last_signal, pavo::check(R::Day, true)),
      field("last_z", &S::last_z, pavo::check(R::Number, true, -1e6, 1e6)),
      field("am", &S::am, pavo::check(R::Day, true)),
      field("pm", &S::pm, pavo::check(R::Day, true)),
      field_absent_until_set("flow_try", &S::flow_try, pavo::check(R::Text)),
      booked_runs<S>(&S::booked, R::Array, {check_inner("*", R::Text)}),
  };
  return t;
}

// The bond leg keeps a contract count in qty (0 to MAX_COUNT) next to the owned counts in own.
const FieldList<FuturesBondLeg>& FuturesBondLeg::fields() {
  using S = FuturesBondLeg;
  static const FieldList<S> t{
      field("amount", &S::amount, pavo::check(R::Whole, false, 0, MAX_MONEY)),
      field("account", &S::account, pavo::check(R::Text)),
      field("own", &S::own, pavo::check(R::Object), counts()),
      field("window", &S::window, pavo::check(R::Array, true)),
      field("code", &S::code, pavo::check(R::Text, true)),
      field("qty", &S::qty, pavo::check(R::Whole, false, 0, MAX_COUNT)),
      field("ref", &S::ref, pavo::check(R::Object, true)),
      field("fail_since", &S::fail_since, pavo::check(R::Text, true)),
      field("warned", &S::warned, pavo::check(R::Text, true)),
      booked_runs<S>(&S::booked, R::Array, {check_inner("*", R::Text)}),
  };
  return t;
}

// futures.json has no principal or cash rows, so those ledger members read as 0 for this file; its
// money is the two legs' amount values.
const FieldList<FuturesFile>& FuturesFile::fields() {
  using S = FuturesFile;
  using L = SleeveLedger;
  static const FieldList<S> t{
      ledger_row<S>(&L::enabled),
      ledger_row<S>(&L::closing),
      field("fx", &S::fx, pavo::check(R::Object)),
      field("bond", &S::bond, pavo::check(R::Object)),
      ledger_row<S>(&L::last_error),
      field("fomc_warned", &S::fomc_warned, pavo::check(R::Bool)),
  };
  return t;
}

const FieldList<OverlayDomestic>& OverlayDomestic::fields() {
  using S = OverlayDomestic;
  static const FieldList<S> t{
      field("account", &S::account, pavo::check(R::Text)),
      field("amount", &S::amount, pavo::check(R::Whole, false, 0, MAX_MONEY)),
      field("base", &S::base, pavo::check(R::Whole, false, -MAX_MONEY, MAX_MONEY)),
  };
  return t;
}

// Dollar values are real numbers rather than whole ones, so cents are accepted; base may be
// negative within the money bound.
const FieldList<OverlayOverseas>& OverlayOverseas::fields() {
  using S = OverlayOverseas;
  static const FieldList<S> t{
      field("account", &S::account, pavo::check(R::Text)),
      field("amount", &S::amount, pavo::check(R::Number, false, 0, MAX_MONEY)),
      field("base", &S::base, pavo::check(R::Number, false, -MAX_MONEY, MAX_MONEY)),
  };
  return t;
}

// Both venues use counts(), so short (negative) contract counts are accepted.
const FieldList<OverlayOwn>& OverlayOwn::fields() {
  using S = OverlayOwn;
  static const FieldList<S> t{
      field("dom", &S::dom, pavo::check(R::Object), counts()),
      field("ovs", &S::ovs, pavo::check(R::Object), counts()),
  };
  return t;
}

// L accepts 0 to 5, where 0 is the untouched default. booked is an object whose dom and ovs keys,
// when present, must each be an array of run-id strings.
const FieldList<OverlayFile>& OverlayFile::fields() {
  using S = OverlayFile;
  using L = SleeveLedger;
  static const FieldList<S> t{
      ledger_row<S>(&L::enabled),
      ledger_row<S>(&L::closing),
      field("L", &S::L, pavo::check(R::Number, false, 0, 5)),
      field("dom", &S::dom, pavo::check(R::Object)),
      field("ovs", &S::ovs, pavo::check(R::Object)),
      field("own", &S::own, pavo::check(R::Object)),
      field("target", &S::target, pavo::check(R::Object)),
      ledger_row<S>(&L::need_resize),
      field("sized_at", &S::sized_at, pavo::check(R::Day, true)),
      field("plan", &S::plan, pavo::check(R::Object, true)),
      ledger_row<S>(&L::check),
      field("checked", &S::checked, pavo::check(R::Day, true)),
      field("ovs_pending", &S::ovs_pending, pavo::check(R::Bool)),
      field("ovs_try", &S::ovs_try, pavo::check(R::Text, true)),
      ledger_row<S>(&L::last_error),
      booked_runs<S>(&S::booked, R::Object,
                     {check_inner("dom", R::Array), check_inner("dom.*", R::Text), check_inner("ovs", R::Array),
                      check_inner("ovs.*", R::Text)}),
  };
  return t;
}

// SleeveFileKind holds references, so these defaults and tables are function statics that live for
// the rest of the program; C++ builds each once, on the first call, even when several threads call
// at the same time.
const std::array<SleeveFileKind, 4>& sleeve_file_kinds() {
  static const Json surprise = default_fields<SurpriseFile>();
  static const Json futures = default_fields<FuturesFile>();
  static const Json harvest = default_fields<HarvestFile>();
  // The overseas amount is a real number once set up; the untouched default is the whole 0.
  static const Json overlay = [] {
    Json d = default_fields<OverlayFile>();
    d["ovs"]["amount"] = 0;
    return d;
  }();
  // Its ledger keys are always written whole: a stored file without one lost the sleeve's money
  // or holdings, which the defaults must not stand in for.
  static const FieldTable surprise_rules = [] {
    // The required flags are matched by key text, so a key renamed in SurpriseFile's table has to
    // be renamed in this list too, or it quietly stops being required.
    FieldTable t = rules_of<SurpriseFile>();
    for (auto& r : t)
      if (r.key == "enabled" || r.key == "principal" || r.key == "cash" || r.key == "positions" || r.key == "queue" ||
          r.key == "hedge_qty")
        r.required = true;
    return t;
  }();
  static const FieldTable futures_rules = rules_of<FuturesFile>();
  static const FieldTable harvest_rules = rules_of<HarvestFile>();
  static const FieldTable overlay_rules = rules_of<OverlayFile>();
  static const std::array<SleeveFileKind, 4> kinds{{
      {"surprise.json", surprise, surprise_rules},
      {"futures.json", futures, futures_rules},
      {"harvest.json", harvest, harvest_rules},
      {"overlay.json", overlay, overlay_rules},
  }};
  return kinds;
}

// Works on any of the four files, because SleeveLedger's table covers every ledger key; a key the
// file lacks comes back as its default, so futures.json yields principal and cash of 0.
SleeveLedger ledger_of(const JsonFile& f) { return read_fields<SleeveLedger>(f.data()); }

}  // namespace pavo
