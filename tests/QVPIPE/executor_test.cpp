/*
 * Checks that DelegatingExecutor runs nothing itself: each task goes to the function given at
 * construction, and that owner decides when to call it. A task made from a queue takes its item
 * when it is run, not when it is added.
 */
#include "scheduler/executor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "scheduler/delegating_executor.h"

namespace qvpipe {
namespace {

// A queue whose items are names: each run pops the first and reports it.
class NamedItemQueue : public TaskQueue {
 public:
  explicit NamedItemQueue(std::vector<std::string> items) : items_(std::move(items)) {}
  // The queue must not be empty, since front() on an empty vector is undefined; a test may run no
  // more tasks than it gave names.
  void RunNextTask(std::string& task_name) override {
    task_name = items_.front();
    ran_.push_back(items_.front());
    items_.erase(items_.begin());
  }
  const std::vector<std::string>& ran() const { return ran_; }

 private:
  std::vector<std::string> items_;
  std::vector<std::string> ran_;
};

TEST(DelegatingExecutorTest, HandsEveryTaskToItsOwnerWhoRunsQueueItemsInOrder) {
  std::vector<Executor::Task> handed;
  internal::DelegatingExecutor executor(
      [&handed](Executor::Task task) { handed.push_back(std::move(task)); });
  NamedItemQueue queue({"node_a", "node_b"});
  executor.AddTask(&queue);
  // Adding the same queue twice makes two separate tasks, each taking one item.
  executor.AddTask(&queue);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_TRUE(queue.ran().empty());  // nothing runs until the owner says so
  std::string name = "stale";
  handed[0](name);
  EXPECT_EQ(name, "node_a");
  handed[1](name);
  EXPECT_EQ(name, "node_b");
  EXPECT_EQ(queue.ran(), (std::vector<std::string>{"node_a", "node_b"}));
}

TEST(DelegatingExecutorTest, ScheduleHandsOverTheTaskItself) {
  int runs = 0;
  internal::DelegatingExecutor executor([](Executor::Task task) {
    std::string name;
    task(name);
  });
  // The owner here calls the task at once, so the count is already 1 when Schedule returns.
  executor.Schedule([&runs](std::string&) { ++runs; });
  EXPECT_EQ(runs, 1);
}

TEST(DelegatingExecutorTest, DebugAnswersOkForAnyWords) {
  internal::DelegatingExecutor executor([](Executor::Task) {});
  const char* thread[] = {"thread"};
  const char* unknown[] = {"no_such_command", "1", "2"};
  EXPECT_TRUE(executor.Debug(1, thread).ok());
  EXPECT_TRUE(executor.Debug(3, unknown).ok());
  EXPECT_TRUE(executor.Debug(0, nullptr).ok());
}

}  // namespace
}  // namespace qvpipe
