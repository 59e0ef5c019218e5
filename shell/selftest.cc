#include "shell/selftest.h"

#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "app/paths.h"
#include "app/updater_app.h"
#include "bridge/api.h"
#include "bridge/app_view.h"
#include "engine/company_settings.h"
#include "common/version.h"
#include "platform/oscompat.h"
#include "profile/vault.h"
#include "shell/ui_files.h"

namespace pavo {
namespace fs = std::filesystem;
namespace {

constexpr double ENGINE_WAIT = 30;

fs::path make_temp_folder() {
  std::string templ = (fs::temp_directory_path() / "pavo-selftest-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return templ;
}

void require(bool ok, const std::string& text = "") {
  if (!ok) throw std::runtime_error(text);
}

void vault_round_trip(SelftestRun& r) {
  Vault v(r.dir / "vault.bin");
  const Json record = {{"appkey", "selftest"}};
  v.save(record);
  require(v.load() == record, "저장한 키 정보와 다릅니다");
}

void vault_clear(SelftestRun& r) {
  Vault v(r.dir / "vault.bin");
  v.clear();
  require(v.load().empty(), "지운 뒤에도 키 정보가 남았습니다");
}

void app_on_trial(SelftestRun& r) {
  AppOptions o;
  o.home = r.dir;
  // The trial account fills every order at once: waiting between its polls only slows the
  // self-test if the clock falls into the trading window.
  o.engine_options = [](EngineOptions& eo, const std::string&) {
    eo.sleep = [](double) {};
    eo.keep_awake = [] {};  // a temporary profile is no reason to keep the computer awake
  };
  r.app = std::make_unique<App>(std::move(o));
  r.app->load(DEMO_PROFILE);
}

void trial_account(SelftestRun& r) {
  r.total = r.app->engine()->make_broker(Env::Demo)->account_summary().total;
  require(r.total > 0, "체험 계좌 평가금액이 0입니다");
}

// The screen's read-only methods answer ok on the trial profile: every page the investor
// opens first reads through one of them. The bridge reads the shipped presets files as the
// window's does, so that a program installed without them is caught here.
void bridge_methods(SelftestRun& r) {
  bridge::AppBridgeView view(*r.app);
  bridge::Api api(view, shipped_api_options());
  for (const char* method : {"bootstrap", "dashboard", "portfolio", "strategy_info", "surprise_info", "futures_info",
                             "overlay_info", "harvest_info", "settings_get"}) {
    const auto answer = api.call(method, Json::array());
    if (!answer || !answer->value("ok", false))
      throw std::runtime_error(std::string(method) + " " + (answer ? answer->value("error", "") : ""));
  }
}

void updater_folder(SelftestRun& r) {
  AppUpdaterHost host(*r.app);
  const Updater updater(host, r.dir, build::SERVICE_URL);
  require(updater.update_dir() == r.dir / "update", "업데이트 폴더가 다릅니다");
}

void qr_code(SelftestRun& r) {
  bridge::AppBridgeView view(*r.app);
  bridge::Api api(view);
  const auto answer = api.call("qr_svg", Json::array({"kis_app_android"}));
  require(answer && answer->value("ok", false) && answer->value("svg", "").rfind("<svg", 0) == 0,
          answer ? answer->value("error", "") : "");
}

void stop_engine(SelftestRun& r) {
  r.app->quit();
  require(r.app->wait_engine(ENGINE_WAIT), "엔진이 멈추지 않았습니다");
}

}  // namespace

std::vector<SelftestStep> selftest_steps() {
  return {
      {"vault", vault_round_trip},
      {"vault clear", vault_clear},
      {"app", app_on_trial},
      {"demo", trial_account},
      {"bridge", bridge_methods},
      {"updater", updater_folder},
      {"qr_svg", qr_code},
      {"stop", stop_engine},
  };
}

int selftest(std::ostream& out, std::ostream& err) {
  SelftestRun run;
  int status = 0;
  std::string label = "temp";
  try {
    run.dir = make_temp_folder();
    for (const auto& step : selftest_steps()) {
      label = step.label;
      step.run(run);
    }
  } catch (const VaultError& e) {
    // The investor's sentence says only that the keys could not be kept; the cause says what the
    // computer lacks (the session bus, or the Secret Service on it).
    err << "selftest failed: " << label << ": " << e.what() << " (" << e.detail() << ")" << std::endl;
    status = 1;
  } catch (const std::exception& e) {
    err << "selftest failed: " << label << ": " << e.what() << std::endl;
    status = 1;
  }
  run.app.reset();  // stops and waits for its engine before its folder goes
  if (!run.dir.empty()) {
    std::error_code ec;
    fs::remove_all(run.dir, ec);
  }
  if (status == 0) out << "selftest ok " << oscompat::PLATFORM << " " << VERSION << " " << run.total << std::endl;
  return status;
}

}  // namespace pavo
