// Halts: new orders stop when the firm's replies cannot be trusted, until they read cleanly.
#include "common/investor_refusal.h"
#include "common/log.h"
#include "common/version.h"
#include "engine/engine.h"

namespace pavo {

// The record and the entry that reports it are one change: a kill between them would leave a
// halt whose first notice is never written, or an entry for a halt that was never set. The
// record outranks its entry: when pavo.db cannot take the change, the record is still saved.
void Engine::write_halt(const Json& after, const std::string& kind, const std::string& title, const std::string& body,
                        const std::string& level, const std::vector<FileChange>& more) {
  std::vector<FileChange> parts = more;
  parts.insert(parts.begin(), FileChange{&state_, after});
  const auto write_parts = [&] {
    for (const auto& p : parts) p.file->commit_keys(p.after);
  };
  try {
    apply_change(parts, kind, title, body, level);
  } catch (const StoreError& e) {
    log::error(std::string("기록 실패 ") + e.what());
    write_parts();
  } catch (const InvestorRefusal& e) {
    // An earlier change still stands half written: the halt does not wait for it.
    log::error(std::string("기록 실패 ") + e.what());
    write_parts();
  }
  invalidate();
  changed();
}

std::string Engine::halt_text() const {
  if (!damage_text_.empty()) return damage_text_;
  return journal_halt();
}

void Engine::note_broker_error(const std::string& text) {
  change_state(state_, [&](State& s) { s.broker_error = text; });
}

void Engine::schema_halt(const BrokerError& e) {
  const DateTime now = clock_();
  const bool first = !value_of<&State::schema>(state_);
  const HaltRecord record{e.what(), now.iso(), VERSION, now.date(), std::nullopt, std::nullopt};
  log::error(std::string("증권사 응답 형식 오류 — 새 주문 멈춤: ") + e.what());
  if (first) {
    write_halt(members_json<&State::schema, &State::broker_error>(record, e.what()), "error",
               "새 주문을 멈췄습니다 — " + SCHEMA_MSG, std::string("보유 종목은 그대로 둡니다. ") + e.what(), "error");
    notify("PAVO · 새 주문을 멈췄습니다", SCHEMA_MSG + " 보유 종목은 그대로 둡니다.");
  } else {
    write_halt(members_json<&State::schema, &State::broker_error>(record, e.what()), "", "", "", "");
  }
}

void Engine::exec_halt(const BrokerError& e) {
  if (e.is(BrokerErrorKind::Schema)) {
    schema_halt(e);
    return;
  }
  unsure_halt(e, Json::object());
}

void Engine::unsure_halt(const BrokerError& e, Json also, const std::vector<FileChange>& more) {
  const DateTime now = clock_();
  const Date today = now.date();
  const HaltRecord record{
      e.what(), now.iso(), VERSION, today, std::string(code_text(BrokerErrorKind::Unsure)), cal_.next_open(today)};
  also.update(members_json<&State::schema, &State::broker_error>(record, e.what()));
  log::error(std::string("주문 결과 확인 실패 — 새 주문 멈춤: ") + e.what());
  write_halt(also, "error", "새 주문을 멈췄습니다 — 주문 결과를 확인하지 못했습니다", UNSURE_BODY + " " + e.what(),
             "error", more);
  notify("PAVO · 새 주문을 멈췄습니다", UNSURE_MSG);
}

bool Engine::schema_recheck(std::optional<Date> today_opt) {
  const Date today = today_opt ? *today_opt : clock_().date();
  const std::optional<HaltRecord> rec = value_of<&State::schema>(state_);
  if (!rec) return true;
  // A halt without a day (an unreadable reply) is read again whenever asked.
  if (rec->until && today < *rec->until) return false;
  auto b = broker();
  if (!b) return false;
  try {
    b->positions();
    b->cash();
    b->account_summary();
  } catch (const BrokerError& e) {
    change_state(state_, [&](State& s) {
      if (!s.schema) return;
      s.schema->checked = today;
      s.schema->version = VERSION;
      if (e.is(BrokerErrorKind::Schema)) s.schema->msg = e.what();
    });
    state_.save();
    return false;
  }
  const bool unsure = rec->kind == code_text(BrokerErrorKind::Unsure);
  write_halt(members_json<&State::schema, &State::broker_error>(std::nullopt, ""), "setting",
             unsure ? "잔고를 다시 읽고 운용을 이어갑니다" : "증권사 응답이 정상으로 돌아와 다시 운용합니다", "",
             "info");
  return true;
}

}  // namespace pavo
