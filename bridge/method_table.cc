#include "bridge/method_table.h"

#include <stdexcept>

#include "common/log.h"
#include "common/masking.h"
#include "common/numeric.h"
#include "common/text.h"

namespace pavo::bridge {

bool blocked_name(const std::string& name) {
  return name.empty() || name.find('.') != std::string::npos || name.front() == '_';
}

Json wrap_result(Json result) {
  if (result.is_object() && result.contains("ok")) return result;
  if (!result.is_null() && !result.is_object()) throw std::logic_error("a bridge method must answer an object");
  Json out = Json::object();
  out["ok"] = true;
  if (result.is_object()) {
    for (auto& [k, v] : result.items()) out[k] = v;
  }
  return out;
}

void MethodTable::add(const std::string& name, ProfileEffect effect, Handler handler) {
  if (blocked_name(name)) throw std::logic_error("bridge method name refused by the guard: " + name);
  if (!methods_.emplace(name, Method{std::move(handler), effect}).second)
    throw std::logic_error("bridge method added twice: " + name);
}

std::optional<ProfileEffect> MethodTable::effect(const std::string& name) const {
  auto it = methods_.find(name);
  if (it == methods_.end()) return std::nullopt;
  return it->second.effect;
}

namespace {
const Json EMPTY_ARGS = Json::array();
}  // namespace

std::optional<Json> MethodTable::call(const std::string& name, const Json& args) const {
  if (blocked_name(name)) {
    log::warning("blocked bridge call");
    return std::nullopt;
  }
  auto it = methods_.find(name);
  try {
    if (it == methods_.end()) throw InvestorRefusal("알 수 없는 기능입니다.");
    const Json& positional = args.is_array() ? args : EMPTY_ARGS;
    const Method& method = it->second;
    // An answer may carry an outside text that repeats an account or a key.
    if (!around_) return redact(wrap_result(method.handler(positional)));
    return redact(wrap_result(around_(method.effect, [&] { return method.handler(positional); })));
  } catch (const std::exception& e) {
    log::error("api " + name + ": " + e.what());
    return Json{{"ok", false}, {"error", redact(std::string(e.what()))}};
  }
}

std::optional<Json> MethodTable::call_json(const std::string& name, std::string_view args_json) const {
  if (blocked_name(name)) return call(name, Json::array());
  const auto refuse = [&](const char* why) {
    log::warning("api " + name + ": " + why);
    return Json{{"ok", false}, {"error", why}};
  };
  if (strip(args_json).empty()) return call(name, Json::array());
  if (json_depth(args_json, MAX_ARGS_DEPTH) > MAX_ARGS_DEPTH) return refuse(ARGS_TOO_DEEP);
  Json args;
  try {
    args = parse_json(args_json);
  } catch (const std::exception&) {
    return refuse(ARGS_UNREADABLE);
  }
  if (!args.is_array()) return refuse(ARGS_UNREADABLE);
  return call(name, args);
}

std::string answer_text(const Json& answer) { return answer.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json arg(const Json& args, size_t i) {
  if (!args.is_array() || i >= args.size() || args[i].is_null()) {
    throw InvestorRefusal("화면 요청에 필요한 값이 빠졌습니다(" + std::to_string(i + 1) + "번째).");
  }
  return args[i];
}

Json arg(const Json& args, size_t i, const Json& fallback) {
  if (!args.is_array() || i >= args.size() || args[i].is_null()) return fallback;
  return args[i];
}

Json field(const Json& request, const std::string& key) {
  if (!request.is_object() || !request.contains(key)) throw InvestorRefusal("화면 요청에 " + key + " 값이 없습니다.");
  return request.at(key);
}

}  // namespace pavo::bridge
