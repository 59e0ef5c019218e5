// What the files of the main screens' methods share among themselves.
#pragma once

#include <string>

#include "bridge/everyday.h"
#include "common/json.h"
#include "store/store.h"

namespace pavo::bridge::everyday {

// A refusal: the screen shows the sentence and nothing was changed.
inline Json refusal(const std::string& sentence) { return Json{{"ok", false}, {"error", sentence}}; }

// A number argument; anything else raises InvestorRefusal naming `what`.
double number(const Json& v, const std::string& what);
// A true/false argument; anything else raises InvestorRefusal naming `what`.
bool boolean(const Json& v, const std::string& what);
// A text argument; null reads as empty, anything else raises InvestorRefusal naming `what`.
std::string text(const Json& v, const std::string& what);
// Whether a typed confirm word matches: blanks around it are ignored, nothing else is.
bool confirmed(const Json& typed, const char* word);
// HH:MM:SS of a time.
std::string hms(const DateTime& t);
// The store rows as the screen and the log export read them.
Json activity_json(const std::vector<ActivityRow>& rows);
Json orders_json(const std::vector<OrderRow>& rows);

// The groups of methods, one file each.
void add_dashboard_methods(MethodTable& table, AppView& app, Api& api);
void add_action_methods(MethodTable& table, AppView& app);
void add_settings_methods(MethodTable& table, AppView& app);
void add_export_method(MethodTable& table, AppView& app);

}  // namespace pavo::bridge::everyday
