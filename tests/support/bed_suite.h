// A test suite whose tests share one test bed: the namespaces are made in
// SetUpTestSuite, before the first test, and removed after the last; when
// no bed can be made, every test skips with the reason.
//
//   class Poll : public testbed::BedSuite<Poll> {
//    protected:
//     static void SetUpTestSuite() {
//       if (!open_bed()) return;
//       ...                        // peers, then bed_->enter_dut()
//     }
//     static void TearDownTestSuite() {
//       ...                        // stop what runs
//       close_bed();
//     }
//   };
//
// Each suite (the template argument) has a bed of its own. With
// `tests_in_dut`, each test runs with its thread in the dut namespace
// (SetUp enters, TearDown leaves). BedTest instead
// gives every test a bed of its own, with the test's thread in the dut
// namespace.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/netns.h"

namespace testbed {

// The second argument of BedSuite for suites whose tests run in the dut
// namespace.
inline constexpr bool TESTS_IN_DUT = true;

template <typename Suite, bool tests_in_dut = false>
class BedSuite : public ::testing::Test {
 protected:
  // Makes the suite's bed with `links` veth pairs; false, the reason kept
  // for the tests' skip, when none can be made.
  static bool open_bed(int links = 1) {
    bed_ = Bed::create(links, &why_).release();
    return bed_ != nullptr;
  }
  // Moves the calling thread back and removes the bed, if there is one.
  static void close_bed() {
    delete bed_;
    bed_ = nullptr;
  }
  void SetUp() override {
    if (!bed_) GTEST_SKIP() << "network namespace test bed unavailable: " << why_;
    if (tests_in_dut) bed_->enter_dut();
  }
  void TearDown() override {
    if (tests_in_dut && bed_) bed_->leave();
  }

  static inline Bed* bed_ = nullptr;
  static inline std::string why_;
};

class BedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bed_ = Bed::create(1, &why_);
    if (!bed_) GTEST_SKIP() << "network namespace test bed unavailable: " << why_;
    bed_->enter_dut();
  }

  std::unique_ptr<Bed> bed_;  // leaves the dut namespace when it goes
  std::string why_;
};

}  // namespace testbed
