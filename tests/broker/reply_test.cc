/*
 * Exercises the helpers that read a broker's JSON reply, and the BrokerError they raise. num,
 * lenient_int and lenient_float turn the firm's text into numbers with different tolerance. need,
 * need_code and need_rows demand a field and throw a "schema" BrokerError naming the firm and key
 * when it is absent or unusable. read_json repairs unquoted keys, turns a non-JSON page into a
 * msg1 field and refuses deep nesting. The BrokerError cases check that the kind, set directly or
 * taken from a firm code, decides the stored code and whether the refusal counts as definite.
 */
#include "broker/broker.h"
#include "broker/reply.h"

#include <gtest/gtest.h>

namespace pavo {
namespace {

// num accepts a sign, leading zeros, thousands commas, surrounding spaces and JSON numbers. It
// gives no value for empty text, a lone sign, hex, nan, inf, null, booleans and arrays.
TEST(ReplyHelpersTest, NumReadsFirmTextLeniently) {
  struct Case { Json x; std::optional<double> v; };
  const Case cases[] = {
      {"+74100", 74100}, {"-000196888", -196888}, {"1,000", 1000}, {12, 12}, {" 3.5 ", 3.5},
      {"", {}},          {"abc", {}},             {nullptr, {}},   {true, {}}, {"-", {}},
      {"0x1A", {}},      {"nan", {}},             {"inf", {}},     {Json::array(), {}},
  };
  // dump() prints the input, so a failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(num(c.x), c.v) << c.x.dump();
}

TEST(ReplyHelpersTest, NeedRaisesSchemaNamingFirmAndField) {
  const Json d = {{"qty", "1,234"}, {"bad", "N/A"}};
  // The comma is dropped, so "1,234" reads as 1234.
  EXPECT_EQ(need(d, "qty", "한국투자증권"), 1234);
  for (const char* key : {"bad", "missing"}) {
    try {
      // "bad" holds text that is not a number and "missing" is absent; both must throw with the
      // same message shape.
      need(d, key, "한국투자증권");
      FAIL() << key;
    } catch (const BrokerError& e) {
      EXPECT_EQ(e.code(), "schema");
      EXPECT_EQ(std::string(e.what()),
                SCHEMA_MSG + " (한국투자증권 응답에 '" + key + "' 항목이 없거나 숫자가 아닙니다)");
    }
  }
  // A reply that is not an object also throws instead of being indexed.
  EXPECT_THROW(need(Json::array(), "qty", "x"), BrokerError);
}

TEST(ReplyHelpersTest, NeedCodeAndNeedRows) {
  const Json d = {{"code", "  069500 "}, {"empty", ""}, {"rows", Json::array()}, {"obj", Json::object()}};
  // Surrounding spaces are trimmed, and an empty code after trimming is refused like an absent
  // one.
  EXPECT_EQ(need_code(d, "code", "x"), "069500");
  EXPECT_THROW(need_code(d, "empty", "x"), BrokerError);
  EXPECT_THROW(need_code(d, "missing", "x"), BrokerError);
  EXPECT_EQ(need_rows(d, "rows", "x"), Json::array());
  // The trailing true lets an absent key read as an empty array, but a present value that is not
  // an array still throws.
  EXPECT_EQ(need_rows(d, "missing", "x", true), Json::array());
  EXPECT_THROW(need_rows(d, "missing", "x"), BrokerError);
  EXPECT_THROW(need_rows(d, "obj", "x", true), BrokerError);
}

TEST(ReplyHelpersTest, LenientIntAndFloat) {
  EXPECT_EQ(lenient_int("12.9"), 12);
  EXPECT_EQ(lenient_int("-12.9"), -12);
  // Unlike num, lenient_int keeps the comma, so "1,000" falls back to the default 0. Fractions
  // truncate toward zero, and 1e300, outside the integer range, also falls back.
  EXPECT_EQ(lenient_int("1,000"), 0);
  EXPECT_EQ(lenient_int(nullptr, 7), 7);
  EXPECT_EQ(lenient_int(1e300), 0);
  EXPECT_EQ(lenient_float("3.5"), 3.5);
  EXPECT_EQ(lenient_float(nullptr, -1.0), -1.0);
  EXPECT_EQ(lenient_float("1,000", 2.0), 2.0);
}

TEST(ReplyHelpersTest, ReadJsonRepairsOrWrapsTheBody) {
  // An empty body yields an empty object, not an error.
  EXPECT_EQ(read_json(""), Json::object());
  // Bare keys, and on the next line a spaced colon, are repaired into ordinary JSON.
  EXPECT_EQ(read_json(R"({msg_cd:"EGW00201"})"), (Json{{"msg_cd", "EGW00201"}}));
  EXPECT_EQ(read_json(R"({rt_cd:"1", msg1 : "x"})"), (Json{{"rt_cd", "1"}, {"msg1", "x"}}));
  // A non-JSON page is wrapped: leading spaces are trimmed and msg1 keeps only its first 120
  // characters.
  const std::string page = "  <html>" + std::string(300, 'x') + "</html>";
  const Json j = read_json(page);
  ASSERT_TRUE(j.contains("msg1"));
  EXPECT_EQ(j["msg1"].get<std::string>().size(), 120u);
  EXPECT_EQ(j["msg1"].get<std::string>().substr(0, 6), "<html>");
}

// NoMoney is definite and reports its firm code. After set_kind to Uncertain the code is empty and
// not definite, while the message text is unchanged.
TEST(BrokerErrorTest, KindDecidesDefiniteness) {
  BrokerError e("주문 가능 금액이 부족합니다.", BrokerErrorKind::NoMoney);
  EXPECT_TRUE(e.definite());
  EXPECT_EQ(e.code(), "APBK0013");
  e.set_kind(BrokerErrorKind::Uncertain);
  EXPECT_FALSE(e.definite());
  EXPECT_EQ(e.code(), "");
  EXPECT_EQ(std::string(e.what()), "주문 가능 금액이 부족합니다.");
  // An error built from a message alone is not definite.
  EXPECT_FALSE(BrokerError("증권사 서버 응답 없음(timeout)").definite());
}

TEST(BrokerErrorTest, FirmCodeTakesItsKindAndStaysOnTheError) {
  struct Case {
    const char* label;
    std::string firm_code;
    BrokerErrorKind kind;
    std::string code;  // the text stored and shown
  };
  const Case cases[] = {
      {"no money", "APBK0013", BrokerErrorKind::NoMoney, "APBK0013"},
      {"no sellable", "APBK1664", BrokerErrorKind::NoSellable, "APBK1664"},
      {"market closed", "APBK0919", BrokerErrorKind::MarketClosed, "APBK0919"},
      {"another firm code", "EGW00103", BrokerErrorKind::Firm, "EGW00103"},
      {"no code is no definite refusal", "", BrokerErrorKind::Uncertain, ""},
      // Only the executor and the reply readers give these; a firm's msg_cd that happens to
      // read so is just the firm's code and never halts as if the reply were malformed.
      {"firm code reading schema", "schema", BrokerErrorKind::Firm, "schema"},
      {"firm code reading unsure", "unsure", BrokerErrorKind::Firm, "unsure"},
  };
  // refusal keeps the firm code as given. Every nonempty code is definite, even one spelled like
  // an internal code; only the empty code maps to Uncertain.
  for (const auto& c : cases) {
    const BrokerError e = BrokerError::refusal("거절 (" + c.firm_code + ")", c.firm_code);
    EXPECT_EQ(e.kind(), c.kind) << c.label;
    EXPECT_EQ(e.code(), c.code) << c.label;
    EXPECT_EQ(e.firm_code(), c.firm_code) << c.label;
    EXPECT_EQ(e.definite(), !c.firm_code.empty()) << c.label;
    EXPECT_EQ(std::string(e.what()), "거절 (" + c.firm_code + ")") << c.label;
  }
}

// The texts are what settings.json, pavo.db and the firm's token record hold: they must
// read back as the value written, and a text this version does not know is no value.
TEST(BrokerTextsTest, SideAndEnvTextsReadBackAndUnknownTextIsNone) {
  // Each value must survive text and back, and the stored spellings are exactly lowercase.
  for (const Side side : {Side::Buy, Side::Sell}) EXPECT_EQ(side_from_text(side_text(side)), side);
  EXPECT_EQ(side_text(Side::Buy), "buy");
  EXPECT_EQ(side_text(Side::Sell), "sell");
  for (const Env env : {Env::Real, Env::Mock, Env::Demo}) EXPECT_EQ(env_from_text(env_text(env)), env);
  EXPECT_EQ(env_text(Env::Real), "real");
  EXPECT_EQ(env_text(Env::Mock), "mock");
  EXPECT_EQ(env_text(Env::Demo), "demo");
  // Case, padding and unknown words give nullopt, never a default value.
  for (const char* text : {"", "Buy", "hold", " buy"}) EXPECT_EQ(side_from_text(text), std::nullopt) << text;
  for (const char* text : {"", "REAL", "paper", "demo "}) EXPECT_EQ(env_from_text(text), std::nullopt) << text;
}

// 40,000 nested objects, and even 101 levels of object and arrays, must throw a schema BrokerError
// from read_json; the test fails if parsing returns.
TEST(ReplyHelpersTest, DeeplyNestedReplyIsASchemaReplyNotACrash) {
  std::string deep;
  for (int i = 0; i < 40'000; ++i) deep += "{\"output1\":";
  deep += "[]";
  deep += std::string(40'000, '}');
  const std::string bodies[] = {
      deep,
      "{\"rt_cd\": \"0\", \"output1\": " + std::string(100, '[') + std::string(100, ']') + "}",
  };
  for (const auto& body : bodies) {
    try {
      read_json(body);
      FAIL() << body.size();
    } catch (const BrokerError& e) {
      EXPECT_EQ(e.code(), "schema");
      // rfind with position 0 returning 0 checks that the message begins with SCHEMA_MSG.
      EXPECT_EQ(std::string(e.what()).rfind(SCHEMA_MSG, 0), 0u);
    }
  }
  // An ordinary reply still reads, and its rows come back whole.
  const Json j = read_json(R"({"rt_cd": "0", "output1": [{"pdno": "069500", "hldg_qty": "3"}]})");
  EXPECT_EQ(need_rows(j, "output1", "한국투자증권").size(), 1u);
}

}  // namespace
}  // namespace pavo
