#include "app/engine_thread.h"

#include <chrono>
#include <pthread.h>
#include <utility>

namespace pavo {

EngineThread::EngineThread(std::shared_ptr<Engine> engine, double every)
    : engine_(std::move(engine)), every_(every), done_(std::make_shared<Done>()) {
  MutexLock l(mu_);
  start_locked();
}

void EngineThread::start_locked() {
  thread_ = std::thread([engine = engine_, done = done_, every = every_] {
    pthread_setname_np(pthread_self(), "engine");
    for (;;) {
      engine->run_forever(every);  // never raises
      MutexLock dl(done->mu);
      // resume() clears the stop under this lock: a loop that saw the stop just before it was
      // taken back goes round again instead of ending unnoticed.
      if (engine->stopped()) {
        done->done = true;
        break;
      }
    }
    done->cv.notify_all();
  });
}

EngineThread::~EngineThread() {
  MutexLock l(mu_);
  if (!thread_.joinable()) return;
  bool ended;
  {
    MutexLock dl(done_->mu);
    ended = done_->done;
  }
  if (ended)
    thread_.join();
  else
    thread_.detach();
}

bool EngineThread::stop_and_wait(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  engine_->stop();
  {
    MutexLock dl(done_->mu);
    if (!done_->cv.wait_for(done_->mu, seconds, [&]() REQUIRES(done_->mu) { return done_->done; })) return false;
  }
  // The loop has ended; a worker thread of the engine may still be finishing an order run.
  const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
  if (!engine_->wait_stopped(left > 0 ? left : 0)) return false;
  MutexLock l(mu_);
  {
    MutexLock dl(done_->mu);
    // A resume() in between has started the loop again: it is not to be joined here.
    if (!done_->done) return false;
  }
  if (thread_.joinable()) thread_.join();
  return true;
}

void EngineThread::resume() {
  MutexLock l(mu_);
  bool ended;
  {
    MutexLock dl(done_->mu);
    engine_->resume();
    ended = done_->done;
    done_->done = false;
  }
  if (!ended) return;  // the loop goes round again by itself
  if (thread_.joinable()) thread_.join();
  start_locked();
}

}  // namespace pavo
