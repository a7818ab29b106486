// One worker thread that runs jobs in the order they were given, so the
// queue sender can mark one e-mail in its database while the next e-mail is
// composed and on the wire. At most one job is ever unfinished: Submit
// waits for the previous job first. So however the process dies, at most
// one accepted e-mail is still being marked besides the one on the wire.
//
// A job that raises stops the worker; Submit and Finish then raise that
// error in the caller's thread, and no later job runs. The destructor
// waits for the unfinished job and drops its error. The worker thread
// blocks every signal, so the host's handlers run on the host's threads.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace pw::mail {

class OrderedWorker {
 public:
  OrderedWorker();
  ~OrderedWorker();
  OrderedWorker(const OrderedWorker &) = delete;
  OrderedWorker &operator=(const OrderedWorker &) = delete;

  void Submit(std::function<void()> job);
  // Raises the error of a job that failed, without waiting for one that runs.
  void ThrowIfFailed();
  // Waits until every job has run; raises the first error.
  void Finish();

 private:
  void Run();
  // With the lock held: waits for the unfinished job, raises its error.
  void WaitIdle(std::unique_lock<std::mutex> &lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::function<void()>> job_;  // given, not yet finished
  bool stopping_ = false;
  std::exception_ptr error_;
  std::thread thread_;  // last: starts once the state above exists
};

}  // namespace pw::mail
