#include "broker/broker.h"
#include "broker/reply.h"

#include <gtest/gtest.h>

namespace pavo {
namespace {

TEST(ReplyHelpersTest, NumReadsFirmTextLeniently) {
  struct Case { Json x; std::optional<double> v; };
  const Case cases[] = {
      {"+74100", 74100}, {"-000196888", -196888}, {"1,000", 1000}, {12, 12}, {" 3.5 ", 3.5},
      {"", {}},          {"abc", {}},             {nullptr, {}},   {true, {}}, {"-", {}},
      {"0x1A", {}},      {"nan", {}},             {"inf", {}},     {Json::array(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(num(c.x), c.v) << c.x.dump();
}

TEST(ReplyHelpersTest, NeedRaisesSchemaNamingFirmAndField) {
  const Json d = {{"qty", "1,234"}, {"bad", "N/A"}};
  EXPECT_EQ(need(d, "qty", "한국투자증권"), 1234);
  for (const char* key : {"bad", "missing"}) {
    try {
      need(d, key, "한국투자증권");
      FAIL() << key;
    } catch (const BrokerError& e) {
      EXPECT_EQ(e.code(), "schema");
      EXPECT_EQ(std::string(e.what()),
                SCHEMA_MSG + " (한국투자증권 응답에 '" + key + "' 항목이 없거나 숫자가 아닙니다)");
    }
  }
  EXPECT_THROW(need(Json::array(), "qty", "x"), BrokerError);
}

TEST(ReplyHelpersTest, NeedCodeAndNeedRows) {
  const Json d = {{"code", "  069500 "}, {"empty", ""}, {"rows", Json::array()}, {"obj", Json::object()}};
  EXPECT_EQ(need_code(d, "code", "x"), "069500");
  EXPECT_THROW(need_code(d, "empty", "x"), BrokerError);
  EXPECT_THROW(need_code(d, "missing", "x"), BrokerError);
  EXPECT_EQ(need_rows(d, "rows", "x"), Json::array());
  EXPECT_EQ(need_rows(d, "missing", "x", true), Json::array());
  EXPECT_THROW(need_rows(d, "missing", "x"), BrokerError);
  EXPECT_THROW(need_rows(d, "obj", "x", true), BrokerError);
}

TEST(ReplyHelpersTest, LenientIntAndFloat) {
  EXPECT_EQ(lenient_int("12.9"), 12);
  EXPECT_EQ(lenient_int("-12.9"), -12);
  EXPECT_EQ(lenient_int("1,000"), 0);
  EXPECT_EQ(lenient_int(nullptr, 7), 7);
  EXPECT_EQ(lenient_int(1e300), 0);
  EXPECT_EQ(lenient_float("3.5"), 3.5);
  EXPECT_EQ(lenient_float(nullptr, -1.0), -1.0);
  EXPECT_EQ(lenient_float("1,000", 2.0), 2.0);
}

TEST(ReplyHelpersTest, ReadJsonRepairsOrWrapsTheBody) {
  EXPECT_EQ(read_json(""), Json::object());
  EXPECT_EQ(read_json(R"({msg_cd:"EGW00201"})"), (Json{{"msg_cd", "EGW00201"}}));
  EXPECT_EQ(read_json(R"({rt_cd:"1", msg1 : "x"})"), (Json{{"rt_cd", "1"}, {"msg1", "x"}}));
  const std::string page = "  <html>" + std::string(300, 'x') + "</html>";
  const Json j = read_json(page);
  ASSERT_TRUE(j.contains("msg1"));
  EXPECT_EQ(j["msg1"].get<std::string>().size(), 120u);
  EXPECT_EQ(j["msg1"].get<std::string>().substr(0, 6), "<html>");
}

TEST(BrokerErrorTest, CodeDecidesDefiniteness) {
  BrokerError e("주문 가능 금액이 부족합니다.", codes::NO_MONEY);
  EXPECT_TRUE(e.definite());
  e.set_code("");
  EXPECT_FALSE(e.definite());
  EXPECT_EQ(std::string(e.what()), "주문 가능 금액이 부족합니다.");
}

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
      EXPECT_EQ(std::string(e.what()).rfind(SCHEMA_MSG, 0), 0u);
    }
  }
  // An ordinary reply still reads, and its rows come back whole.
  const Json j = read_json(R"({"rt_cd": "0", "output1": [{"pdno": "069500", "hldg_qty": "3"}]})");
  EXPECT_EQ(need_rows(j, "output1", "한국투자증권").size(), 1u);
}

}  // namespace
}  // namespace pavo
