// Typed views of a JSON state file: a plain struct plus one table of its fields (key, member,
// check), read by load, by the range check and by save alike, so a key is spelt once.
//
// Writing a struct back into the file's object changes only what changed: a value equal to the
// stored one keeps the stored JSON (an integer 2 stays 2 where the member is a double, 40.0
// stays 40.0), nested objects and keyed lists are merged member by member, keys the struct does
// not know stay where they were and new keys follow the known ones. So a load and a save that
// change nothing give the file back byte for byte.
//
// Reading never throws: a value of the wrong kind (possible only in memory, since the check at
// load refuses it in a file) leaves the member at its default.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/kst_time.h"
#include "common/masking.h"
#include "profile/json_file.h"

namespace pavo {

// An object whose members keep the order they were stored in (own: code → shares).
template <class V>
struct KeyedList {
  std::vector<std::pair<std::string, V>> items;

  const V* find(const std::string& key) const {
    for (const auto& [k, v] : items)
      if (k == key) return &v;
    return nullptr;
  }
  V value(const std::string& key, V fallback = V{}) const {
    const V* v = find(key);
    return v ? *v : fallback;
  }
  void set(const std::string& key, V v) {
    for (auto& [k, old] : items)
      if (k == key) {
        old = std::move(v);
        return;
      }
    items.emplace_back(key, std::move(v));
  }
  void erase(const std::string& key) {
    std::erase_if(items, [&](const auto& kv) { return kv.first == key; });
  }
  bool operator==(const KeyedList&) const = default;
};

// One field of struct S: where it lives, how it is checked, how it is read and written.
template <class S>
struct Field {
  FieldRule rule;                                // key and the check at load
  std::function<void(S&, const Json&)> read;     // from the stored value
  std::function<void(const S&, Json&)> write;    // into the stored slot (null when new)
  std::function<bool(const S&)> absent;          // the key is left out of the file
  std::function<bool(const S&, const S&)> same;  // the member is equal in both
  std::vector<FieldRule> inner;                  // checks of inner keys, relative to this one
  std::any member;                               // the member pointer, to find a member's row
};

// Masks (redact) the values at the dotted keys of slot ("" for slot itself, "*" for every member
// or element): a text, or every text in an object or a list. A key slot does not hold is passed
// over.
void mask_outside_text(Json& slot, const std::vector<std::string>& keys);
template <class S>
using FieldList = std::vector<Field<S>>;

namespace fields_detail {

template <class T>
struct Codec;

template <>
struct Codec<bool> {
  static void read(bool& m, const Json& j) {
    if (j.is_boolean()) m = j.get<bool>();
  }
  static Json to(const bool& m) { return m; }
};
template <>
struct Codec<int64_t> {
  static void read(int64_t& m, const Json& j) {
    if (j.is_number_integer()) m = j.get<int64_t>();
    else if (j.is_number()) m = int64_t(j.get<double>());
  }
  static Json to(const int64_t& m) { return m; }
};
template <>
struct Codec<double> {
  static void read(double& m, const Json& j) {
    if (j.is_number()) m = j.get<double>();
  }
  static Json to(const double& m) { return m; }
};
template <>
struct Codec<std::string> {
  static void read(std::string& m, const Json& j) {
    if (j.is_string()) m = j.get<std::string>();
  }
  static Json to(const std::string& m) { return m; }
};
template <>
struct Codec<Date> {
  static void read(Date& m, const Json& j) {
    if (j.is_string())
      if (auto d = Date::try_parse_iso(j.get_ref<const std::string&>())) m = *d;
  }
  static Json to(const Date& m) { return m.iso(); }
};
// Objects whose shape is free (halt records, last targets) stay JSON.
template <>
struct Codec<Json> {
  static void read(Json& m, const Json& j) { m = j; }
  static Json to(const Json& m) { return m; }
};
template <class T>
struct Codec<std::optional<T>> {
  static void read(std::optional<T>& m, const Json& j) {
    if (j.is_null()) {
      m.reset();
      return;
    }
    T v{};
    Codec<T>::read(v, j);
    m = std::move(v);
  }
  static Json to(const std::optional<T>& m) { return m ? Codec<T>::to(*m) : Json(); }
};

// Writes v into slot, keeping the stored JSON wherever it already says the same.
template <class T>
void store(const T& v, Json& slot);

template <class V>
struct Codec<KeyedList<V>> {
  static void read(KeyedList<V>& m, const Json& j) {
    if (!j.is_object()) return;
    m.items.clear();
    for (const auto& [k, x] : j.items()) {
      V v{};
      Codec<V>::read(v, x);
      m.items.emplace_back(k, std::move(v));
    }
  }
  static Json to(const KeyedList<V>& m) {
    Json j = Json::object();
    merge(m, j);
    return j;
  }
  // The stored members that m still holds keep their places, m's other keys follow in its
  // order. The ordered object's own find, insert and erase are linear, which made writing a
  // map of n codes n² steps (seconds at the 20,000 a file may hold): the members are looked up
  // through hash indexes instead and the object is rebuilt once.
  static void merge(const KeyedList<V>& m, Json& slot) {
    std::unordered_set<std::string_view> wanted;
    wanted.reserve(m.items.size());
    for (const auto& [k, v] : m.items) wanted.insert(k);
    auto& members = static_cast<Json::object_t::Container&>(slot.get_ref<Json::object_t&>());
    // Reserved for every key of m, so that the index's views of its keys never move.
    Json::object_t::Container kept;
    kept.reserve(wanted.size());
    for (auto& [k, x] : members)
      if (wanted.contains(k)) kept.emplace_back(k, std::move(x));
    std::unordered_map<std::string_view, size_t> at;
    at.reserve(wanted.size());
    for (size_t i = 0; i < kept.size(); ++i) at.emplace(kept[i].first, i);
    for (const auto& [k, v] : m.items) {
      const auto [it, added] = at.emplace(k, kept.size());
      if (added) kept.emplace_back(k, nullptr);
      store(v, kept[it->second].second);
    }
    members = std::move(kept);
  }
};

// Nested structs carry their own table as `static const FieldList<T>& fields()`.
template <class T>
concept Tabled = requires { T::fields(); };
// The member type a row's checks describe: T, or the T an optional member holds.
template <class T>
struct Unoptional {
  using type = T;
};
template <class T>
struct Unoptional<std::optional<T>> {
  using type = T;
};

template <Tabled T>
void read_all(T& s, const Json& d) {
  if (!d.is_object()) return;
  for (const auto& f : T::fields()) {
    auto it = d.find(f.rule.key);
    if (it != d.end()) f.read(s, *it);
  }
}

template <Tabled T>
void write_all(const T& s, Json& d, const T* before = nullptr) {
  if (!d.is_object()) d = Json::object();
  for (const auto& f : T::fields()) {
    if (before && f.same(*before, s)) continue;
    if (f.absent && f.absent(s)) {
      d.erase(f.rule.key);
      continue;
    }
    auto it = d.find(f.rule.key);
    if (it == d.end()) {
      Json fresh;
      f.write(s, fresh);
      d[f.rule.key] = std::move(fresh);
    } else {
      f.write(s, *it);
    }
  }
}

template <Tabled T>
struct Codec<T> {
  static void read(T& m, const Json& j) { read_all(m, j); }
  static Json to(const T& m) {
    Json j = Json::object();
    write_all(m, j);
    return j;
  }
  static void merge(const T& m, Json& slot) { write_all(m, slot); }
};

template <class T>
void store(const T& v, Json& slot) {
  if constexpr (requires { Codec<T>::merge(v, slot); }) {
    if (slot.is_object()) {
      Codec<T>::merge(v, slot);
      return;
    }
  }
  Json fresh = Codec<T>::to(v);
  if (slot != fresh) slot = std::move(fresh);  // 2 == 2.0: the stored form stays
}

template <class T>
void store(const std::optional<T>& v, Json& slot) {
  if (!v) {
    if (!slot.is_null()) slot = nullptr;
    return;
  }
  store(*v, slot);
}

}  // namespace fields_detail

// A check without its key; the row or the inner list it stands in gives the key.
inline FieldRule check(FieldRule::Kind kind, bool nullable = false, double lo = 0, double hi = 0,
                       std::vector<std::string> allowed = {}) {
  return FieldRule{"", kind, nullable, lo, hi, std::move(allowed)};
}
inline FieldRule check_inner(const char* key, FieldRule::Kind kind, bool nullable = false, double lo = 0,
                             double hi = 0, std::vector<std::string> allowed = {}) {
  return FieldRule{key, kind, nullable, lo, hi, std::move(allowed)};
}

// Marks a check as one of a value that carries outside text: its row masks it as it is written.
inline FieldRule outside(FieldRule r) {
  r.outside = true;
  return r;
}

namespace fields_detail {
// The row with its write masking what its rule and inner checks mark as outside text, so that
// neither the data, the file nor a recorded change holds what a reply repeated. A nested struct's
// own table masks its members, through its own rows.
template <class S>
Field<S> masking_outside_text(Field<S> f, const std::vector<FieldRule>& inner) {
  std::vector<std::string> keys;
  if (f.rule.outside) keys.emplace_back();
  for (const auto& r : inner)
    if (r.outside) keys.push_back(r.key);
  if (keys.empty()) return f;
  f.write = [write = std::move(f.write), keys = std::move(keys)](const S& s, Json& slot) {
    write(s, slot);
    mask_outside_text(slot, keys);
  };
  return f;
}
}  // namespace fields_detail

// A table row for member `m` of S under `key`, checked by `rule` (its key is filled in). Where
// `rule` or an inner check is marked outside(), the row masks those values as it writes them.
template <class S, class T>
Field<S> field(const char* key, T S::*m, FieldRule rule, std::vector<FieldRule> inner = {}) {
  rule.key = key;
  const std::vector<FieldRule> given = inner;
  using Inner = typename fields_detail::Unoptional<T>::type;
  if constexpr (fields_detail::Tabled<Inner>) {
    for (const auto& f : Inner::fields()) {
      FieldRule r = f.rule;
      inner.push_back(r);
      for (FieldRule deeper : f.inner) {
        deeper.key = r.key + "." + deeper.key;
        inner.push_back(deeper);
      }
    }
  }
  return fields_detail::masking_outside_text(Field<S>{
                                                 std::move(rule),
                                                 [m](S& s, const Json& j) { fields_detail::Codec<T>::read(s.*m, j); },
                                                 [m](const S& s, Json& slot) { fields_detail::store(s.*m, slot); },
                                                 nullptr,
                                                 [m](const S& a, const S& b) { return a.*m == b.*m; },
                                                 std::move(inner),
                                                 m,
                                             },
                                             given);
}

// A row for an optional member that is left out of the file while empty (absent until first set).
template <class S, class T>
Field<S> field_absent_until_set(const char* key, std::optional<T> S::*m, FieldRule rule) {
  Field<S> f = field(key, m, std::move(rule));
  f.absent = [m](const S& s) { return !(s.*m).has_value(); };
  return f;
}

// A row whose whole value is text from outside the program (a firm's or a service's reply, an
// exception's text): masked as it is written, like every value a check marks outside(). Only
// such values are masked: the program's own values stay as it wrote them.
template <class S>
Field<S> outside_text(Field<S> f) {
  if (f.rule.outside) return f;
  f.rule.outside = true;
  return fields_detail::masking_outside_text(std::move(f), {});
}

// The struct read from a file's data, and written back into it (see the top of this file).
template <class S>
S read_fields(const Json& d) {
  S s{};
  fields_detail::read_all(s, d);
  return s;
}
// Reads into s only the members whose keys d holds; the rest keep their values.
template <class S>
void read_fields_into(S& s, const Json& d) {
  fields_detail::read_all(s, d);
}
template <class S>
void write_fields(const S& s, Json& d) {
  fields_detail::write_all(s, d);
}
// Writes into d only the members in which `after` differs from `before` (d's data as read):
// a key the change did not touch is left exactly as it was, whatever it holds.
template <class S>
void write_changes(const S& before, const S& after, Json& d) {
  fields_detail::write_all(after, d, &before);
}
// The row of member m in S's table; std::logic_error when the table lacks it.
template <class S, class T>
const Field<S>& field_of(T S::*m) {
  for (const auto& f : S::fields())
    if (const auto* p = std::any_cast<T S::*>(&f.member); p && *p == m) return f;
  throw std::logic_error("no field row for a member");
}
template <class>
struct MemberOf;
template <class S, class T>
struct MemberOf<T S::*> {
  using Owner = S;
  using Type = T;
};

// The typed view of a file's data, kept by the file from one change to the next: a change is
// read into the struct once, not at every read.
template <class S>
S typed_of(const JsonFile& file) {
  return file.with_view<S>([](const Json& d) { return read_fields<S>(d); }, [](const S& s) { return s; });
}

// One member of the file's typed view without copying the rest: what the hot paths (the tick
// every 20 seconds) use, as value_of<&State::paused>(file). The member's default when the key
// is missing or of the wrong kind.
template <auto M>
typename MemberOf<decltype(M)>::Type value_of(const JsonFile& file) {
  using S = typename MemberOf<decltype(M)>::Owner;
  using T = typename MemberOf<decltype(M)>::Type;
  return file.with_view<S>([](const Json& d) { return read_fields<S>(d); }, [](const S& s) -> T { return s.*M; });
}

// One member's value as the file stores it, and read back from that form (the member's
// default when j is of the wrong kind).
template <auto M>
Json member_json(const typename MemberOf<decltype(M)>::Type& value) {
  return fields_detail::Codec<typename MemberOf<decltype(M)>::Type>::to(value);
}
template <auto M>
typename MemberOf<decltype(M)>::Type member_from_json(const Json& j) {
  using S = typename MemberOf<decltype(M)>::Owner;
  auto v = S{}.*M;
  fields_detail::Codec<decltype(v)>::read(v, j);
  return v;
}

// One member's value as its row writes it into a file's data (masked where the row says so).
template <auto M>
Json row_json(const typename MemberOf<decltype(M)>::Type& value) {
  typename MemberOf<decltype(M)>::Owner s{};
  s.*M = value;
  Json slot;
  field_of(M).write(s, slot);
  return slot;
}

// {key: value, ...} for the members given, in the order given, as their rows write them: the
// new values of a change that is journalled key by key before it is written (the engine's
// apply_change).
template <auto... M>
Json members_json(const typename MemberOf<decltype(M)>::Type&... values) {
  Json j = Json::object();
  ((j[field_of(M).rule.key] = row_json<M>(values)), ...);
  return j;
}

// The whole data of a file that holds s: every key of S's table, in table order.
template <class S>
Json data_of(const S& s) {
  Json d = Json::object();
  fields_detail::write_all(s, d);
  return d;
}

// The defaults of S as a file's data: its members' initial values, keys in table order.
template <class S>
Json default_fields() {
  Json d = Json::object();
  fields_detail::write_all(S{}, d);
  return d;
}
// The checks of S's table, inner keys joined with ".".
template <class S>
FieldTable rules_of() {
  FieldTable t;
  for (const auto& f : S::fields()) {
    t.push_back(f.rule);
    for (FieldRule r : f.inner) {
      r.key = f.rule.key + "." + r.key;
      t.push_back(r);
    }
  }
  return t;
}

}  // namespace pavo
