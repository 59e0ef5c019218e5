#include "profile/json_file.h"

#include <cmath>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "common/kst_time.h"

namespace pavo {
namespace {

bool is_month(const std::string& s) {
  return s.size() == 7 && s[4] == '-' && Date::try_parse_iso(s + "-01").has_value();
}

bool passes(const Json& v, const FieldRule& r) {
  if (v.is_null()) return r.nullable;
  switch (r.kind) {
    case FieldRule::Bool:
      return v.is_boolean();
    case FieldRule::Whole:
    case FieldRule::Number: {
      if (!v.is_number()) return false;
      const double x = v.get<double>();
      if (!std::isfinite(x) || x < r.lo || x > r.hi) return false;
      return r.kind == FieldRule::Number || v.is_number_integer() || x == std::trunc(x);
    }
    case FieldRule::Text:
      if (!v.is_string()) return false;
      if (r.allowed.empty()) return true;
      for (const auto& a : r.allowed)
        if (a == v.get_ref<const std::string&>()) return true;
      return false;
    case FieldRule::Day:
      return v.is_string() && Date::try_parse_iso(v.get_ref<const std::string&>()).has_value();
    case FieldRule::Month:
      return v.is_string() && is_month(v.get_ref<const std::string&>());
    case FieldRule::Object:
      return v.is_object();
    case FieldRule::Array:
      return v.is_array();
  }
  return false;
}

// Walks the dotted key from j; the first refused value's full key, or none.
std::optional<std::string> refused_at(const Json& j, const std::string& prefix, std::string_view rest,
                                      const FieldRule& r) {
  const size_t dot = rest.find('.');
  const std::string part(rest.substr(0, dot));
  const std::string_view tail = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  auto visit = [&](const std::string& name, const Json& v) -> std::optional<std::string> {
    const std::string key = prefix.empty() ? name : prefix + "." + name;
    if (tail.empty()) return passes(v, r) ? std::nullopt : std::optional<std::string>(key);
    if (!v.is_object() && !v.is_array()) return std::nullopt;  // the parent's own rule judges its kind
    return refused_at(v, key, tail, r);
  };
  if (part == "*" && (j.is_object() || j.is_array())) {
    // An array's records are named by their place ("queue.0.code").
    size_t i = 0;
    for (const auto& [name, v] : j.items())
      if (auto bad = visit(j.is_array() ? std::to_string(i++) : name, v)) return bad;
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(part);
  if (it == j.end()) {
    // A record without a key it must hold; a missing top-level key is judged on the stored file.
    if (r.required && tail.empty() && !prefix.empty()) return prefix + "." + part;
    return std::nullopt;
  }
  return visit(part, *it);
}

}  // namespace

std::optional<std::string> refused_key(const Json& d, const FieldTable& table) {
  for (const auto& rule : table)
    if (auto bad = refused_at(d, "", rule.key, rule)) return bad;
  return std::nullopt;
}

void merge_into(Json& base, const Json& stored) {
  if (!base.is_object() || !stored.is_object()) throw std::invalid_argument("merge_into takes two objects");
  // The ordered object's own find and insert compare the key with every member already there,
  // which made a merge of n stored members n²/2 comparisons (a sleeve's own of 20,000 codes took
  // seconds per load). One hash index of the base's members keeps it linear. Its views of the
  // base's keys stay valid because the members are reserved once and never moved; a member
  // appended from `stored` is indexed too, by its key in `stored`.
  auto& members = static_cast<Json::object_t::Container&>(base.get_ref<Json::object_t&>());
  members.reserve(members.size() + stored.size());
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(members.size() + stored.size());
  for (size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
  for (const auto& [key, value] : stored.get_ref<const Json::object_t&>()) {
    const auto [at, added] = index.emplace(key, members.size());
    if (added) {
      members.emplace_back(key, value);
      continue;
    }
    Json& slot = members[at->second].second;
    if (slot.is_object() && value.is_object()) merge_into(slot, value);
    else slot = value;
  }
}

namespace {

// Why the text of a file cannot be used: none when it can, else the refused key (empty for
// the whole file). On success `out` holds the merge.
std::optional<std::string> judge(const std::string& text, const Json& defaults, const FieldTable* fields, Json& out) {
  Json stored;
  try {
    stored = parse_json(text);
  } catch (const nlohmann::json::exception&) {
    return std::string();
  }
  if (!stored.is_object()) return std::string();
  out = defaults;
  merge_into(out, stored);
  if (fields) {
    if (auto bad = refused_key(out, *fields)) return bad;
    for (const auto& rule : *fields)
      if (rule.required && rule.key.find('.') == std::string::npos && !stored.contains(rule.key)) return rule.key;
  }
  return std::nullopt;
}

}  // namespace

JsonFile::JsonFile(std::filesystem::path path, const Json& defaults, const FieldTable* fields)
    : path_(std::move(path)), writer_(path_) {
  d_ = parse_json(dump_compact(defaults));  // a deep copy that shares nothing with the defaults
  std::error_code ec;
  const bool exists = std::filesystem::exists(path_, ec);
  std::optional<std::string> bad;
  if (exists || ec) {
    std::string text;
    try {
      text = read_file(path_);
      Json merged;
      bad = judge(text, d_, fields, merged);
      if (!bad) d_ = std::move(merged);
    } catch (const std::exception&) {
      bad = std::string();  // present but unreadable (no permission, an I/O error)
    }
  }
  if (bad) {
    try {
      move_aside(path_, KEPT_SUFFIX);
    } catch (const std::exception&) {
      // The bad bytes stay where they are, and save() leaves them there.
      kept_in_place_ = true;
    }
  }
  auto kept = kept_copies(path_, KEPT_SUFFIX);
  if (!bad && !kept.empty()) {
    // Damaged at an earlier start: name the key the kept copy fails on, as on that start.
    bad = std::string();
    try {
      Json ignored;
      if (auto why = judge(read_file(kept.front()), d_, fields, ignored)) bad = *why;
    } catch (const std::exception&) {
    }
  }
  if (bad) damage_ = FileDamage{path_.filename().string(), *bad, std::move(kept)};
}

JsonFile::JsonFile(JsonFile&& loaded)
    : path_(loaded.path_), damage_(loaded.damage_), kept_in_place_(loaded.kept_in_place_), writer_(path_) {
  held_.store(loaded.held_.load());
  loaded.held_.store(true);
  MutexLock lock(loaded.mu_);
  d_ = std::move(loaded.d_);
  loaded.d_ = Json::object();
  ++loaded.rev_;
}

Json JsonFile::data() const {
  MutexLock lock(mu_);
  return d_;
}

Json JsonFile::at(const std::string& key) const {
  MutexLock lock(mu_);
  return d_.at(key);
}

Json JsonFile::get(const std::string& key, const Json& fallback) const {
  MutexLock lock(mu_);
  auto it = d_.find(key);
  return it == d_.end() ? fallback : *it;
}

bool JsonFile::contains(const std::string& key) const {
  MutexLock lock(mu_);
  return d_.contains(key);
}

Json JsonFile::on_disk() const {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec) && !ec) return Json::object();
  Json d = parse_json(read_file(path_));
  if (!d.is_object()) throw std::runtime_error(path_.filename().string() + " 파일을 읽을 수 없습니다.");
  return d;
}

void JsonFile::set(const std::string& key, Json value) {
  MutexLock lock(mu_);
  ++rev_;
  d_[key] = std::move(value);
}

void JsonFile::replace(Json d) {
  MutexLock lock(mu_);
  ++rev_;
  d_ = std::move(d);
}

void JsonFile::write_locked(const Json& d) {
  check_writable();
  // Written while the lock is held: a save() of a later change takes its ticket only after this
  // write, so an older text never stands on disk over a newer one.
  writer_.write(dump_pretty(d), writer_.take());  // as save() does
}

void JsonFile::check_writable() const {
  if (kept_in_place_)
    throw std::runtime_error(path_.filename().string() + " 파일이 손상되어 옮겨 두지 못했기 때문에 덮어쓰지 않습니다.");
  if (held_.load())
    throw std::runtime_error(path_.filename().string() +
                             " 파일에 문제가 있어 자동 매매를 멈춘 동안에는 저장하지 않습니다.");
}

void JsonFile::save() {
  check_writable();
  std::string text;
  uint64_t ticket;
  {
    MutexLock lock(mu_);
    text = dump_pretty(d_);
    ticket = writer_.take();
  }
  writer_.write(text, ticket);
}

}  // namespace pavo
