// Helpers shared by the tests of every layer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/error.hpp"
#include "support/memory_file.hpp"
#include "support/whole_file.hpp"

namespace tw::testing {

// Whether `target` (by identity) is the error or any error in its cause chain.
inline bool causedBy(Error e, const Error& target) {
  for (; e; e = e.cause()) {
    if (e == target) return true;
  }
  return false;
}

// Makes the allocation `n` places from now (0: the next one), counted over every thread of the
// test program, throw std::bad_alloc, once; later ones succeed. Stepping `n` up from 0 until an
// operation completes without reaching it fails that operation at each of its allocations in
// turn. (The test program's own operator new, in allocation_test.cpp, does the counting.)
class FailingAllocation {
 public:
  explicit FailingAllocation(long n);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  // Whether the allocation was reached (and failed).
  bool reached() const;
  // The allocations made since then: up to the failing one and it, or all while it is not
  // reached.
  long made() const;
};

// Runs `write` (which returns an Error) with each of its allocations failing in turn, n = 0,
// 1, …, until it completes without reaching the failing one; after each run, `check(done)`
// with done true for that last, complete run. Running out of memory must reach the caller as
// std::bad_alloc, never as an error or a completion. Returns the number of allocations passed.
template <class Write, class Check>
long failEachAllocation(const Write& write, const Check& check) {
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    bool thrown = false, reached = false;
    Error err;
    {
      FailingAllocation failing(n);
      try {
        err = write();
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      reached = failing.reached();
    }
    EXPECT_EQ(thrown, reached);
    if (!reached) {
      EXPECT_FALSE(err) << err.message();
    }
    check(!reached);
    if (!reached || ::testing::Test::HasFatalFailure()) return n;
  }
}

// A fresh folder of its own for each test, removed afterwards. A folder the machine refuses is
// reported with its reason, so a fault of the machine does not read as the test's.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    dir_ = std::filesystem::temp_directory_path(ec);
    ASSERT_FALSE(ec) << "temp_directory_path: " << ec.message();
    dir_ /= "trackwright-" + std::to_string(std::random_device{}()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_, ec);
    ASSERT_FALSE(ec) << "create_directories " << dir_.string() << ": " << ec.message();
  }
  void TearDown() override {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    EXPECT_FALSE(ec) << "remove_all " << dir_.string() << ": " << ec.message();
  }

  // A whole file's bytes; empty when there is no such file.
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
};

}  // namespace tw::testing
