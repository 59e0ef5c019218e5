#include "app/updater.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>

#include "adapters/curl_http_client.h"
#include "app/updater_settings.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "common/text.h"
#include "common/version.h"
#include "platform/spawn.h"

namespace pavo {
namespace {

constexpr const char* PREFIX = "PAVO-Setup-";
constexpr size_t CHUNK = 1 << 20;
// A signature file is 384 bytes; anything much larger is not one.
constexpr size_t MAX_SIGNATURE_REPLY = 4096;

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The key's RSA public key; none when the text holds no readable key.
Pkey read_public_key(const std::string& pem) {
  if (pem.empty()) return nullptr;
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return Pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// The built-in key's form: RSA, a 3072-bit modulus, the public exponent 65537.
bool release_key_form(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA ||
      static_cast<size_t>(EVP_PKEY_get_size(key)) != Updater::SIGNATURE_BYTES)
    return false;
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1) return false;
  const bool ok = BN_is_word(e, 65537);
  BN_free(e);
  return ok;
}

bool digits_and_dots(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The parts of a dotted version as whole numbers; none when any part is not one.
std::optional<std::vector<std::string>> version_parts(const std::string& v) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = v.find('.', start);
    std::string part = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    // Compared as numbers of any length: leading zeros go, then the longer is the greater.
    part.erase(0, std::min(part.find_first_not_of('0'), part.size() - 1));
    parts.push_back(std::move(part));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

std::string text_or_empty(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

}  // namespace

bool newer(const std::string& a, const std::string& b) {
  if (a.empty()) return false;
  const auto pa = version_parts(a);
  const auto pb = version_parts(b);
  if (!pa || !pb) return false;
  const size_t n = std::min(pa->size(), pb->size());
  for (size_t i = 0; i < n; ++i) {
    const std::string& x = (*pa)[i];
    const std::string& y = (*pb)[i];
    if (x.size() != y.size()) return x.size() > y.size();
    if (x != y) return x > y;
  }
  return pa->size() > pb->size();
}

bool quiet_time(const DateTime& now, bool futures) {
  const int wd = now.date().weekday();
  // Futures trade on weekday nights and into Saturday morning.
  if (futures) return wd == 6 || (wd == 5 && now.hour() >= 8);
  return wd >= 5 || now.hour() < 8 || now.hour() >= 16;
}

Updater::Updater(UpdaterHost& host, std::filesystem::path home, std::string server, UpdaterOptions options)
    : host_(host),
      home_(std::move(home)),
      server_(std::move(server)),
      http_(options.http ? std::move(options.http) : default_http_client()),
      key_pem_(options.public_key_pem.empty() ? std::string(build::UPDATE_KEY_PEM) : std::move(options.public_key_pem)),
      hosts_(options.download_hosts.empty() ? build::download_hosts() : std::move(options.download_hosts)),
      version_(options.running_version.empty() ? std::string(VERSION) : std::move(options.running_version)),
      clock_(options.clock ? std::move(options.clock) : Clock(now_kst)),
      sleep_(std::move(options.sleep)),
      launch_(std::move(options.launch)),
      max_bytes_(options.max_bytes > 0 ? options.max_bytes : MAX_BYTES) {
  // A build without a key refuses every installer; a key that is there must be the right one.
  if (!key_pem_.empty()) {
    Pkey key = read_public_key(key_pem_);
    if (!key || !release_key_form(key.get()))
      throw std::invalid_argument("update signature key is not a 3072-bit RSA public key with exponent 65537");
  }
  if (!sleep_) sleep_ = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  if (!launch_) {
    launch_ = [](const std::filesystem::path& path, const std::vector<std::string>& args) {
      std::vector<std::string> argv{path.string()};
      argv.insert(argv.end(), args.begin(), args.end());
      oscompat::spawn_quiet(argv);
    };
  }
}

int64_t Updater::epoch_seconds(const DateTime& kst) const {
  return static_cast<int64_t>(std::floor(static_cast<double>(kst.micros()) / 1e6)) - 9 * 3600;
}

// --- update.json --------------------------------------------------------------------------

Json Updater::read_record() const {
  std::ifstream in(record_path(), std::ios::binary);
  if (!in) return Json::object();
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json j;
  try {
    j = parse_json(text);
  } catch (const std::exception&) {
    return Json::object();
  }
  // Anything but the expected shape counts as no record: the next check writes a fresh one.
  if (!j.is_object() || !j.contains("version")) return Json::object();
  if (!j["version"].is_string() || !j.value("url", Json()).is_string() ||
      !j.value("tries", Json()).is_number_integer() || !j.value("last_try", Json()).is_number())
    return Json::object();
  return j;
}

void Updater::save_record(const Json& record) const {
  std::filesystem::create_directories(home_);
  write_file_atomic(record_path(), dump_compact(record, false), home_ / "update.tmp");
}

void Updater::clear_installers() const {
  std::error_code ec;
  if (!std::filesystem::is_directory(update_dir(), ec)) return;
  for (const auto& entry : std::filesystem::directory_iterator(update_dir(), ec))
    if (entry.path().filename().string().starts_with(PREFIX)) remove_quietly(entry.path());
}

// --- the loop -----------------------------------------------------------------------------

void Updater::run(const StopWait& stop) {
  while (!stop(STEP_EVERY)) {
    try {
      step();
    } catch (const std::exception& e) {
      log::warning(std::string("자동 업데이트: ") + e.what());
    }
  }
}

void Updater::step(std::optional<DateTime> now_opt) {
#ifdef __APPLE__
  return;
#endif
  const DateTime now = now_opt ? *now_opt : clock_();
  Json record = read_record();
  if (record.contains("version") && !newer(record["version"].get<std::string>(), version_)) {
    record = Json::object();
    save_record(record);
    clear_installers();
  }

  if (!checked_ || now.seconds_since(last_check_) >= CHECK_EVERY) {
    const auto [version, url] = latest();
    last_check_ = now;
    checked_ = true;
    if (newer(version, version_) && version != text_or_empty(record, "version")) {
      record = Json{{"version", version}, {"url", url}, {"tries", 0}, {"last_try", 0}};
      save_record(record);
    }
  }

  if (!record.contains("version")) return;
  const std::string version = record["version"].get<std::string>();
  if (record["tries"].get<int64_t>() >= MAX_TRIES) return;
  const int64_t t = epoch_seconds(now);
  if (static_cast<double>(t) - record["last_try"].get<double>() < RETRY_EVERY) return;

  std::filesystem::path installer;
  try {
    installer = download(version, record["url"].get<std::string>());
  } catch (const BadSignature& e) {
    record["tries"] = record["tries"].get<int64_t>() + 1;
    record["last_try"] = t;
    save_record(record);
    log::warning(std::string("자동 업데이트: ") + e.what());
    host_.activity(
        "update", "warn", "새 버전 " + version + " 자동 설치를 못 했습니다",
        std::string(e.what()) + ". 설치하지 않았습니다. 홈페이지에서 직접 받기 전에 고객센터에 알려 주세요.");
    return;
  }

  if (!quiet_time(now, host_.futures_on())) return;
  if (host_.setup_screen_open()) return;

  record["tries"] = record["tries"].get<int64_t>() + 1;
  record["last_try"] = t;
  save_record(record);
  install(installer, version);
}

// --- the service --------------------------------------------------------------------------

std::pair<std::string, std::string> Updater::latest() {
  std::string base = server_;
  while (base.ends_with('/')) base.pop_back();
  HttpRequest req;
  req.url = base + "/v1/site";
  req.timeout = 15;
  const HttpResponse reply = http_->send(req);
  if (reply.status != 200)
    throw InvestorRefusal("업데이트 정보를 받지 못했습니다(http " + std::to_string(reply.status) + ")");
  Json j;
  try {
    j = parse_json(reply.body);
  } catch (const std::exception&) {
    throw InvestorRefusal("업데이트 정보를 읽을 수 없습니다");
  }
  if (!j.is_object() || !j.contains("product") || !j["product"].is_object())
    throw InvestorRefusal("업데이트 정보에 제품 항목이 없습니다");
  const Json& product = j["product"];
  const std::string version = text_or_empty(product, "latest_version");
  std::string url;
  if (auto d = product.find("downloads"); d != product.end() && d->is_object()) url = text_or_empty(*d, "win");
  // The version names files in the update folder and is shown to the investor: nothing but
  // digits and dots may come through.
  if (!version.empty() && !digits_and_dots(version)) throw InvestorRefusal("업데이트 버전 표기가 이상합니다");
  return {version, url};
}

// --- download -----------------------------------------------------------------------------

std::filesystem::path Updater::download(const std::string& version, const std::string& address) {
  if (!digits_and_dots(version)) throw InvestorRefusal("업데이트 버전 표기가 이상합니다");
  const std::filesystem::path dir = update_dir();
  const std::filesystem::path exe = dir / (PREFIX + version + ".exe");
  const std::filesystem::path sig = dir / (PREFIX + version + ".exe.sig");
  const std::filesystem::path part = dir / (PREFIX + version + ".part");

  std::error_code ec;
  if (std::filesystem::exists(exe, ec)) {
    std::ifstream in(sig, std::ios::binary);
    if (in) {
      const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (signed_ok(exe, s)) return exe;
    }
    remove_quietly(exe);
  }

  // The host is read by the same parser the client uses, so "https://maker@evil/" and the
  // like cannot pass a text comparison and then go elsewhere.
  const auto url = parse_url(address);
  if (!address.starts_with("https://") || !url || url->scheme != "https" ||
      std::find(hosts_.begin(), hosts_.end(), lower_ascii(url->host)) == hosts_.end())
    throw InvestorRefusal("설치 파일 주소가 이상합니다: " + address);

  std::filesystem::create_directories(dir);
  clear_installers();

  fetch_installer(address, part);

  // A signature that could not be fetched says nothing about the installer: an ordinary
  // download failure, tried again at the next pass without using one of the version's tries.
  std::string signature;
  try {
    signature = fetch_signature(address);
  } catch (const HttpError& e) {
    remove_quietly(part);
    throw InvestorRefusal("설치 파일 서명을 받지 못했습니다(" + e.kind() + ")");
  }
  if (!signed_ok(part, signature)) {
    remove_quietly(part);
    throw BadSignature("설치 파일 서명이 맞지 않습니다");
  }
  write_file_atomic(sig, signature, default_tmp_path(sig));
  std::filesystem::rename(part, exe);
  return exe;
}

void Updater::fetch_installer(const std::string& address, const std::filesystem::path& part) {
  int64_t received = 0;
  bool whole = true;  // false: cut off above the ceiling, or shorter or longer than announced
  try {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) throw std::system_error(errno, std::generic_category(), "update download file");
    std::string chunk;
    chunk.reserve(CHUNK);
    auto flush = [&] {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
      return static_cast<bool>(out);
    };
    HttpRequest req;
    req.url = address;
    req.timeout = 60;
    req.on_body = [&](std::string_view piece) {
      received += static_cast<int64_t>(piece.size());
      if (received > max_bytes_) return whole = false;
      chunk.append(piece);
      return chunk.size() < CHUNK || flush();
    };
    HttpResponse reply;
    try {
      reply = http_->send(req);
    } catch (const HttpError& e) {
      // A body cut short of its announced length is a size fault like any other.
      if (e.kind() == "incomplete reply") whole = false;
      if (whole) throw;
    }
    if (whole) {
      // A redirect is refused like any other status: the file must come from the host checked.
      if (reply.status != 200)
        throw InvestorRefusal("설치 파일을 받지 못했습니다(http " + std::to_string(reply.status) + ")");
      if (!flush() || !out.flush()) throw std::system_error(EIO, std::generic_category(), "update download file");
      const auto announced = parse_integer(reply.header("content-length"));
      if (announced && *announced > 0 && *announced != received) whole = false;
    }
  } catch (...) {
    remove_quietly(part);
    throw;
  }
  if (whole && received >= MIN_BYTES) {
    std::ifstream in(part, std::ios::binary);
    char head[2] = {0, 0};
    in.read(head, 2);
    if (in && head[0] == 'M' && head[1] == 'Z') return;
  }
  remove_quietly(part);
  throw InvestorRefusal("설치 파일이 온전하지 않습니다(" + std::to_string(received) + "바이트)");
}

std::string Updater::fetch_signature(const std::string& address) {
  HttpRequest req;
  req.url = address + ".sig";
  req.timeout = 30;
  std::string body;
  req.on_body = [&](std::string_view piece) {
    body.append(piece);
    return body.size() <= MAX_SIGNATURE_REPLY;
  };
  const HttpResponse reply = http_->send(req);
  if (reply.status != 200) throw HttpError("http " + std::to_string(reply.status));
  return body;
}

bool Updater::signed_ok(const std::filesystem::path& path, const std::string& signature) const {
  if (signature.size() != SIGNATURE_BYTES) return false;
  Pkey key = read_public_key(key_pem_);
  if (!key) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // An RSA key verifies with PKCS#1 v1.5 padding unless told otherwise.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  std::vector<char> buf(CHUNK);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const std::streamsize n = in.gcount();
    if (n > 0 && EVP_DigestVerifyUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1) return false;
  }
  if (!in.eof()) return false;
  return EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size()) ==
         1;
}

// --- install ------------------------------------------------------------------------------

void Updater::install(const std::filesystem::path& path, const std::string& version, double wait) {
  log::info("자동 업데이트 " + version_ + " → " + version);
  host_.activity("update", "info", "새 버전 " + version + "을 설치합니다",
                 "잠깐 꺼졌다가 자동으로 다시 켜집니다. 보유 종목과 설정은 그대로입니다.");
  host_.notify("PAVO " + version + " 업데이트", "잠깐 꺼졌다가 1분 안에 자동으로 다시 켜집니다.");
  // A running order check finishes before the installer closes the program.
  host_.stop_engine(ENGINE_WAIT);

  std::vector<std::string> args{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-"};
  if (host_.window_hidden()) args.push_back("/BACKGROUND=1");
  std::string message;
  try {
    launch_(path, args);
    // The installer closes this program during the wait; coming back means it did not.
    sleep_(wait);
    message = "설치 파일이 이 프로그램을 끄지 못했습니다(백신·스마트 앱 컨트롤 등)";
  } catch (const std::exception& e) {
    message = std::string("설치 파일 실행 실패: ") + e.what();
  }
  log::warning("자동 업데이트 실패: " + message);
  host_.reload_profile();
  host_.activity("update", "warn", "새 버전 " + version + " 자동 설치를 못 했습니다",
                 message + ". 설정 → 업데이트에서 직접 받아 설치해 주세요.");
}

}  // namespace pavo
