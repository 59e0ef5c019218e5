// A broker that passes every call to a real one, except where a test scripts a failure:
// each hook, when set, runs before the call and may throw.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "broker/broker.h"
#include "broker/day_orders.h"

namespace pavo::testing {

class FaultyBroker : public Broker, public DayOrders {
 public:
  explicit FaultyBroker(std::shared_ptr<Broker> inner) : inner_(std::move(inner)) {}

  // Hooks by operation name ("positions", "cash", "order", ...). A hook that throws stands in
  // for the firm's failure; one that returns lets the call through.
  void on(const std::string& op, std::function<void()> hook) {
    std::lock_guard l(mu_);
    hooks_[op] = std::move(hook);
  }
  // Runs after every order the inner broker accepted, with its side, code and quantity. A
  // hook that throws stands in for a reply lost after the order reached the firm.
  using PlacedHook = std::function<void(Side side, const std::string& code, int64_t qty)>;
  void on_placed(PlacedHook hook) {
    std::lock_guard l(mu_);
    placed_ = std::move(hook);
  }
  void clear() {
    std::lock_guard l(mu_);
    hooks_.clear();
    placed_ = nullptr;
  }
  int calls(const std::string& op) const {
    std::lock_guard l(mu_);
    auto it = counts_.find(op);
    return it == counts_.end() ? 0 : it->second;
  }

  // Counts the call, runs its hook, then passes it on.
  template <class F>
  auto call(const std::string& op, F&& f) {
    std::function<void()> hook;
    {
      std::lock_guard l(mu_);
      ++counts_[op];
      if (auto it = hooks_.find(op); it != hooks_.end()) hook = it->second;
    }
    if (hook) hook();
    return f();
  }

  std::string name() const override { return inner_->name(); }
  Env env() const override { return inner_->env(); }
  std::string account_masked() const override { return inner_->account_masked(); }
  Quote quote(const std::string& code) override { return call("quote", [&] { return inner_->quote(code); }); }
  Prices prices(const std::vector<std::string>& codes) override {
    return call("prices", [&] { return inner_->prices(codes); });
  }
  DailyCloses daily_closes(const std::string& code, Date start, Date end) override {
    return call("daily_closes", [&] { return inner_->daily_closes(code, start, end); });
  }
  std::optional<OpenDayAnswers> holidays(Date base) override {
    return call("holidays", [&] { return inner_->holidays(base); });
  }
  Positions positions() override { return call("positions", [&] { return inner_->positions(); }); }
  int64_t cash(const std::string& code) override { return call("cash", [&] { return inner_->cash(code); }); }
  AccountSummary account_summary() override {
    return call("account_summary", [&] { return inner_->account_summary(); });
  }
  OrderHandle order(Side side, const std::string& code, int64_t qty, std::optional<int64_t> price) override {
    OrderHandle h = call("order", [&] { return inner_->order(side, code, qty, price); });
    PlacedHook placed;
    {
      std::lock_guard l(mu_);
      placed = placed_;
    }
    if (placed) placed(side, code, qty);
    return h;
  }
  OrderStatus order_status(const OrderHandle& h) override {
    return call("order_status", [&] { return inner_->order_status(h); });
  }
  bool cancel(const OrderHandle& h) override { return call("cancel", [&] { return inner_->cancel(h); }); }
  // The inner broker's list where it keeps one; none where it does not.
  std::optional<std::vector<ListedOrder>> day_orders(const std::string& code, Side side, Date day) override {
    return call("day_orders", [&]() -> std::optional<std::vector<ListedOrder>> {
      auto* list = dynamic_cast<DayOrders*>(inner_.get());
      if (!list) return std::nullopt;
      return list->day_orders(code, side, day);
    });
  }

  Broker& inner() { return *inner_; }

 private:
  std::shared_ptr<Broker> inner_;
  mutable std::mutex mu_;
  std::map<std::string, std::function<void()>> hooks_;
  std::map<std::string, int> counts_;
  PlacedHook placed_;
};

}  // namespace pavo::testing
