// The thread named "engine" that runs one engine's tick loop, and the bounded wait for it.
#pragma once

#include <memory>
#include <thread>

#include "common/mutex.h"
#include "engine/engine.h"

namespace pavo {

// Starts engine->run_forever() on a thread of its own at construction. Thread-safe: every
// member may be called from any thread.
class EngineThread {
 public:
  explicit EngineThread(std::shared_ptr<Engine> engine, double every = 20);
  // Joins the thread when it has ended; otherwise lets it finish on its own (it keeps the
  // engine alive).
  ~EngineThread();
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  const std::shared_ptr<Engine>& engine() const { return engine_; }
  // Signals the engine to stop and waits until its loop (with an order run on it) and every
  // other thread it started have ended; false when `seconds` passed first.
  bool stop_and_wait(double seconds) EXCLUDES(mu_);
  // Takes the stop back (Engine::resume) and keeps the loop running: a loop that is still
  // going on goes round again, one that has ended is started anew on a fresh thread.
  void resume() EXCLUDES(mu_);

 private:
  void start_locked() REQUIRES(mu_);

  std::shared_ptr<Engine> engine_;
  double every_;
  struct Done {
    Mutex mu;
    CondVar cv;
    bool done GUARDED_BY(mu) = false;
  };
  std::shared_ptr<Done> done_;
  Mutex mu_;
  std::thread thread_ GUARDED_BY(mu_);
};

}  // namespace pavo
