// The one list of securities firms the investor can choose: the fields and guidance the
// setup screens draw, the pages the guides open, and the building of a firm's adapter.
// Data and four small functions; no state, no input or output of its own.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/adapter_deps.h"
#include "adapters/guides.h"
#include "broker/broker.h"

namespace pavo::brokers {

using pavo::Credentials;

// Builds the firm's adapter; nothing is sent to the firm.
using AdapterFactory = std::unique_ptr<Broker> (*)(Env env, const Credentials& creds, TokenStore token_store,
                                                   const AdapterDeps& deps);

struct BrokerRow {
  std::string id;    // the broker id kept in the profile's settings
  std::string name;  // the firm's display name, as its adapter's name()
  AdapterFactory make_adapter = nullptr;  // none while this version has no adapter for the firm
  bool mock = false;             // whether the firm offers a mock-trading API
  std::string key;               // label of the app-key field
  std::string secret;            // label of the app-secret field
  std::string account_ph;        // placeholder of the account-number field
  std::string account_hint;      // hint under the account-number field
  std::string note;              // a caution shown with the firm
  Guide guide;                   // how to get a real account's keys
  std::optional<Guide> guide_mock;  // how to get mock keys (kis, kiwoom, ls, db)
  std::vector<std::pair<std::string, std::string>> links;  // link key -> https address
};

// The seven rows in the order the screen offers them: kis, kiwoom, ls, db, toss, nh, meritz.
const std::vector<BrokerRow>& brokers_list();
const std::map<std::string, const BrokerRow*>& brokers_by_id();
// The futures preparation guide's pages and the leveraged-ETF pages.
const std::vector<std::pair<std::string, std::string>>& futures_links();
const std::vector<std::pair<std::string, std::string>>& lev_links();

// The display name of the row with this id; "한국투자증권" for an empty or unknown id.
std::string name(const std::string& bid);
// Link key -> address: FUTURES_LINKS, LEV_LINKS, then each row's links in row order.
Json links();
// Every row without its adapter and links, guides as step records (the screen's copy).
// (Named with a trailing underscore: "public" is a C++ keyword.)
Json public_rows();
// The adapter for the firm bid ("" means "kis") in env with the given credentials.
// Raises std::runtime_error "지원하지 않는 증권사입니다({bid})." for an unknown id and
// "{name}은 모의투자 API가 없습니다. ..." for mock at a firm without it; an uncoded
// BrokerError for a firm whose adapter this version lacks; the adapter's own
// construction errors pass through.
std::unique_ptr<Broker> create(const std::string& bid, Env env, const Credentials& creds, TokenStore token_store = {},
                               const AdapterDeps& deps = {});
// create() as the engine's registry, with the given adapter dependencies (the firms'
// published addresses and real time when empty).
BrokerRegistry engine_registry(AdapterDeps deps = {});

}  // namespace pavo::brokers
