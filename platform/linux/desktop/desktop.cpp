// The desktop of the simulated Mac: its alert factory, screens,
// notification centre and main queue, made together because a modal run
// posts to the notification centre and serves the main queue.
#include "platform/linux/desktop/desktop.h"

#include <memory>
#include <utility>

#include "platform/linux/desktop/answer_source.h"

namespace morvel::linux_platform {

Desktop makeDesktop(std::unique_ptr<AnswerSource> answers, std::unique_ptr<Transcript> transcript) {
  auto mainQueue = std::make_shared<PendingBlocks>();
  auto observers = std::make_shared<KeyWindowObservers>();
  Desktop desktop;
  desktop.alerts =
      makeAlertFactory(mainQueue, observers, std::move(answers), std::move(transcript));
  desktop.screens = makeScreens();
  desktop.notificationCenter = makeNotificationCenter(observers);
  desktop.mainQueue = makeMainQueue(mainQueue);
  desktop.serveMainQueue = [mainQueue] { mainQueue->serve(); };
  return desktop;
}

}  // namespace morvel::linux_platform
