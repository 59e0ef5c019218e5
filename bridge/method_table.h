// The screen's one way in: a table from public method name to handler, the guard in front of
// it and the wrapper that gives every answer its shape.
//
// The screen calls a method by name with an array of positional arguments. The guard refuses
// names that could reach anything but a public method (a dotted path, a leading underscore):
// such a call is logged as "blocked bridge call" and gets no answer at all. Every other call
// runs its handler inside the wrapper, which turns what the handler returns or raises into
// {"ok": ...}. Arguments are never logged: they carry app keys, secrets and account numbers.
//
// Threads: the table is filled before the first call and only read afterwards, so calls may
// run on any number of threads at once; the handlers take whatever locks they need.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"

namespace pavo::bridge {

// A public method: positional arguments in, a JSON object (or null) out. It may raise; the
// wrapper turns any exception into the error answer.
using Handler = std::function<Json(const Json& args)>;

// True for a name the guard refuses: one that contains "." or begins with "_".
bool blocked_name(const std::string& name);

// The result wrapper around one handler's outcome: an object with an "ok" key passes
// unchanged; null or any other object becomes {"ok": true} merged with it; a non-object
// result is an error of the handler.
Json wrap_result(Json result);

// What a method does to the profile it is called in. Most work inside it, as users of its
// engine; a few replace it (a switch to or from the trial account, a reset) or end the
// program, and would wait for their own end if they held the engine they replace.
enum class ProfileEffect : uint8_t { UsesProfile, ChangesProfile };

class MethodTable {
 public:
  // Adds a public method (one that uses the profile unless told otherwise); a name the guard
  // would refuse or a name already present is a programming error (std::logic_error).
  void add(const std::string& name, Handler handler) { add(name, ProfileEffect::UsesProfile, std::move(handler)); }
  void add(const std::string& name, ProfileEffect effect, Handler handler);
  bool has(const std::string& name) const { return methods_.count(name) != 0; }
  // The effect the method was added with; nullopt for a name not in the table.
  std::optional<ProfileEffect> effect(const std::string& name) const;
  // Runs around every handler that passed the guard (`run` calls the handler), told the
  // method's row's effect; what it raises is answered like the handler's own error.
  using Around = std::function<Json(ProfileEffect effect, const std::function<Json()>& run)>;
  void set_around(Around around) { around_ = std::move(around); }

  // The guard and the wrapper: none for a blocked name (nothing called, logged at WARNING),
  // else the wrapped answer. A name missing from the table is answered as an error so that
  // the screen's promise does not wait forever. A raised error is logged at ERROR as
  // "api {name}" with its text and answered as {"ok": false, "error": its text}.
  std::optional<Json> call(const std::string& name, const Json& args) const;
  // The same for arguments that come as the screen's JSON text (empty text: no arguments).
  // Text nested deeper than MAX_ARGS_DEPTH is answered ARGS_TOO_DEEP, text that is not a JSON
  // array ARGS_UNREADABLE, both without parsing further and without calling the handler; a
  // blocked name stays unanswered whatever its arguments.
  std::optional<Json> call_json(const std::string& name, std::string_view args_json) const;

 private:
  struct Method {
    Handler handler;
    ProfileEffect effect;
  };
  std::map<std::string, Method> methods_;
  Around around_;
};

// Deepest nesting of a call's positional arguments that the bridge reads: the array, a request
// object in it and the objects inside that, with room to spare. Deeper text is refused before
// it is parsed, since every copy of a parsed value recurses once per level.
inline constexpr int MAX_ARGS_DEPTH = 8;
inline constexpr const char* ARGS_TOO_DEEP = "화면 요청이 너무 깊게 겹쳐 있어 처리하지 않았습니다.";
inline constexpr const char* ARGS_UNREADABLE = "화면 요청을 읽지 못했습니다.";

// The answer as the screen receives it: compact JSON in which bytes that are not UTF-8 (a
// path or an error text in another encoding) read as U+FFFD. Never throws.
std::string answer_text(const Json& answer);

// Positional argument i of a call, or `fallback` when the screen left it out (absent or
// null). Raises InvestorRefusal with a Korean text when the argument is required (no fallback).
Json arg(const Json& args, size_t i);
Json arg(const Json& args, size_t i, const Json& fallback);
// The value of `key` in a request object; raises InvestorRefusal naming the key when absent.
Json field(const Json& request, const std::string& key);

}  // namespace pavo::bridge
