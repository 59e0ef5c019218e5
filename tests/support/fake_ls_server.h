// A stand-in for LS Securities' OPEN API on 127.0.0.1 (random port), its replies shaped as
// the firm's published API pages show them: the token service (form body), the TRs the
// adapter uses under their paths with tr_cd naming the TR, figures as JSON numbers, paging
// by the tr_cont/tr_cont_key headers plus the continuation field of each TR's blocks, an
// order refused on HTTP 200 with the firm's code beside a zero-filled order block, and a
// small simulated account in which marketable orders fill.
//
// Thread-safe: the server answers on its own threads while the test configures it.
#pragma once

#include "tests/support/fake_account_server.h"

namespace pavo::testing {

class FakeLsServer : public FakeAccountServer {
 public:
  // Scripted replies (script()) are keyed by path and the tr_cd as received ("" for the
  // token service).
  FakeLsServer();
  ~FakeLsServer() override;

  // Servers not updated since 2026-04-11 leave RcvblUablOrdAbleAmt out of CSPAQ22200.
  void set_receivable_free_field(bool present);

 private:
  FakeReply answer(const ReceivedRequest& r) override;
  FakeReply token(const ReceivedRequest& r);
  FakeReply quote(const Json& in);
  FakeReply prices(const Json& in);
  FakeReply chart(const Json& in);
  FakeReply balance(const Json& in);
  FakeReply order_list(const Json& in);
  FakeReply orderable();
  FakeReply order(const Json& in);
  FakeReply cancel(const Json& in);

  // Guarded by the server's lock.
  bool receivable_free_ = true;
  int64_t next_ordno_ = 30001;
};

}  // namespace pavo::testing
