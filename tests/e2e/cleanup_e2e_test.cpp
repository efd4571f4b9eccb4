// The suite's clean-up, e2e.CleanUp: a ctest fixture that runs after the
// end-to-end cases (whichever of them ran). It replays the journal of every
// machine whose case went without undoing it, as a case killed at its
// timeout does, and fails with whatever could not be undone.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/e2e/journal.h"

namespace morvel::e2e {
namespace {

TEST(CleanUp, ReplaysTheJournalsOfCasesThatWentWithoutUndoingThem) {
  const std::unique_ptr<Undo> undo = makeUndo();
  for (const Replayed& replayed : replayJournals(MORVEL_E2E_JOURNALS, *undo)) {
    std::printf("replayed %s\n", replayed.journal.c_str());
    for (const std::string& failure : replayed.failures) {
      ADD_FAILURE() << replayed.journal << ": could not " << failure;
    }
  }
}

}  // namespace
}  // namespace morvel::e2e
