#include "app/batch_runner.hpp"

#include <system_error>
#include <utility>

namespace tw {

SecondThread::SecondThread() : thread_([this] { serve(); }) {}

SecondThread::~SecondThread() {
  {
    // A range still to run is run first.
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

void SecondThread::start(const BatchJob& job, size_t begin, size_t end) {
  std::lock_guard lock(mutex_);
  job_ = &job;
  begin_ = begin;
  end_ = end;
  changed_.notify_all();
}

SecondThread::Stopped SecondThread::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return job_ == nullptr; });
  return std::move(stopped_);
}

void SecondThread::serve() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return job_ != nullptr || stop_; });
    if (job_ == nullptr) return;
    const BatchJob& job = *job_;
    Stopped stopped{begin_, nullptr};
    const size_t end = end_;
    lock.unlock();
    try {
      for (; stopped.at < end; ++stopped.at) job(stopped.at);
    } catch (...) {
      stopped.thrown = std::current_exception();
    }
    lock.lock();
    stopped_ = std::move(stopped);
    job_ = nullptr;
    changed_.notify_all();
  }
}

BatchRunner::BatchRunner(size_t jobs, unsigned cores) {
  if (jobs < kTwoThreadsFrom || cores < 2) return;
  try {
    second_.emplace();
  } catch (const std::system_error&) {
    // No room for another thread: the runner runs every job on its own.
  }
}

BatchRunner::Ran BatchRunner::run(size_t n, const BatchJob& job) {
  const size_t mid = second_ ? n / 2 : n;
  if (second_) second_->start(job, mid, n);
  Ran ran{n, nullptr, 0};
  size_t i = 0;
  try {
    for (; i < mid; ++i) job(i);
  } catch (...) {
    ran.failed = std::current_exception();
    ran.done = i;
  }
  if (second_) {
    SecondThread::Stopped stopped = second_->wait();
    ran.onSecondThread = stopped.at - mid;
    // A failure of the first half comes first in entry order. Without one, the batch ends
    // where the second half stopped: at a failure, or at its end.
    if (!ran.failed) {
      ran.failed = std::move(stopped.thrown);
      ran.done = stopped.at;
    }
  }
  return ran;
}

}  // namespace tw
