// The queue's marking worker: jobs in order, never two unfinished, the first
// error brought back to the sending thread, nothing lost at destruction.
#include <gtest/gtest.h>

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
