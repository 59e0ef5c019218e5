// The engine's broker registry pointed at a stand-in of the firm, on a simulated clock: the
// real registry and adapters, only the address, clocks and sleep replaced.
#pragma once

#include <memory>

#include "brokers/registry.h"
#include "engine/engine.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_kis_server.h"

namespace pavo::testing {

inline BrokerRegistry fake_firm_registry(FakeKisServer& firm, SimClock& clock) {
  return [&firm, &clock](const std::string& id, const std::string& env, const Credentials& c,
                         const TokenStore& tokens) {
    AdapterDeps deps;
    deps.base = firm.base();
    deps.ticks = [&clock] { return clock.seconds(); };
    deps.sleep = [&clock](double s) { clock.advance(s); };
    deps.local_now = [&clock] { return clock.now(); };
    return std::shared_ptr<Broker>(
        brokers::create(id, env, brokers::Credentials{c.appkey, c.appsecret, c.account}, tokens, deps));
  };
}

}  // namespace pavo::testing
