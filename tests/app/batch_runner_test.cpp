#include "app/batch_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace tw {
namespace {

// Jobs that break a rule of the program at some entries, on either half: the jobs done and the
// failure that comes back are those of one thread running the entries in order, though the
// other half runs on to its own end or failure. Each job runs once at most.
TEST(BatchRunner, AFailureComesBackWithTheJobsBeforeItInOrder) {
  const struct {
    const char* name;
    size_t jobs;  // the run's jobs in all
    unsigned cores;
    size_t n;  // the batch's
    std::vector<size_t> failAt;
    size_t ran, onSecond;
  } cases[] = {
      {"too few for two threads", 63, 16, 63, {3}, 4, 0},
      {"one core", 100, 1, 100, {70}, 71, 0},
      {"two cores", 100, 2, 100, {}, 100, 50},
      {"in the first half", 100, 16, 100, {10}, 11 + 50, 50},
      {"at the first half's end", 100, 16, 100, {49}, 50 + 50, 50},
      {"in the second half", 100, 16, 100, {70}, 50 + 21, 20},
      {"at the second half's start", 100, 16, 100, {50}, 50 + 1, 0},
      {"in both halves", 100, 16, 100, {10, 70}, 11 + 21, 20},
      {"a batch of one", 300, 16, 1, {}, 1, 1},
      {"the one fails", 300, 16, 1, {0}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BatchRunner runner(c.jobs, c.cores);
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
    EXPECT_EQ(size_t(std::count(ran.begin(), ran.end(), 1)), c.ran);
    EXPECT_EQ(std::count_if(ran.begin(), ran.end(), [](int n) { return n > 1; }), 0);
    EXPECT_EQ(r.onSecondThread, c.onSecond);
  }
}

}  // namespace
}  // namespace tw
