#include "bridge/my_ip.h"

#include <cctype>

#include "common/log.h"

namespace pavo::bridge {

bool plausible_ip(const std::string& text) {
  if (text.size() < 3 || text.size() > 45) return false;
  for (unsigned char c : text) {
    if (!std::isxdigit(c) && c != '.' && c != ':') return false;
  }
  return true;
}

std::string my_ip(HttpClient& http, const std::string& base) {
  try {
    HttpRequest req;
    req.url = base + "/v1/ip";
    req.timeout = MY_IP_TIMEOUT;
    HttpResponse res = http.send(req);
    if (res.status != 200) return "";
    Json j = parse_json(res.body);
    if (!j.is_object() || !j.contains("ip") || !j["ip"].is_string()) return "";
    std::string ip = j["ip"].get<std::string>();
    return plausible_ip(ip) ? ip : "";
  } catch (const HttpError& e) {
    log::info("my_ip: " + e.kind());
    return "";
  } catch (const std::exception&) {
    // A parse error's text quotes the reply, which the log never holds.
    log::info("my_ip: unreadable reply");
    return "";
  }
}

}  // namespace pavo::bridge
