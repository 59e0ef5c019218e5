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

GuideStep make_step(std::string title, std::string text, std::vector<std::pair<std::string, std::string>> links = {},
            std::string where = "pc", bool ip = false);

// The closing step of every real-account guide and of every mock-account guide.
const GuideStep& paste_step();
const GuideStep& paste_mock_step();

const Guide& kis_guide();
const Guide& kis_guide_mock();
const Guide& kiwoom_guide();
const Guide& kiwoom_guide_mock();
const Guide& ls_guide();
const Guide& ls_guide_mock();
const Guide& db_guide();
const Guide& db_guide_mock();
const Guide& toss_guide();
const Guide& nh_guide();
const Guide& meritz_guide();
// Seven steps to two KIS futures accounts; sent with the futures overlay's screen data.
const Guide& kis_futures_prep();

Json guide_json(const Guide& guide);

}  // namespace pavo::brokers
