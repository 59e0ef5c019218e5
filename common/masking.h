// What no text the program writes may carry: the investor's account numbers (masked to "****"
// and their last four digits) and the vault's keys, secrets and tokens (hidden as "[비공개]").
//
// The process remembers every account and key a vault holds, those the investor typed and had
// accepted, and for a short while the keys just typed and sent for a check; redact() masks them
// all, in time that grows with the text, not with how many there are. What carries outside text
// (a firm's or a service's reply, an exception's text) goes through it on its way out: the log,
// the desktop notices, the screen's answers, pavo.db's activity and order messages and the state
// files' error texts. The program's own values (times, dates, amounts, codes, ids) never do: a
// value the program reads back stays as it wrote it. The support export adds the account-like
// numbers on top.
//
// The pure functions depend only on their arguments; the remembered set is shared by the
// whole process under its own lock. Every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pavo {

// What a hidden secret becomes.
inline constexpr const char* HIDDEN = "[비공개]";

// The text with every given account number, and any other 8-2 account-like number, masked.
//
// An account (its digits; fewer than 6 are not searched for) is found in every way a person or
// a program writes it: with neighbouring digits parted by nothing, by one blank (of any width,
// a zero-width space too), by one hyphen or dash (of any width) or by such a dash with a blank
// on either side ("1111 - 2222 - 03"), in full-width digits, and
// with no digit (of either width) directly before or after; it becomes "****" and its last four
// digits. An account longer than 8 digits is also found by its first 8 digits alone, written as
// one run of digits (the form the firms' requests carry, CANO=12345678&ACNT_PRDT_CD=01), which
// become "****" and the 5th to 8th digit: parted, 8 digits are as often a date ("2025-03-06"
// for an account 20250306-01) or a code and a count. An account of 8 digits is also found with
// a 2-digit product code directly after it or past one dash ("1234567810", "12345678-10"), which
// become "****5678-10". Any remaining 8 digits, hyphen, 2 digits become
// ****{digits 5-8}-{2 digits}. The text is expected as UTF-8; bytes that are not count as
// neither digit nor separator.
std::string mask_accounts(const std::string& text, const std::vector<std::string>& accounts);

// The secrets a vault record keeps: its app key and secret, company and OpenDART keys, and the
// stored access token, never the token record's other fields (firm, environment, expiry).
std::vector<std::string> vault_secrets(const Json& vault);

// The text with every secret hidden as HIDDEN, also where a JSON text escaped it (with or without
// "\/" for "/") and where a URL or a form percent-encoded it (hex digits of either case, a blank
// as "+" or "%20"), or one of these forms inside another. A secret of
// 8 characters or more is hidden wherever it stands; a shorter one only where no letter or
// digit touches it, so that it is not found inside other words. Secrets that overlap in the
// text are hidden as one.
std::string hide_secrets(std::string text, const std::vector<std::string>& secrets);

// What the process remembers. An account is 8 to 20 digits (Kiwoom's key is bound to an account
// of 8; a shorter number would be a share code (6) as often as not; none is longer), written in
// at most 64 characters. A secret is 8 to 2,048 characters of printable ASCII without blanks:
// the firms' keys, secrets and tokens and OpenDART's keys all are, and a shorter one or one with
// a blank or a Korean letter is a word typed in the wrong field, which masking would then hide
// wherever it stands.
inline constexpr size_t MIN_REMEMBERED_ACCOUNT = 8;
inline constexpr size_t MAX_REMEMBERED_ACCOUNT = 20;
inline constexpr size_t MAX_REMEMBERED_ACCOUNT_TEXT = 64;
inline constexpr size_t MIN_REMEMBERED_SECRET = 8;
inline constexpr size_t MAX_REMEMBERED_SECRET = 2048;
// How many accounts and secrets typed and accepted in this run the process keeps; when a new
// one comes, the one remembered longest ago makes room. What a vault holds is apart from them,
// takes no place among them and is always kept, however many come; what leaves a vault (a
// replaced key, yesterday's token) joins them.
inline constexpr size_t MAX_REMEMBERED_ACCOUNTS = 64;
inline constexpr size_t MAX_REMEMBERED_SECRETS = 64;
// How many keys sent for a check and not yet accepted stay masked, the newest, apart from the
// rest: a refusal that repeats the key is written right after the check, and a refused key
// takes no place among the accepted ones.
inline constexpr size_t MAX_UNCONFIRMED_SECRETS = 8;

// Remembers an account number (any written form) for the rest of the process, or until 64
// newer ones pushed it out; anything that is no account is passed over. Callers pass only an
// account that was checked: a number the investor mistyped stays readable.
void remember_account(std::string_view account);
// Remembers a key, secret or token in the same way, once it was accepted (the firm or the
// service answered it); anything outside the form above is passed over.
void remember_secret(std::string_view secret);
// Masks a key of that form while it is sent for a check and among the MAX_UNCONFIRMED_SECRETS
// newest so sent; remember_secret() once it is accepted.
void remember_unconfirmed_secret(std::string_view secret);
// What the vault `vault` (any name that tells one vault from another) holds now: its account
// numbers (every key that names an account) and vault_secrets(), masked for as long as it holds
// them. What it held before and no longer does is remembered as accepted; an empty record
// (a cleared vault) leaves nothing of it apart.
void remember_vault(std::string_view vault, const Json& record);

// The text with every remembered secret hidden and every remembered account masked in the
// forms mask_accounts() finds an account by, except that a written form whose first three
// groups of digits make a calendar date ("2025-03-06 01:00" for an account 20250306-01) is left
// as the date.
std::string redact(const std::string& text);
// The same for every string of j, keys included; numbers, booleans and nulls stay as they are.
Json redact(const Json& j);
// redact(text) cut to at most `chars` characters (UTF-8): masked first, so that a cut never
// splits a secret or an account into a piece that is no longer found.
std::string redact_prefix(const std::string& text, size_t chars);

}  // namespace pavo
