// JSON as the program reads it: files and replies through parse_json, the two writers,
// the reply reader with its bare-key repair, the contract's field readers and the engine's
// small readers, all on whatever the input parses to.
//
// Promises checked: parse_json raises nothing but nlohmann::json::exception; both writers
// take anything parsed and their text reads back equal; read_json raises nothing but the
// "schema" BrokerError (a body nested too deep); need,
// need_code and need_rows raise nothing but BrokerError, always the "schema" one; the
// lenient readers raise nothing.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "broker/broker.h"
#include "broker/reply.h"
#include "engine/json_read.h"
#include "fuzz/fuzz_check.h"

namespace pavo::fuzz {
namespace {

constexpr const char* FIRM = "한국투자증권";

void expect_schema(const BrokerError& e) {
  expect(e.is(BrokerErrorKind::Schema), "a field reader raised a BrokerError that is not \"schema\"");
}

// Every field reader on one member of an object, under its own key.
void read_member(const Json& obj, const std::string& key) {
  try {
    const double v = need(obj, key, FIRM);
    expect(std::isfinite(v), "need gave a value that is not finite");
  } catch (const BrokerError& e) {
    expect_schema(e);
  }
  try {
    expect(!need_code(obj, key, FIRM).empty(), "need_code gave an empty code");
  } catch (const BrokerError& e) {
    expect_schema(e);
  }
  for (bool empty_ok : {false, true}) {
    try {
      expect(need_rows(obj, key, FIRM, empty_ok).is_array(), "need_rows gave something other than a list");
    } catch (const BrokerError& e) {
      expect_schema(e);
    }
  }
  const Json& v = obj.at(key);
  if (auto n = num(v)) expect(std::isfinite(*n), "num gave a value that is not finite");
  (void)lenient_int(v, -1);
  expect(!std::isnan(lenient_float(v, 0.5)), "_float gave NaN");
  (void)engine_detail::number_of(v, 0.0);
  (void)engine_detail::is_text(v, "Y");
}

// The readers on every member of the top object and of the objects one level below it;
// on a missing key and on a value that is no object as well.
void read_fields(const Json& j) {
  read_member(Json{{"x", j}}, "x");
  try {
    (void)need(j, "rt_cd", FIRM);
  } catch (const BrokerError& e) {
    expect_schema(e);
  }
  if (!j.is_object()) return;
  for (const auto& [key, value] : j.items()) {
    read_member(j, key);
    if (!value.is_object()) continue;
    for (const auto& [inner, ignored] : value.items()) read_member(value, inner);
  }
}

void round_trip(const Json& j) {
  const std::string pretty = dump_pretty(j);
  expect(parse_json(pretty) == j, "dump_pretty does not read back equal");
  for (bool ascii : {true, false}) {
    const std::string compact = dump_compact(j, ascii);
    expect(parse_json(compact) == j, "dump_compact does not read back equal");
  }
}

}  // namespace

void test_one(std::string_view input) {
  try {
    read_fields(read_json(input));
  } catch (const BrokerError& e) {
    expect_schema(e);
    return;  // nested too deep: parse_json refuses it as well
  }

  Json parsed;
  try {
    parsed = parse_json(input);
  } catch (const nlohmann::json::exception&) {
    return;  // malformed text: the documented refusal
  }
  round_trip(parsed);
  read_fields(parsed);
}

}  // namespace pavo::fuzz
