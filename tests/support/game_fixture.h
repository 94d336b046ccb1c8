// Set-up shared by the game tests: a fresh launch before and after each test.
#pragma once

#include <gtest/gtest.h>

#include "platform/engine/log.h"
#include "platform/engine/process_state.h"

namespace testing_support {

// A test between fresh launches: console output off while it runs, and every module's
// process state (engine::resetProcessState: the game's statics, the kit facade, a fresh
// memory store...) reset before and after.
class FreshGameTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  engine::QuietConsole quiet_;
};

}  // namespace testing_support
