#include "app/batch_runner.hpp"

#include <system_error>
#include <utility>

namespace tw {

SecondThread::SecondThread() {
  try {
    thread_ = std::thread([this] { serve(); });
  } catch (const std::system_error&) {
    // No room for another thread: the runner runs its jobs on its own.
  }
}

SecondThread::~SecondThread() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return job_ == nullptr; });
    stop_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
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
  return std::exchange(stopped_, Stopped());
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
    stopped_ = stopped;
    job_ = nullptr;
    changed_.notify_all();
  }
}

BatchRunner::BatchRunner(size_t jobs) {
  if (jobs >= kTwoThreadsFrom && std::thread::hardware_concurrency() > 1) second_.emplace();
}

BatchRunner::Ran BatchRunner::run(size_t n, const BatchJob& job) {
  const size_t mid = second_ && second_->running() ? n / 2 : n;
  if (mid < n) second_->start(job, mid, n);
  Ran ran{n, nullptr, 0};
  size_t i = 0;
  try {
    for (; i < mid; ++i) job(i);
  } catch (...) {
    ran.failed = std::current_exception();
    ran.done = i;
  }
  if (mid < n) {
    SecondThread::Stopped stopped = second_->wait();
    // A failure of the first half comes first in entry order.
    if (stopped.thrown && !ran.failed) {
      ran.failed = std::move(stopped.thrown);
      ran.done = stopped.at;
    }
    ran.onSecondThread = stopped.at - mid;
  }
  return ran;
}

}  // namespace tw
