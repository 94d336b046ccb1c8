/*
 * Runs the same process-wide reset on both sides of a test.
 */
#include "support/game_fixture.h"

#include "platform/engine/process_state.h"

namespace testing_support {

void FreshGameTest::SetUp() {
  engine::resetProcessState();
}

void FreshGameTest::TearDown() {
  engine::resetProcessState();
}

}  // namespace testing_support
