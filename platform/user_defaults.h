// A user-defaults store (NSUserDefaults). Abstract so the backup can be
// tested against a fake store.
#pragma once

#include <map>
#include <string>

namespace morvel {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  // Whether the store holds an object of any type under `key`.
  virtual bool hasObject(const std::string& key) = 0;
  // Stores a dictionary from string to string under `key` (setObject:forKey:).
  virtual void setDictionary(const std::string& key, const std::map<std::string, std::string>& value) = 0;
  // Writes the store to permanent storage; true when it was saved.
  virtual bool synchronize() = 0;
};

}  // namespace morvel
