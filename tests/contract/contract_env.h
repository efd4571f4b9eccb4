// The platform services that the contract tests run against, made by the
// factory of the platform the tests are built on (linux_factory.cpp for the
// simulated Mac, macos_factory.mm for a Mac), as LevelDB's env_test runs
// against Env::Default() of whatever platform it is built on.
//
// The tests state what the portable code relies on of each service, through
// the interfaces of platform/ only. What they need around the services (a
// folder to work in, extended attributes to set and read, preferences stored
// and read as another process would) differs between the platforms, and is
// done here, so that every test is written once.
//
// Left out, because no test of one process can watch them on both platforms
// without a person or a second program:
//   AlertFactory, Window, Screens  a modal run waits for a user, and the
//                      screens are the machine's own (tests/linux and the
//                      alert tests through the test hook on a Mac)
//   MainQueue, RunLoop served only by a running main loop or a modal run
//   Workspace, RunningApplications  they start and list other programs (the
//                      end-to-end suite, with the sample app)
//   Application, Process  activation has nothing to read back; exit ends the
//                      test program
// Of the notification centre, only what needs no window of the platform's
// own: that it ignores another maker's window and token.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/bundles.h"
#include "platform/error.h"
#include "platform/extended_attributes.h"
#include "platform/file_manager.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/system_version.h"
#include "platform/user_defaults.h"
#include "platform/uuid_source.h"

namespace morvel::contract {

class ContractEnv {
 public:
  virtual ~ContractEnv() = default;

  // The services under test: the very ones the setup gets from its platform.
  virtual FileManager& fileManager() = 0;
  virtual ExtendedAttributes& extendedAttributes() = 0;
  virtual UUIDSource& uuids() = 0;
  virtual ErrorFactory& errors() = 0;
  virtual Bundles& bundles() = 0;
  virtual Preferences& preferences() = 0;
  virtual UserDefaults& userDefaults() = 0;
  virtual SystemVersion& systemVersion() = 0;
  virtual NotificationCenter& notificationCenter() = 0;

  // An empty folder of this environment's own (its path has no symbolic
  // link in it), removed with everything inside when the environment goes,
  // read-only folders included.
  virtual const std::string& scratch() const = 0;

  // Sets the extended attribute of the macOS name `name` on the one object
  // at `path` (a final link not followed). Throws std::runtime_error when it
  // can't.
  virtual void setAttribute(const std::string& path, const std::string& name,
                            const std::string& value) = 0;
  // Every extended attribute of the one object at `path` (a final link not
  // followed) that a file may carry on a Mac, by macOS name, with its value.
  virtual std::map<std::string, std::string> attributes(const std::string& path) = 0;

  // A preference domain of this environment alone, empty at first and
  // removed when the environment goes.
  virtual const std::string& testDomain() const = 0;
  // Stores keys and values in testDomain() as another process would: `body`
  // is the XML content of a dictionary (<key>…</key> and a value, as often
  // as needed). Whether keys stored earlier and missing from `body` stay is
  // the platform's tool's business: tests name every key again.
  virtual void storeTestDomain(const std::string& body) = 0;

  // The domain that userDefaults() keeps its store in.
  virtual const std::string& userDefaultsDomain() const = 0;
  // A key of userDefaults() for this environment alone, unset at first and
  // removed from the store when the environment goes.
  virtual const std::string& testDefaultsKey() const = 0;

  // The value that permanent storage holds under `key` of `domain`, read as
  // another process reads it: an XML property list whose root is that value,
  // or none when the key is not set.
  virtual std::optional<std::string> storedValue(const std::string& domain,
                                                 const std::string& key) = 0;

  // The version of the system that systemVersion() answers for, as the
  // system's own files or tools give it ("14.6.1", "15.0").
  virtual std::string systemVersionText() = 0;
};

// Makes the environment of one test. Throws std::runtime_error when it
// can't be made.
std::unique_ptr<ContractEnv> makeContractEnv();

}  // namespace morvel::contract
