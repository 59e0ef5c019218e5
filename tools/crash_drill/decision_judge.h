// The crash drill's count of the firm's orders per decision: every order the trial account
// filled is traced to the journal step that was written before it went out, and so to its run;
// no decision may then have been traded by two runs.
//
// A decision is what one run of an owner (the core, a sleeve) sets out to trade, and within the
// run one code and side. A later run of the same owner may trade again only from the ledger the
// earlier run left: its journal keeps the shares it started from, and they must be the earlier
// run's start with the account's fills of the earlier run on it. A run that starts from a ledger
// without them (the earlier run still unbooked) trades the earlier decision again; one that starts
// from them is a legitimate retry or the next decision. Within one run, the orders of a code and
// side may together fill no more than the run's order asked for.
//
// The account keeps only its newest orders, so the judge is fed after every round and remembers
// which orders and steps it has matched, and which findings it has told.
//
// Thread safety: none; the drill's one thread uses it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"

namespace pavo::testing {

class DecisionJudge {
 public:
  struct Findings {
    int traded_twice = 0;            // decisions newly found traded by two runs, or one run's code and side overfilled
    int unstepped = 0;               // orders of the account newly found without a journal step before them
    std::vector<std::string> notes;  // one line per finding, for the drill's log
  };

  // Matches the account's orders not seen before (account: demo_account.json's content) to the
  // steps of the journal in db (pavo.db) and returns what is newly wrong. Throws StoreError
  // when the journal cannot be read.
  Findings judge(const std::filesystem::path& db, const Json& account);

 private:
  struct Step {
    int64_t id = 0;
    std::string run_id;
    std::string day;  // YYYYMMDD of its stamp
    std::string code;
    std::string side;
    int64_t qty = 0;
    std::string odno;  // from its handle; empty when none was kept
  };

  int64_t last_seq_ = 0;   // the newest order of the account matched so far
  int64_t last_step_ = 0;  // the step of that order
  std::set<int64_t> matched_steps_;
  // run id -> "code side" -> shares the account filled for its orders
  std::map<std::string, std::map<std::string, int64_t>> run_fills_;
  // Runs some of whose orders the account dropped before the judge saw them: their fills are
  // not known, and no run is judged against them.
  std::set<std::string> unknown_runs_;
  std::set<std::string> told_;
};

}  // namespace pavo::testing
