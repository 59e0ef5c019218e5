#include "tools/crash_drill/decision_judge.h"

#include <algorithm>
#include <cstdint>

#include "store/sqlite_db.h"
#include "store/store.h"

namespace pavo::testing {
namespace {

// "2025-03-04T09:00:03" -> "20250304", as the account stamps its orders.
std::string ymd_of(const std::string& ts) {
  std::string d = ts.substr(0, std::min<size_t>(ts.size(), 10));
  std::erase(d, '-');
  return d;
}

struct Order {
  int64_t seq = 0;
  std::string odno;
  std::string code;
  std::string side;
  std::string day;
  int64_t qty = 0;
  int64_t filled = 0;
};

// The account's orders after `after`, oldest first.
std::vector<Order> orders_after(const Json& account, int64_t after) {
  std::vector<Order> out;
  const Json orders = account.value("orders", Json::object());
  for (const auto& [odno, o] : orders.items()) {
    if (odno.size() < 2 || !o.is_object()) continue;
    Order x{std::stoll(odno.substr(1)),   odno,
            o.value("code", ""),          o.value("side", ""),
            o.value("day", ""),           o.value("qty", int64_t{0}),
            o.value("filled", int64_t{0})};
    if (x.seq > after) out.push_back(std::move(x));
  }
  std::sort(out.begin(), out.end(), [](const Order& a, const Order& b) { return a.seq < b.seq; });
  return out;
}

struct Run {
  std::string id;
  std::string owner;
  std::string reason;
  std::string ts;
  Json own;            // the ledger's shares it started from
  std::string closed;  // how and when it was closed, "open" while it is
};

// A ledger's shares by code, without codes at 0.
std::map<std::string, int64_t> shares(const Json& own) {
  std::map<std::string, int64_t> out;
  for (const auto& [code, q] : own.items())
    if (q.is_number() && q.get<double>() != 0) out[code] = int64_t(q.get<double>());
  return out;
}

}  // namespace

DecisionJudge::Findings DecisionJudge::judge(const std::filesystem::path& db_file, const Json& account) {
  Findings out;
  sqlite::Connection db(db_file, false, Store::BUSY_TIMEOUT_MS);
  std::vector<Step> steps;
  std::map<std::string, int64_t> by_handle;  // odno -> step id
  {
    sqlite::Statement st = db.prepare("SELECT id, run_id, ts, code, side, qty, handle FROM run_steps ORDER BY id");
    while (st.step()) {
      Step s{st.col_int(0), st.col_text(1), ymd_of(st.col_text(2)), st.col_text(3), st.col_text(4), st.col_int(5), ""};
      if (const auto h = st.col_opt_text(6)) {
        try {
          const Json j = parse_json(*h);
          if (j.is_object()) s.odno = j.value("odno", "");
        } catch (const std::exception&) {
        }
      }
      if (!s.odno.empty()) by_handle[s.odno] = s.id;
      steps.push_back(std::move(s));
    }
  }
  std::map<int64_t, const Step*> step_of;
  for (const Step& s : steps) step_of[s.id] = &s;
  // run id -> "code side" -> the most any of its steps asked for
  std::map<std::string, std::map<std::string, int64_t>> asked;
  for (const Step& s : steps) {
    int64_t& q = asked[s.run_id][s.code + " " + s.side];
    q = std::max(q, s.qty);
  }

  // Each order went out right after its step was written, so orders and steps come in the same
  // order: an order without a kept handle is the next step of its code, side, size and day.
  const std::vector<Order> fresh = orders_after(account, last_seq_);
  // The account keeps only its newest orders: some placed since the last look may be gone, and
  // with them what the runs of their steps filled.
  const bool gap = !fresh.empty() && fresh.front().seq > last_seq_ + 1;
  const int64_t step_before = last_step_;
  int64_t first_step = INT64_MAX;
  for (const Order& o : fresh) {
    const Step* found = nullptr;
    if (auto it = by_handle.find(o.odno); it != by_handle.end()) {
      found = step_of[it->second];
    } else {
      for (const Step& s : steps)
        if (s.id > last_step_ && s.odno.empty() && !matched_steps_.contains(s.id) && s.code == o.code &&
            s.side == o.side && s.qty == o.qty && s.day == o.day) {
          found = &s;
          break;
        }
    }
    last_seq_ = o.seq;
    if (!found) {
      ++out.unstepped;
      out.notes.push_back("order " + o.odno + " " + o.code + " " + o.side + " " + std::to_string(o.qty) +
                          " without a journal step");
      continue;
    }
    matched_steps_.insert(found->id);
    first_step = std::min(first_step, found->id);
    last_step_ = std::max(last_step_, found->id);
    run_fills_[found->run_id][o.code + " " + o.side] += o.filled;
  }
  if (gap)
    for (const Step& s : steps)
      if (s.id > step_before && s.id < first_step) unknown_runs_.insert(s.run_id);

  for (const auto& [run, fills] : run_fills_)
    for (const auto& [what, filled] : fills) {
      const int64_t limit = asked[run][what];
      if (filled <= limit || !told_.insert(run + " " + what).second) continue;
      ++out.traded_twice;
      out.notes.push_back("run " + run + " filled " + std::to_string(filled) + " of " + what + ", asked " +
                          std::to_string(limit));
    }

  // Each run starts from its owner's ledger as the previous run of that owner left it: a run
  // that starts from a ledger without the previous run's fills trades that run's decision again.
  std::map<std::string, const Run*> previous;  // owner -> its latest run so far
  std::vector<Run> runs;
  {
    sqlite::Statement st = db.prepare(
        "SELECT runs.run_id, COALESCE(run_owners.owner, ''), runs.context, runs.ts, runs.closed, runs.closed_ts "
        "FROM runs LEFT JOIN run_owners ON run_owners.run_id = runs.run_id ORDER BY runs.rowid");
    while (st.step()) {
      Run r{st.col_text(0), st.col_text(1), "",
            st.col_text(3), Json(),         st.is_null(4) ? "open" : st.col_text(4) + " " + st.col_text(5)};
      try {
        const Json ctx = parse_json(st.col_text(2));
        if (ctx.is_object()) {
          // A futures run's context has no reason: nothing may be looked up that is not there.
          if (const auto it = ctx.find("reason"); it != ctx.end() && it->is_string()) r.reason = it->get<std::string>();
          r.own = ctx.value("own", Json());
        }
      } catch (const std::exception&) {
      }
      runs.push_back(std::move(r));
    }
  }
  for (const Run& r : runs) {
    const Run* before = previous[r.owner];
    previous[r.owner] = &r;
    if (!before || !run_fills_.contains(r.id) || !r.own.is_object() || !before->own.is_object() ||
        unknown_runs_.contains(r.id) || unknown_runs_.contains(before->id))
      continue;
    std::map<std::string, int64_t> expected = shares(before->own);
    for (const auto& [what, filled] : run_fills_[before->id]) {
      const size_t space = what.find(' ');
      expected[what.substr(0, space)] += what.substr(space + 1) == "buy" ? filled : -filled;
    }
    std::erase_if(expected, [](const auto& kv) { return kv.second == 0; });
    if (shares(r.own) == expected || !told_.insert(before->id + " " + r.id).second) continue;
    ++out.traded_twice;
    out.notes.push_back("run " + r.id + " (" + r.owner + " " + r.reason + ", " + r.ts +
                        ") ordered from a ledger without the fills of run " + before->id + " (" + before->reason +
                        ", " + before->ts + ", closed " + before->closed + ")");
  }
  return out;
}

}  // namespace pavo::testing
