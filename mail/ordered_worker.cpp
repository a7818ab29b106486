#include "mail/ordered_worker.h"

#include <pthread.h>
#include <signal.h>

namespace pw::mail {

namespace {

// A host's signal handlers belong on the host's own threads: a database
// server's cancel handler, run on this thread, would touch state its own
// thread owns. The thread inherits the mask it starts with, so it starts
// with every signal blocked and the caller's mask comes back at once.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked &) = delete;
  SignalsBlocked &operator=(const SignalsBlocked &) = delete;

 private:
  sigset_t previous_;
};

std::thread StartWithSignalsBlocked(std::function<void()> body) {
  const SignalsBlocked blocked;
  return std::thread(std::move(body));
}

}  // namespace

OrderedWorker::OrderedWorker() : thread_(StartWithSignalsBlocked([this] { Run(); })) {}

OrderedWorker::~OrderedWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void OrderedWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return job_ || stopping_; });
    if (!job_) return;
    lock.unlock();
    std::exception_ptr error;
    try {
      (*job_)();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    job_.reset();
    if (error && !error_) error_ = error;
    changed_.notify_all();
  }
}

void OrderedWorker::WaitIdle(std::unique_lock<std::mutex> &lock) {
  changed_.wait(lock, [this] { return !job_; });
  if (error_) std::rethrow_exception(error_);
}

void OrderedWorker::Submit(std::function<void()> job) {
  {
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
    job_ = std::move(job);
  }
  changed_.notify_all();
}

void OrderedWorker::ThrowIfFailed() {
  std::lock_guard lock(mutex_);
  if (error_) std::rethrow_exception(error_);
}

void OrderedWorker::Finish() {
  std::unique_lock lock(mutex_);
  WaitIdle(lock);
}

}  // namespace pw::mail
