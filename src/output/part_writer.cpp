#include "output/part_writer.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file.hpp"
#include "platform/large_memory.hpp"

namespace tw {
namespace {

// Below this much text a second thread costs more than it saves.
constexpr size_t kThreadedText = size_t(8) << 20;

// What the threads of one file share.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  OutputFile* file = nullptr;
  bool opened = false;
  bool stop = false;  // a write failed, a formatter threw, or the file did not open
  size_t next = 0;    // the part whose turn it is to be written
  Error error;
  std::exception_ptr thrown;

  void fail(Error e, std::exception_ptr ex) {
    std::lock_guard lock(mutex);
    if (!error && !thrown) {
      error = std::move(e);
      thrown = std::move(ex);
    }
    stop = true;
    changed.notify_all();
  }
};

// Formats and writes parts first, first + step, …; each write waits for the part before it.
void formatAndWriteInTurn(Shared& sh, PartFormatter& f, char* buffer, const PartPlan& plan,
                          size_t first, size_t step) {
  {
    std::unique_lock lock(sh.mutex);
    sh.changed.wait(lock, [&] { return sh.opened || sh.stop; });
    if (sh.stop) return;
  }
  for (size_t k = first; k < plan.parts; k += step) {
    const char* end = formatPart(f, k, buffer, plan);
    {
      std::unique_lock lock(sh.mutex);
      sh.changed.wait(lock, [&] { return sh.next == k || sh.stop; });
      if (sh.stop) return;
    }
    // Only the part whose turn it is writes, so the file needs no lock.
    if (Error e = sh.file->write(std::string_view(buffer, size_t(end - buffer)))) {
      sh.fail(std::move(e), nullptr);
      return;
    }
    std::lock_guard lock(sh.mutex);
    sh.next = k + 1;
    sh.changed.notify_all();
  }
}

// Runs `work`, passing what it throws to the other thread. A template, not a std::function: a
// thread's work must not allocate before it is guarded, or running out of memory there ends the
// program instead of the run.
template <class Work>
void guarded(Shared& sh, const Work& work) noexcept {
  try {
    work();
  } catch (...) {
    sh.fail(Error(), std::current_exception());
  }
}

}  // namespace

std::unique_ptr<LargeBuffer> partBuffer(const PartPlan& plan) {
  return std::make_unique<LargeBuffer>(plan.partText + kCopyRoom);
}

char* formatPart(PartFormatter& f, size_t k, char* out, const PartPlan& plan) {
  char* end = f.format(k, out);
  if (end < out || size_t(end - out) > plan.partText) contractViolated("part bound exceeded");
  return end;
}

Error writeParts(const std::string& path, const PartedText& text) {
  const PartPlan plan = text.plan();
  const bool threaded =
      plan.textBound >= kThreadedText && plan.parts > 1 && std::thread::hardware_concurrency() > 1;
  size_t workers = threaded ? 2 : 1;
  // Everything that needs memory is made before the file is opened, so running out of it
  // leaves no file behind.
  std::vector<std::unique_ptr<PartFormatter>> formatters;
  std::vector<std::unique_ptr<LargeBuffer>> buffers;
  for (size_t w = 0; w < workers; ++w) {
    formatters.push_back(text.formatter());
    buffers.push_back(partBuffer(plan));
  }

  Shared sh;
  // Declared before the helper thread's guard, so that the file outlives every write to it.
  std::unique_ptr<OutputFile> file;
  std::thread helper;
  if (workers == 2) {
    try {
      helper = std::thread([&] {
        guarded(sh,
                [&] { formatAndWriteInTurn(sh, *formatters[1], buffers[1]->data(), plan, 1, 2); });
      });
    } catch (const std::system_error&) {
      workers = 1;  // no room for another thread: this one does it all
    }
  }
  // The helper thread is always joined, whatever this thread meets.
  struct Join {
    Shared& sh;
    std::thread& t;
    ~Join() {
      if (t.joinable()) {
        sh.fail(Error(), nullptr);
        t.join();
      }
    }
  } join{sh, helper};

  Result<std::unique_ptr<OutputFile>> created = OutputFile::create(path);
  if (!created.ok()) {
    sh.fail(created.err(), nullptr);
  } else {
    file = std::move(created).value();
    std::lock_guard lock(sh.mutex);
    sh.file = file.get();
    sh.opened = true;
    sh.changed.notify_all();
  }
  guarded(sh,
          [&] { formatAndWriteInTurn(sh, *formatters[0], buffers[0]->data(), plan, 0, workers); });
  if (helper.joinable()) helper.join();
  if (sh.thrown) std::rethrow_exception(sh.thrown);
  if (sh.error) return sh.error;
  return file->commit();
}

}  // namespace tw
