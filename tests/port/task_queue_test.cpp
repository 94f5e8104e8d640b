/*
 * Tests for TaskQueue. Tasks posted through a poster from another thread run in posting order on
 * the thread that calls runUntil. runUntil returns false once its time in milliseconds passes
 * without the predicate holding. A stop from another thread ends a runFor wait early and leaves
 * the queue stopped.
 */
#include "port/task_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lumbra::port {
namespace {

TEST(TaskQueueTest, RunsTasksFromOtherThreadsInPostedOrderOnTheRunningThread) {
  TaskQueue queue;
  std::vector<int> order;
  std::thread::id runner = std::this_thread::get_id();
  bool allOnRunner = true;
  std::thread producer([&] {
    PostFn post = queue.poster();
    for (int i = 0; i < 100; ++i) {
      post([&, i] {
        order.push_back(i);
        // Chained with && so that one task run off the runner thread leaves the flag false for the
        // check after join.
        allOnRunner = allOnRunner && std::this_thread::get_id() == runner;
      });
    }
  });
  EXPECT_TRUE(queue.runUntil([&] { return order.size() == 100; }, 5000));
  producer.join();
  EXPECT_TRUE(allOnRunner);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(TaskQueueTest, RunUntilGivesUpAtTheTimeout) {
  TaskQueue queue;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.runUntil([] { return false; }, 100));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(TaskQueueTest, StopWakesAWaitingRunner) {
  TaskQueue queue;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.stop();
  });
  auto start = std::chrono::steady_clock::now();
  queue.runFor(10000);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(queue.stopped());
}

}  // namespace
}  // namespace lumbra::port
