#include "platform/runtime/runtime.h"

#include <atomic>
#include <future>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace parlavine::runtime {
namespace {

using namespace std::chrono_literals;

TEST(TaskTexts, Forms) {
  EXPECT_EQ(task_panicked_text("boom"), "task panicked with message \"boom\"");
  EXPECT_EQ(task_panicked_text(""), "task panicked");
  EXPECT_EQ(task_cancelled_text(), "task was cancelled");
}

// A throwing job reaches its failure handler with the task text and the workers go on serving.
TEST(Runtime, ThrowingJobAnswersTaskFailureAndPoolCarriesOn) {
  Runtime rt(RuntimeOptions{.workers = 1});
  std::promise<std::string> failed;
  rt.spawn([] { throw std::runtime_error("disk on fire"); },
           [&](const std::string& text) { failed.set_value(text); });
  std::string text = failed.get_future().get();
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(task panicked with message "disk on fire")"))) << text;

  std::promise<int> after;
  rt.spawn([&] { after.set_value(42); });
  EXPECT_EQ(after.get_future().get(), 42);

  std::promise<std::string> other;
  rt.spawn([] { throw 5; }, [&](const std::string& t) { other.set_value(t); });
  EXPECT_TRUE(std::regex_match(other.get_future().get(), std::regex(R"(task panicked)")));
}

TEST(Runtime, RunBlockingHandsValueOrFailureToDoneOnce) {
  Runtime rt;
  std::promise<Result<int>> ok, bad;
  rt.run_blocking<int>([] { return Result<int>(3); }, [&](Result<int> r) { ok.set_value(std::move(r)); });
  rt.run_blocking<int>([]() -> Result<int> { throw std::logic_error("nope"); },
                       [&](Result<int> r) { bad.set_value(std::move(r)); });
  auto a = ok.get_future().get();
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, 3);
  auto b = bad.get_future().get();
  ASSERT_FALSE(b.ok());
  EXPECT_NE(b.error().text.find("panicked with message \"nope\""), std::string::npos);

  // A `done` that throws is not called a second time with the failure.
  std::atomic<int> calls{0};
  std::promise<void> seen;
  rt.run_blocking<int>([] { return Result<int>(1); }, [&](Result<int>) {
    if (++calls == 1) {
      seen.set_value();
      throw std::runtime_error("done failed");
    }
  });
  seen.get_future().wait();
  rt.shutdown();
  EXPECT_EQ(calls.load(), 1);
}

// Blocking work never starves the command workers, and the blocking pool grows past the worker count.
TEST(Runtime, BlockingPoolGrowsWhileWorkersStayFree) {
  Runtime rt(RuntimeOptions{.workers = 2});
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 8; ++i)
    rt.spawn_blocking([&, gate] {
      ++started;
      gate.wait();
    });
  while (started.load() < 8) std::this_thread::sleep_for(1ms);
  std::promise<void> worker_ran;
  rt.spawn([&] { worker_ran.set_value(); });
  EXPECT_EQ(worker_ran.get_future().wait_for(10s), std::future_status::ready);
  release.set_value();
}

TEST(Runtime, ShutdownDrainsQueueThenCancelsLateWork) {
  auto rt = std::make_unique<Runtime>(RuntimeOptions{.workers = 1});
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) rt->spawn([&] {
      std::this_thread::sleep_for(1ms);
      ++ran;
    });
  rt->shutdown();
  EXPECT_EQ(ran.load(), 20);
  std::string late;
  rt->spawn([] {}, [&](const std::string& t) { late = t; });
  EXPECT_TRUE(std::regex_match(late, std::regex(R"(task was cancelled)"))) << late;
}

// A job still running after the grace period is logged and left running; the runtime object can go.
TEST(Runtime, ShutdownGivesUpOnStuckJobAfterGrace) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  {
    Runtime rt(RuntimeOptions{.workers = 1});
    rt.spawn_blocking([done] {
      std::this_thread::sleep_for(300ms);
      done->set_value();
    });
    std::this_thread::sleep_for(20ms);
    rt.shutdown(10ms);
  }
  EXPECT_EQ(finished.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace parlavine::runtime
