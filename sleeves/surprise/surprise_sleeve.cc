#include "sleeves/surprise/surprise_sleeve.h"

#include <stdexcept>

#include "common/atomic_file.h"
#include "common/investor_refusal.h"
#include "common/log.h"

namespace pavo::surprise {
namespace {

const std::string DAMAGED =
    "surprise.json 파일이 손상되어 파보 서프라이즈를 바꿀 수 없습니다. 보관된 파일을 확인해 주세요.";
const std::string ALREADY_ON = "파보 서프라이즈가 이미 켜져 있습니다. 새로 시작하려면 먼저 꺼 주세요.";
const std::string STILL_CLOSING = "파보 서프라이즈를 정리하는 중입니다. 들고 있는 종목을 모두 판 뒤 다시 켜 주세요.";

const std::string NO_THRESHOLD =
    "신호 기준값(thresh)이 surprise.json의 params에 저장되기 전에는 파보 서프라이즈가 아무 종목도 사지 않아 켤 수 "
    "없습니다.";

bool holding(const SurpriseFile& s) { return !positions_of(s.positions).empty() || s.hedge_qty > 0; }

// A wind-down that sold everything has nothing left to protect: the sleeve may start afresh.
// Without a stored threshold it would hold the money and never buy.
std::string refusal_of(const SurpriseFile& s) {
  if (s.enabled) {
    if (!effective(s.params).closing) return ALREADY_ON;
    if (holding(s)) return STILL_CLOSING;
  }
  return effective(s.params).thresh ? "" : NO_THRESHOLD;
}

}  // namespace

Surprise::Surprise(SleeveHost& host, JsonFile&& file, DartMaker dart)
    : host_(host), dart_(std::move(dart)), file_(std::move(file)) {
  // A damaged file of a set-up profile loads as the defaults (switched off, no positions, its
  // cash freed): nothing may write them over the investor's file, and the sleeve does nothing
  // until it is put right (the engine halts trading meanwhile). Before the first set-up the
  // engine puts the kept copy out of the way and the file starts from its defaults.
  if (file_.damage() && host_.settings().env) file_.hold_writes();
  MutexLock l(mu_);
  st_ = read_fields<SurpriseFile>(file_.data());
  p_ = effective(st_.params);
}

Surprise::DartMaker Surprise::real_dart() {
  return [](const std::string& key, const Sleep& sleep) {
    AdapterDeps deps;
    deps.sleep = sleep;
    return std::make_unique<Dart>(key, Dart::DEFAULT_TIMEOUT, Dart::DEFAULT_GAP, std::move(deps));
  };
}

SleeveFactory<SurpriseSleeve> Surprise::factory(DartMaker dart, Surprise** built) {
  return [dart = std::move(dart), built](SleeveHost& host, JsonFile&& file) {
    auto s = std::make_unique<Surprise>(host, std::move(file), dart);
    if (built) *built = s.get();
    return s;
  };
}

void Surprise::change(const std::function<void(SurpriseFile&)>& f) {
  SurpriseFile after;
  commit_fields<SurpriseFile>(file_, [&](SurpriseFile& s) {
    f(s);
    after = s;
  });
  MutexLock l(mu_);
  st_ = std::move(after);
}

SurpriseFile Surprise::load() const {
  MutexLock l(mu_);
  st_ = read_fields<SurpriseFile>(file_.data());
  return st_;
}

Surprise::Info Surprise::info() const {
  Info i;
  {
    MutexLock l(mu_);
    st_ = read_fields<SurpriseFile>(file_.data());
    i.file = st_;
    i.p = p_;
  }
  i.queue = queue_of(i.file.queue);
  i.positions = positions_of(i.file.positions);
  return i;
}

bool Surprise::enabled() const { return load().enabled; }

bool Surprise::damaged() const { return file_.damage() && !kept_copies(file_.path(), JsonFile::KEPT_SUFFIX).empty(); }

void Surprise::refuse_if_damaged() const {
  if (damaged()) throw InvestorRefusal(DAMAGED);
}

void Surprise::setup(int64_t amount, const std::optional<Json>& params) {
  refuse_if_damaged();
  const bool given = params && params->is_object() && !params->empty();
  const Date today = host_.now().date();
  SurpriseFile after;
  commit_fields<SurpriseFile>(file_, [&](SurpriseFile& s) {
    if (holding(s)) {
      s.cash += amount;
      s.principal += amount;
    } else {
      s.cash = amount;
      s.principal = amount;
    }
    s.enabled = true;
    s.last_scan = today - 1;
    if (given) {
      s.params = *params;
    } else if (effective(s.params).closing) {
      // Switching on again after a wind-down: its slot cap and its mark go, so it buys again.
      s.params.erase("closing");
      s.params.erase("k");
    }
    after = s;
  });
  MutexLock l(mu_);
  st_ = std::move(after);
  p_ = effective(st_.params);
}

std::string Surprise::setup_refusal() const { return refusal_of(load()); }

Json Surprise::params() const {
  MutexLock l(mu_);
  return Json{{"thresh", p_.thresh ? Json(*p_.thresh) : Json(nullptr)},
              {"k", p_.k},
              {"hold", p_.hold},
              {"hedge", p_.hedge},
              {"closing", p_.closing}};
}

void Surprise::wind_down() {
  SurpriseFile after;
  commit_fields<SurpriseFile>(file_, [&](SurpriseFile& s) {
    s.queue = Json::array();
    if (!s.params.is_object()) s.params = Json::object();
    s.params["k"] = int64_t(positions_of(s.positions).size());
    s.params["closing"] = true;
    after = s;
  });
  MutexLock l(mu_);
  st_ = std::move(after);
  p_ = effective(st_.params);
}

int Surprise::free_slots() const {
  const SurpriseFile s = load();
  MutexLock l(mu_);
  return p_.k - int(positions_of(s.positions).size());
}

}  // namespace pavo::surprise
