// What the futures booster and the overlay share: the time of day on a date, the account
// number as the investor typed it and as the screen and the state files show it, the own
// position the account can really carry, and CME Globex's trading hours. Pure functions;
// safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/kst_time.h"

namespace pavo::futures_common {

// t on its own date at hour:minute, seconds and fraction cleared (the engine's at_time).
DateTime hm(const DateTime& t, HourMinute h);

// A typed account number as the vault keeps it: every "-" removed and white space stripped
// at both ends (inner blanks stay, so a number typed with blanks is refused by the client).
std::string clean_account(std::string_view typed);

// The account shown in the state file and on the screen: "****" + the 5th to 8th characters
// + "-" + the last two, taken after every "-" is removed; empty unless exactly 10 characters
// remain (white space is not removed here).
std::string mask(std::string_view account);

// The part of the own count `own` that the account's actual count can carry: 0 when either is
// 0 or they point different ways, else the one of smaller magnitude (own on a tie).
int64_t clip(int64_t own, int64_t actual);

// True while CME Globex trades at the Korean time n: closed all Saturday, on Sunday before
// 18:00, on Friday from 17:00 and every day from 17:00 to 17:59, US Eastern time, Eastern
// time being Korean time less 13 hours in US summer time (taken from n's Korean date) and less
// 14 hours otherwise. US holidays are not considered.
bool cme_open(const DateTime& n);

}  // namespace pavo::futures_common
