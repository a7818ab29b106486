// The queue's marking worker: jobs in order, never two unfinished, the first
// error brought back to the sending thread, nothing lost at destruction.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "mail/ordered_worker.h"

namespace pw::mail {
namespace {

TEST(OrderedWorker, RunsJobsInOrderAndSubmitWaitsForTheOneBefore) {
  std::vector<int> ran;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  OrderedWorker worker;
  for (int i = 0; i < 200; ++i) {
    worker.Submit([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ran.push_back(i);
      running.fetch_sub(1);
    });
  }
  worker.Finish();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(ran.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
}

TEST(OrderedWorker, TheFirstErrorStopsTheWorkAndReachesTheCaller) {
  OrderedWorker worker;
  bool laterRan = false;
  worker.Submit([] { throw std::runtime_error("disk full"); });
  EXPECT_THROW(worker.Submit([&] { laterRan = true; }), std::runtime_error);
  EXPECT_THROW(worker.ThrowIfFailed(), std::runtime_error);
  try {
    worker.Finish();
    FAIL() << "finished";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  EXPECT_FALSE(laterRan);
}

// A host's cancel signal must reach the host's thread, never the worker's;
// and starting the worker must leave the caller's own mask as it was.
TEST(OrderedWorker, ItsThreadBlocksSignalsAndTheCallersMaskIsUntouched) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  bool intBlocked = false, alarmBlocked = false;
  {
    OrderedWorker worker;
    worker.Submit([&] {
      sigset_t mask;
      pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      intBlocked = sigismember(&mask, SIGINT) == 1;
      alarmBlocked = sigismember(&mask, SIGALRM) == 1;
    });
    worker.Finish();
  }
  EXPECT_TRUE(intBlocked);
  EXPECT_TRUE(alarmBlocked);
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (const int signal : {SIGINT, SIGALRM, SIGTERM, SIGUSR1})
    EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
}

TEST(OrderedWorker, DestructionWaitsForTheUnfinishedJob) {
  std::atomic<bool> done{false};
  {
    OrderedWorker worker;
    worker.Submit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done = true;
    });
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace pw::mail
