// Step-by-step guidance for getting each firm's Open API keys (real and mock accounts) and
// for preparing the two KIS futures accounts. Pure data; link buttons name keys of the
// registry's link tables.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pavo::brokers {

struct GuideStep {
  std::string title;
  std::string text;
  std::vector<std::pair<std::string, std::string>> links;  // [link key, button label]
  std::string where = "pc";  // "pc", "mobile" or "both"; mobile and both steps also offer QR codes
  bool ip = false;           // the step registers this computer's public IP address with the firm

  // {title, text, links: [[key, label], ...], where, ip}
  Json to_json() const;
};

using Guide = std::vector<GuideStep>;

GuideStep S(std::string title, std::string text, std::vector<std::pair<std::string, std::string>> links = {},
            std::string where = "pc", bool ip = false);

// The closing step of every real-account guide and of every mock-account guide.
const GuideStep& PASTE();
const GuideStep& PASTE_MOCK();

const Guide& KIS_GUIDE();
const Guide& KIS_GUIDE_MOCK();
const Guide& KIWOOM_GUIDE();
const Guide& KIWOOM_GUIDE_MOCK();
const Guide& LS_GUIDE();
const Guide& LS_GUIDE_MOCK();
const Guide& DB_GUIDE();
const Guide& DB_GUIDE_MOCK();
const Guide& TOSS_GUIDE();
const Guide& NH_GUIDE();
const Guide& MERITZ_GUIDE();
// Seven steps to two KIS futures accounts; sent with the futures overlay's screen data.
const Guide& KIS_FUTURES_PREP();

Json guide_json(const Guide& guide);

}  // namespace pavo::brokers
