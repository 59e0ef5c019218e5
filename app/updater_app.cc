#include "app/updater_app.h"

#include <pthread.h>

#include <cstdlib>
#include <thread>

#include "app/paths.h"
#include "profile/settings.h"

namespace pavo {

bool AppUpdaterHost::futures_on() {
  auto e = app_.engine();
  if (!e) return false;
  return (e->futures() && e->futures()->enabled()) || (e->overlay() && e->overlay()->enabled());
}

bool AppUpdaterHost::setup_screen_open() {
  auto e = app_.engine();
  return e && !e->reading().settings.configured && app_.visible();
}

bool AppUpdaterHost::window_hidden() { return !app_.visible(); }

void AppUpdaterHost::stop_engine(double seconds) {
  // The loop's thread too: a monthly run works on it, not on a thread the engine counts.
  app_.wait_engine(seconds);
}

void AppUpdaterHost::reload_profile() { app_.load(app_.profile()); }

void AppUpdaterHost::activity(const std::string& kind, const std::string& level, const std::string& title,
                              const std::string& body) {
  if (auto e = app_.engine()) e->log_activity(kind, title, body, level);
}

void AppUpdaterHost::notify(const std::string& title, const std::string& body) { app_.notify(title, body); }

bool updater_runs_here() {
#ifdef _WIN32
  return packaged_build() && std::getenv("PAVO_HOME") == nullptr;
#else
  return false;
#endif
}

UpdateThread::~UpdateThread() { stop(); }

void UpdateThread::start(std::shared_ptr<Updater> updater, std::shared_ptr<UpdaterHost> host) {
  std::thread([signal = signal_, updater = std::move(updater), host = std::move(host)] {
    pthread_setname_np(pthread_self(), "update");
    updater->run([&](double seconds) {
      MutexLock l(signal->mu);
      return signal->cv.wait_for(signal->mu, seconds, [&]() REQUIRES(signal->mu) { return signal->stop; });
    });
    {
      MutexLock l(signal->mu);
      signal->ended = true;
    }
    signal->cv.notify_all();
  }).detach();
}

void UpdateThread::stop() {
  {
    MutexLock l(signal_->mu);
    signal_->stop = true;
  }
  signal_->cv.notify_all();
}

bool UpdateThread::wait_ended(double seconds) {
  MutexLock l(signal_->mu);
  return signal_->cv.wait_for(signal_->mu, seconds, [&]() REQUIRES(signal_->mu) { return signal_->ended; });
}

}  // namespace pavo
