#include "common/masking.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <string_view>

#include "common/mutex.h"
#include "common/text.h"

namespace pavo {
namespace {

// One character of the text as the account search sees it.
struct Unit {
  enum Kind { End, Digit, Blank, Dash, Other } kind = End;
  char digit = 0;  // '0'-'9' for a digit of either width
  size_t size = 0;
};

Unit::Kind separator_kind(char32_t cp) {
  switch (cp) {
    case '-':
    case 0x2212:  // minus sign
    case 0xFE58:
    case 0xFE63:
    case 0xFF0D:  // full-width hyphen-minus
      return Unit::Dash;
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\v':
    case '\f':
    case 0x00A0:  // no-break space
    case 0x202F:
    case 0x205F:
    case 0x2060:
    case 0x3000:  // ideographic space
    case 0xFEFF:
      return Unit::Blank;
    default:
      // The typographic blanks and zero-width space, and the hyphens and dashes.
      if (cp >= 0x2000 && cp <= 0x200B) return Unit::Blank;
      if (cp >= 0x2010 && cp <= 0x2015) return Unit::Dash;
      return Unit::Other;
  }
}

Unit unit_at(std::string_view text, size_t i) {
  if (i >= text.size()) return {};
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  size_t n = 1;
  char32_t cp = c;
  if (c >= 0x80) {
    n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > text.size()) return {Unit::Other, 0, 1};
    cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return {Unit::Other, 0, 1};
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // An overlong form would otherwise read as the ASCII digit or hyphen it spells.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return {Unit::Other, 0, 1};
  }
  if (cp >= '0' && cp <= '9') return {Unit::Digit, static_cast<char>(cp), n};
  if (cp >= 0xFF10 && cp <= 0xFF19) return {Unit::Digit, static_cast<char>('0' + (cp - 0xFF10)), n};
  return {separator_kind(cp), 0, n};
}

// Where the next digit stands after the digit that ends at i: right there, or past what may
// part two digits of one number (a blank, a dash, or a dash with a blank on either side: "1-2",
// "1 2", "1 - 2"); npos when no digit follows that way.
size_t next_digit(std::string_view text, size_t i) {
  Unit u = unit_at(text, i);
  if (u.kind == Unit::Blank) u = unit_at(text, i += u.size);
  if (u.kind == Unit::Dash) {
    u = unit_at(text, i += u.size);
    if (u.kind == Unit::Blank) u = unit_at(text, i += u.size);
  }
  return u.kind == Unit::Digit ? i : std::string::npos;
}

// One way to find an account: the digits to find, what stands in their place, and whether they
// count only as one run of digits (the first eight alone, as the firms' fields carry them).
struct AccountTarget {
  std::string digits;
  std::string masked;
  bool unbroken = false;
  // An 8-digit account: the firms also write it with its 2-digit product code after it,
  // directly or past one dash ("1234567810", "12345678-10"); the code follows the mask.
  bool product = false;
};

// The first digits of a written number and how blanks or dashes part them: enough to tell
// whether it begins as a calendar date does.
class Shape {
 public:
  void digit(char d) {
    if (digits_ < 8) first_[digits_] = d;
    ++digits_;
    if (group_ < 3) ++groups_[group_];
  }
  void parted() { ++group_; }
  bool unbroken() const { return group_ == 0; }
  // Four digits, a month and a day: "2025-03-06", "2025 03 06 01".
  bool date() const {
    if (group_ < 2 || groups_[0] != 4 || groups_[1] != 2 || groups_[2] != 2) return false;
    const int month = (first_[4] - '0') * 10 + (first_[5] - '0');
    const int day = (first_[6] - '0') * 10 + (first_[7] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
  }

 private:
  char first_[8] = {};
  size_t digits_ = 0;
  size_t groups_[3] = {};
  size_t group_ = 0;  // the group the next digit joins
};

// The accounts to mask, as a tree of their digits: a walk from a digit of the text finds the
// longest of them that starts there in time bounded by the longest account, however many there
// are.
class AccountMatcher {
 public:
  // keep_dates: a written form that begins as a date (Shape::date) is left as it stands.
  AccountMatcher(const std::vector<AccountTarget>& targets, bool keep_dates) : keep_dates_(keep_dates) {
    nodes_.emplace_back();
    for (const auto& t : targets) {
      if (t.digits.empty()) continue;
      size_t at = 0;
      for (char d : t.digits) {
        int& next = nodes_[at].child[d - '0'];
        if (next == 0) {
          next = static_cast<int>(nodes_.size());
          nodes_.emplace_back();
        }
        at = static_cast<size_t>(nodes_[at].child[d - '0']);
      }
      // The same digits twice keep the first masked form.
      int& slot = t.unbroken ? nodes_[at].unbroken : nodes_[at].any;
      if (slot < 0) {
        slot = static_cast<int>(masked_.size());
        masked_.push_back(t.masked);
      }
      if (t.product) nodes_[at].product = true;
    }
  }

  bool empty() const { return masked_.empty(); }

  std::string mask(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    bool after_digit = false;
    size_t i = 0;
    while (i < text.size()) {
      const Unit u = unit_at(text, i);
      if (u.kind == Unit::Digit && !after_digit && !empty()) {
        if (const std::optional<Hit> hit = longest_at(text, i)) {
          out += masked_[static_cast<size_t>(hit->masked)];
          if (!hit->product.empty()) out += "-" + hit->product;
          i = hit->end;
          after_digit = false;
          continue;
        }
      }
      out.append(text.substr(i, u.size));
      after_digit = u.kind == Unit::Digit;
      i += u.size;
    }
    return out;
  }

 private:
  struct Node {
    int child[10] = {};    // 0: none (the root is no one's child)
    int any = -1;          // the masked form of a target written in any form
    int unbroken = -1;     // the masked form of a target written as one run of digits
    bool product = false;  // `any` may be followed by a product code (AccountTarget::product)
  };

  // A target found: its masked form's index, where it stops, and the product code that
  // followed it, if any.
  struct Hit {
    int masked = -1;
    size_t end = 0;
    std::string product;
  };

  // Two digits written together from `from`, with no digit directly after them: the product
  // code after an account, and where it stops.
  static std::optional<std::pair<std::string, size_t>> product_at(std::string_view text, size_t from) {
    if (from == std::string::npos) return std::nullopt;
    const Unit a = unit_at(text, from);
    const Unit b = unit_at(text, from + a.size);
    if (a.kind != Unit::Digit || b.kind != Unit::Digit) return std::nullopt;
    const size_t end = from + a.size + b.size;
    if (unit_at(text, end).kind == Unit::Digit) return std::nullopt;
    return std::make_pair(std::string{a.digit, b.digit}, end);
  }

  // The longest target written from the digit at i with no digit directly after it (or, for a
  // target with a product code, its code); none when no target stands there.
  std::optional<Hit> longest_at(std::string_view text, size_t i) const {
    std::optional<Hit> hit;
    size_t at = 0;
    Shape shape;
    for (size_t j = i; j != std::string::npos;) {
      const Unit u = unit_at(text, j);
      at = static_cast<size_t>(nodes_[at].child[u.digit - '0']);
      if (at == 0) break;
      j += u.size;
      shape.digit(u.digit);
      const Node& n = nodes_[at];
      const bool dated = keep_dates_ && shape.date();
      if (unit_at(text, j).kind != Unit::Digit) {
        if (n.unbroken >= 0 && shape.unbroken()) hit = Hit{n.unbroken, j, {}};
        if (n.any >= 0 && !dated) hit = Hit{n.any, j, {}};
      }
      if (n.product && !dated) {
        // Directly after it or past one dash: "12345678 10" is as often an account and a count.
        const Unit after = unit_at(text, j);
        const size_t code_at = after.kind == Unit::Digit ? j : after.kind == Unit::Dash ? j + after.size : std::string::npos;
        if (const auto code = product_at(text, code_at)) hit = Hit{n.any, code->second, code->first};
      }
      const size_t next = next_digit(text, j);
      if (next != j) shape.parted();
      j = next;
    }
    return hit;
  }

  bool keep_dates_;
  std::vector<Node> nodes_;
  std::vector<std::string> masked_;
};

std::string digits_of(std::string_view text) {
  std::string digits;
  for (size_t i = 0; i < text.size();) {
    const Unit u = unit_at(text, i);
    if (u.kind == Unit::Digit) digits += u.digit;
    i += u.size;
  }
  return digits;
}

// The targets that mask the accounts (fewer than 6 digits are skipped).
std::vector<AccountTarget> account_targets(const std::vector<std::string>& accounts) {
  std::vector<AccountTarget> targets;
  for (const auto& a : accounts) {
    const std::string digits = digits_of(a);
    if (digits.size() < 6) continue;
    targets.push_back({digits, "****" + digits.substr(digits.size() - 4), false, digits.size() == 8});
    // The firms' requests carry the first 8 digits and the product code as two fields.
    if (digits.size() > 8) targets.push_back({digits.substr(0, 8), "****" + digits.substr(4, 4), true});
  }
  return targets;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// 12345678-01 -> ****5678-01 wherever no digit touches it.
std::string mask_eight_two(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto digits_at = [&](size_t from, size_t n) {
    if (from + n > text.size()) return false;
    return std::all_of(text.begin() + from, text.begin() + from + n, ascii_digit);
  };
  size_t i = 0;
  while (i < text.size()) {
    if ((i == 0 || !ascii_digit(text[i - 1])) && digits_at(i, 8) && i + 8 < text.size() && text[i + 8] == '-' &&
        digits_at(i + 9, 2) && (i + 11 == text.size() || !ascii_digit(text[i + 11]))) {
      out += "****" + text.substr(i + 4, 4) + "-" + text.substr(i + 9, 2);
      i += 11;
      continue;
    }
    out += text[i++];
  }
  return out;
}

bool word_char(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A text as a decoder reads it, with where each of its bytes came from: at[k] is the offset in
// the original text of the encoded form that byte k decodes from, at[size] the original's end.
// A stretch [from, to) of the decoded text is [at[from], at[to]) of the original.
struct Decoded {
  std::string text;
  std::vector<size_t> at;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text decoded escape by escape: `one` reads the escape at i, appends the byte it stands
// for and returns its length, or returns 0 where the byte at i stands for itself.
template <class One>
Decoded decoded(std::string_view text, One one) {
  Decoded d;
  d.text.reserve(text.size());
  d.at.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    d.at.push_back(i);
    const size_t n = one(text, i, d.text);
    if (n == 0) d.text += text[i];
    i += n == 0 ? 1 : n;
  }
  d.at.push_back(text.size());
  return d;
}

// "%2F" and "%2f" as "/": the form a URL or a form-encoded body carries a secret in. A "+" stays
// a "+" (the secret's own, or a blank: SecretMatcher looks for both).
Decoded percent_decoded(std::string_view text) {
  return decoded(text, [](std::string_view t, size_t i, std::string& out) -> size_t {
    if (t[i] != '%' || i + 2 >= t.size() || hex_value(t[i + 1]) < 0 || hex_value(t[i + 2]) < 0) return 0;
    out += static_cast<char>(hex_value(t[i + 1]) * 16 + hex_value(t[i + 2]));
    return 3;
  });
}

// A JSON string's escapes undone ("\/" as "/", "\"" as a quote, "\u0041" as "A"): the form a JSON
// writer gives a secret in. Escapes of characters beyond ASCII stay as written: no secret has
// them.
Decoded json_unescaped(std::string_view text) {
  return decoded(text, [](std::string_view t, size_t i, std::string& out) -> size_t {
    if (t[i] != '\\' || i + 1 >= t.size()) return 0;
    static constexpr std::string_view SIMPLE = "\"\\/bfnrt", MEANS = "\"\\/\b\f\n\r\t";
    if (const size_t k = SIMPLE.find(t[i + 1]); k != std::string_view::npos) {
      out += MEANS[k];
      return 2;
    }
    if (t[i + 1] != 'u' || i + 5 >= t.size() || t[i + 2] != '0' || t[i + 3] != '0' || hex_value(t[i + 4]) < 0 ||
        hex_value(t[i + 4]) >= 8 || hex_value(t[i + 5]) < 0)
      return 0;
    out += static_cast<char>(hex_value(t[i + 4]) * 16 + hex_value(t[i + 5]));
    return 6;
  });
}

// Every secret found in one pass over the text (Aho-Corasick): the time grows with the text, not
// with the number of secrets. A secret is found as it stands and in the forms the program's own
// requests and a firm's echo of them give it: percent-encoded (either case of the hex digits, a
// blank as "+" or "%20"), JSON-escaped (with or without "\/"), and one such form inside another
// (a JSON text quoted in a JSON string, an encoded request in a JSON reply), each read by
// decoding the text rather than by listing every spelling.
class SecretMatcher {
 public:
  explicit SecretMatcher(const std::vector<std::string>& secrets) {
    nodes_.emplace_back();
    for (const auto& s : secrets) {
      if (s.empty()) continue;
      add(s);
      // A form-encoded body writes a blank as "+".
      if (s.find(' ') != std::string::npos) {
        std::string plus = s;
        std::replace(plus.begin(), plus.end(), ' ', '+');
        add(plus);
      }
    }
    link();
  }

  bool empty() const { return nodes_.size() == 1; }

  // Every place where a secret stands becomes HIDDEN; overlapping finds become one.
  std::string hide(std::string_view text) const {
    if (empty()) return std::string(text);
    std::vector<Span> spans = find(text);
    decode_and_find(text, nullptr, 0, spans);
    if (spans.empty()) return std::string(text);
    std::sort(spans.begin(), spans.end());
    std::string out;
    out.reserve(text.size());
    size_t done = 0;
    for (size_t k = 0; k < spans.size();) {
      size_t from = spans[k].first, to = spans[k].second;
      // Overlapping finds, in any view, are hidden as one.
      for (++k; k < spans.size() && spans[k].first < to; ++k) to = std::max(to, spans[k].second);
      out.append(text.substr(done, from - done));
      out += HIDDEN;
      done = to;
    }
    out.append(text.substr(done));
    return out;
  }

 private:
  static constexpr size_t WHOLE_WORD_BELOW = 8;
  // How many decodings deep a secret is looked for: an encoded request in a JSON reply, quoted
  // once more in a JSON text, is the deepest the program's own texts nest.
  static constexpr int MAX_DECODINGS = 3;

  using Span = std::pair<size_t, size_t>;  // [from, to) of the text

  // The finds in the text as it stands, in the order they end; hide() joins those that overlap,
  // here and in every decoding alike.
  std::vector<Span> find(std::string_view text) const {
    std::vector<Span> spans;
    int at = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      at = step(at, static_cast<unsigned char>(text[i]));
      for (int t = nodes_[at].length ? at : nodes_[at].dict; t != 0; t = nodes_[t].dict) {
        const size_t to = i + 1;
        const size_t from = to - nodes_[t].length;
        // A short secret only where no letter or digit touches it: it would be found inside
        // other words. The finds ending here come longest first; the first that counts covers
        // every shorter one.
        if (nodes_[t].length < WHOLE_WORD_BELOW &&
            ((from > 0 && word_char(text[from - 1])) || (to < text.size() && word_char(text[to]))))
          continue;
        spans.emplace_back(from, to);
        break;
      }
    }
    return spans;
  }

  // Adds to `spans` (offsets of the original text) the finds in every decoding of `text`; `at`
  // maps text's offsets to the original's (none: text is the original).
  void decode_and_find(std::string_view text, const std::vector<size_t>* at, int depth, std::vector<Span>& spans) const {
    if (depth >= MAX_DECODINGS) return;
    const auto in_original = [&](size_t k) { return at ? (*at)[k] : k; };
    for (Decoded (*decode)(std::string_view) : {&percent_decoded, &json_unescaped}) {
      if (text.find(decode == &percent_decoded ? '%' : '\\') == std::string_view::npos) continue;
      Decoded d = decode(text);
      if (d.text == text) continue;
      for (size_t& k : d.at) k = in_original(k);
      for (const auto& [from, to] : find(d.text)) spans.emplace_back(d.at[from], d.at[to]);
      decode_and_find(d.text, &d.at, depth + 1, spans);
    }
  }

  // A node of the tree of secrets; children as a list (first child, next sibling), since a
  // secret is mostly a long run of nodes with one child each.
  struct Node {
    int first = 0, next = 0;  // 0: none (the root is no one's child or sibling)
    int fail = 0;             // the longest proper suffix that is also in the tree
    int dict = 0;             // the longest proper suffix that is a whole secret
    uint32_t length = 0;      // the secret's length where one ends here, else 0
    unsigned char byte = 0;
  };

  int child(int at, unsigned char b) const {
    for (int c = nodes_[at].first; c != 0; c = nodes_[c].next)
      if (nodes_[c].byte == b) return c;
    return 0;
  }

  void add(const std::string& s) {
    int at = 0;
    for (unsigned char b : s) {
      int c = child(at, b);
      if (c == 0) {
        c = static_cast<int>(nodes_.size());
        Node n;
        n.byte = b;
        n.next = nodes_[at].first;
        nodes_.push_back(n);
        nodes_[at].first = c;
      }
      at = c;
    }
    nodes_[at].length = static_cast<uint32_t>(s.size());
  }

  int step(int at, unsigned char b) const {
    for (;;) {
      if (const int c = child(at, b); c != 0) return c;
      if (at == 0) return 0;
      at = nodes_[at].fail;
    }
  }

  // The suffix links, breadth first.
  void link() {
    std::queue<int> todo;
    todo.push(0);
    while (!todo.empty()) {
      const int at = todo.front();
      todo.pop();
      for (int c = nodes_[at].first; c != 0; c = nodes_[c].next) {
        // A child of the root has the root as its suffix; a deeper node the longest one.
        nodes_[c].fail = at == 0 ? 0 : step(nodes_[at].fail, nodes_[c].byte);
        nodes_[c].dict = nodes_[nodes_[c].fail].length ? nodes_[c].fail : nodes_[nodes_[c].fail].dict;
        todo.push(c);
      }
    }
  }

  std::vector<Node> nodes_;
};

}  // namespace

std::string mask_accounts(const std::string& text, const std::vector<std::string>& accounts) {
  const AccountMatcher m(account_targets(accounts), false);
  return mask_eight_two(m.empty() ? text : m.mask(text));
}

std::vector<std::string> vault_secrets(const Json& vault) {
  std::vector<std::string> out;
  if (!vault.is_object()) return out;
  auto take = [&](const Json& v) {
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) out.push_back(v.get<std::string>());
  };
  for (const char* k : {"appkey", "appsecret", "company_key", "dart_key"}) take(vault.value(k, Json()));
  const Json token = vault.value("token", Json());
  take(token.is_object() ? token.value("token", Json()) : token);
  return out;
}

std::string hide_secrets(std::string text, const std::vector<std::string>& secrets) {
  return SecretMatcher(secrets).hide(text);
}

namespace {

// Keys, secrets and tokens are printable ASCII without blanks: a text with a blank or a Korean
// letter in it is a word typed in the wrong field, and hiding it would hide that word.
bool rememberable_secret(std::string_view secret) {
  return secret.size() >= MIN_REMEMBERED_SECRET && secret.size() <= MAX_REMEMBERED_SECRET &&
         std::all_of(secret.begin(), secret.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// What the process remembers, compiled for masking; replaced whole on every change, so that a
// redaction reads one snapshot without holding the lock while it works.
struct Remembered {
  AccountMatcher accounts{{}, true};
  SecretMatcher secrets{{}};
};

// What one vault holds.
struct Held {
  std::set<std::string> accounts, secrets;
  bool operator==(const Held&) const = default;
};

// The remembered texts, each with the turn at which it was last remembered: when a list is
// full, the one remembered longest ago makes room. The vaults' own are apart and never make room.
struct Known {
  std::map<std::string, uint64_t> accounts, secrets, unconfirmed;
  std::map<std::string, Held, std::less<>> vaults;
  uint64_t turn = 0;
};

Mutex remembered_mu;
Known known GUARDED_BY(remembered_mu);
std::shared_ptr<const Remembered> remembered GUARDED_BY(remembered_mu) = std::make_shared<const Remembered>();

std::shared_ptr<const Remembered> snapshot() {
  MutexLock l(remembered_mu);
  return remembered;
}

// The account's digits when it is one to remember.
std::optional<std::string> account_digits(std::string_view account) {
  // Anything longer is no account however it is written; it is not read further.
  if (account.size() > MAX_REMEMBERED_ACCOUNT_TEXT) return std::nullopt;
  std::string digits = digits_of(account);
  if (digits.size() < MIN_REMEMBERED_ACCOUNT || digits.size() > MAX_REMEMBERED_ACCOUNT) return std::nullopt;
  return digits;
}

// Compiles what is known anew.
void compile() REQUIRES(remembered_mu) {
  std::set<std::string> accounts, secrets;
  for (const auto& [a, _] : known.accounts) accounts.insert(a);
  for (const auto& [s, _] : known.secrets) secrets.insert(s);
  for (const auto& [s, _] : known.unconfirmed) secrets.insert(s);
  for (const auto& [_, held] : known.vaults) {
    accounts.insert(held.accounts.begin(), held.accounts.end());
    secrets.insert(held.secrets.begin(), held.secrets.end());
  }
  auto next = std::make_shared<Remembered>();
  next->accounts = AccountMatcher(account_targets({accounts.begin(), accounts.end()}), true);
  next->secrets = SecretMatcher({secrets.begin(), secrets.end()});
  remembered = std::move(next);
}

// Whether a vault holds the account (digits) or secret: then it is masked already, and takes no
// place among the others.
bool vault_holds(std::set<std::string> Held::*which, const std::string& value) REQUIRES(remembered_mu) {
  return std::any_of(known.vaults.begin(), known.vaults.end(),
                     [&](const auto& v) { return (v.second.*which).contains(value); });
}

// Puts value in `list` (at most `most` entries); true when the list changed.
bool note(std::map<std::string, uint64_t>& list, const std::string& value, size_t most) REQUIRES(remembered_mu) {
  const uint64_t turn = ++known.turn;
  if (auto it = list.find(value); it != list.end()) {
    it->second = turn;  // kept fresh
    return false;
  }
  if (list.size() >= most) {
    list.erase(
        std::min_element(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.second < y.second; }));
  }
  list.emplace(value, turn);
  return true;
}

std::string redact_with(const Remembered& r, const std::string& text) {
  // Secrets first: masking a run of digits inside a secret would leave the rest of it standing.
  std::string out = r.secrets.hide(text);
  return r.accounts.empty() ? out : r.accounts.mask(out);
}

Json redact_with(const Remembered& r, const Json& j) {
  if (j.is_string()) return Json(redact_with(r, j.get_ref<const std::string&>()));
  if (j.is_array()) {
    Json out = Json::array();
    for (const auto& v : j) out.push_back(redact_with(r, v));
    return out;
  }
  if (!j.is_object()) return j;
  Json out = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  for (const auto& [k, v] : j.items()) members.emplace_back(redact_with(r, k), redact_with(r, v));
  return out;
}

}  // namespace

void remember_account(std::string_view account) {
  const std::optional<std::string> digits = account_digits(account);
  if (!digits) return;
  MutexLock l(remembered_mu);
  if (vault_holds(&Held::accounts, *digits)) return;
  if (note(known.accounts, *digits, MAX_REMEMBERED_ACCOUNTS)) compile();
}

void remember_secret(std::string_view secret) {
  if (!rememberable_secret(secret)) return;
  const std::string s(secret);
  MutexLock l(remembered_mu);
  // Accepted: it leaves the keys still being checked.
  const bool was_unconfirmed = known.unconfirmed.erase(s) > 0;
  const bool added = !vault_holds(&Held::secrets, s) && note(known.secrets, s, MAX_REMEMBERED_SECRETS);
  if (added || was_unconfirmed) compile();
}

void remember_unconfirmed_secret(std::string_view secret) {
  if (!rememberable_secret(secret)) return;
  const std::string s(secret);
  MutexLock l(remembered_mu);
  if (known.secrets.contains(s) || vault_holds(&Held::secrets, s)) return;  // masked already
  if (note(known.unconfirmed, s, MAX_UNCONFIRMED_SECRETS)) compile();
}

void remember_vault(std::string_view vault, const Json& record) {
  Held now;
  if (record.is_object()) {
    for (const auto& [key, value] : record.items())
      if (key.find("account") != std::string::npos && value.is_string())
        if (auto digits = account_digits(value.get_ref<const std::string&>())) now.accounts.insert(std::move(*digits));
    for (const auto& s : vault_secrets(record))
      if (rememberable_secret(s)) now.secrets.insert(s);
  }
  MutexLock l(remembered_mu);
  auto it = known.vaults.find(vault);
  const Held before = it == known.vaults.end() ? Held{} : it->second;
  if (before == now) return;
  // What the vault no longer holds may still stand in a text written while it did.
  for (const auto& a : before.accounts)
    if (!now.accounts.contains(a)) note(known.accounts, a, MAX_REMEMBERED_ACCOUNTS);
  for (const auto& s : before.secrets)
    if (!now.secrets.contains(s)) note(known.secrets, s, MAX_REMEMBERED_SECRETS);
  if (now.accounts.empty() && now.secrets.empty()) {
    if (it != known.vaults.end()) known.vaults.erase(it);
  } else if (it == known.vaults.end()) {
    known.vaults.emplace(std::string(vault), std::move(now));
  } else {
    it->second = std::move(now);
  }
  compile();
}

std::string redact(const std::string& text) { return redact_with(*snapshot(), text); }

Json redact(const Json& j) { return redact_with(*snapshot(), j); }

std::string redact_prefix(const std::string& text, size_t chars) { return utf8_prefix(redact(text), chars); }

}  // namespace pavo
