#include "app/batch_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.hpp"

namespace tw {
namespace {

// Jobs that break a rule of the program at some entries, on either half: what ran, and the
// failure that comes back, are those of one thread running the entries in order, except that
// the other half runs on to its own end or failure. Each job runs once at most.
TEST(BatchRunner, AFailureComesBackWithTheJobsBeforeItInOrder) {
  const bool twoCores = std::thread::hardware_concurrency() > 1;
  const struct {
    const char* name;
    size_t jobs, n;  // the run's jobs in all, and this batch's
    std::vector<size_t> failAt;
    size_t ranOnTwo, onSecond;  // with two threads: the jobs that ran, those on the second
  } cases[] = {
      {"too few for two threads", 63, 63, {3}, 4, 0},
      {"none fails", 100, 100, {}, 100, 50},
      {"in the first half", 100, 100, {10}, 11 + 50, 50},
      {"at the first half's end", 100, 100, {49}, 50 + 50, 50},
      {"in the second half", 100, 100, {70}, 50 + 21, 20},
      {"at the second half's start", 100, 100, {50}, 50 + 1, 0},
      {"in both halves", 100, 100, {10, 70}, 11 + 21, 20},
      {"a batch of one", 300, 1, {}, 1, 1},
      {"the one fails", 300, 1, {0}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BatchRunner runner(c.jobs);
    std::vector<int> ran(c.n);
    const BatchRunner::Ran r = runner.run(c.n, [&](size_t i) {
      ++ran[i];
      if (std::count(c.failAt.begin(), c.failAt.end(), i))
        contractViolated(std::to_string(i).c_str());
    });
    const size_t first = c.failAt.empty() ? c.n : c.failAt[0];
    EXPECT_EQ(r.done, first);
    std::string failure;
    try {
      if (r.failed) std::rethrow_exception(r.failed);
    } catch (const ContractViolation& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.failAt.empty() ? "" : std::to_string(first));
    const bool two = twoCores && c.jobs >= kTwoThreadsFrom;
    EXPECT_EQ(size_t(std::count(ran.begin(), ran.end(), 1)),
              two ? c.ranOnTwo : std::min(first + 1, c.n));
    EXPECT_EQ(std::count_if(ran.begin(), ran.end(), [](int n) { return n > 1; }), 0);
    EXPECT_EQ(r.onSecondThread, two ? c.onSecond : 0);
  }
}

}  // namespace
}  // namespace tw
