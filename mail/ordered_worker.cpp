#include "mail/ordered_worker.h"

namespace pw::mail {

OrderedWorker::OrderedWorker() : thread_([this] { Run(); }) {}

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
