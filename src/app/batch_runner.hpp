// Running a batch of jobs on one or two threads: the second half of each batch on a second
// thread, which serves every batch of a runner. What a job throws never crosses a thread's
// edge on its own: it comes back as a value, with the jobs that ran before it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tw {

// A job of a batch: job(i) does the batch's entry i, and writes nothing that another entry's job
// reads or writes.
using BatchJob = std::function<void(size_t)>;

// A second thread that runs one range of a job at a time for the runner.
class SecondThread {
 public:
  // Throws std::system_error when no thread can start.
  SecondThread();
  ~SecondThread();
  SecondThread(const SecondThread&) = delete;
  SecondThread& operator=(const SecondThread&) = delete;

  // Starts job(i) for each i from `begin` to `end` in turn; `job` must stay alive until wait().
  void start(const BatchJob& job, size_t begin, size_t end);
  // Waits for the range to end. `at` is the entry whose job threw `thrown`, or the range's end.
  struct Stopped {
    size_t at;
    std::exception_ptr thrown;
  };
  Stopped wait();

 private:
  void serve() noexcept;

  std::mutex mutex_;
  std::condition_variable changed_;
  const BatchJob* job_ = nullptr;  // a range to run, until it has stopped
  size_t begin_{}, end_{};
  Stopped stopped_{};
  bool stop_ = false;
  std::thread thread_;  // last: it starts serving once the rest is made
};

// Fewer jobs than this are run on one thread: starting another costs more.
inline constexpr size_t kTwoThreadsFrom = 64;

class BatchRunner {
 public:
  // For a run of `jobs` jobs in all, on a machine of `cores` cores: a second thread from
  // kTwoThreadsFrom jobs on, only with a second core, and only when it starts.
  explicit BatchRunner(size_t jobs, unsigned cores = std::thread::hardware_concurrency());

  struct Ran {
    // The jobs from entry 0 that ran before the first failure in entry order: all without one.
    size_t done;
    std::exception_ptr failed;  // that failure
    size_t onSecondThread;      // the jobs the second thread ran to their end
  };
  // Runs the jobs of entries 0 to n - 1, the second half on the second thread when there is one,
  // and waits for both halves.
  Ran run(size_t n, const BatchJob& job);

 private:
  std::optional<SecondThread> second_;
};

}  // namespace tw
