// The parse of the fault hook's text (see fault_hook.h).
#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "platform/linux/fault_hook.h"

namespace morvel::linux_platform {

namespace {

// Both prefixes end with the colon, so what follows them is the argument alone.
constexpr std::string_view kRemoveXattrPrefix = "removexattr:";
constexpr std::string_view kEnospcAfterPrefix = "copy-enospc-after:";

struct FailingOperation {
  std::string_view name;
  FileOperation operation;
};
constexpr FailingOperation kFailingOperations[] = {
    {"copy", FileOperation::kCopy},
    {"move", FileOperation::kMove},
    {"replace", FileOperation::kReplace},
    {"remove", FileOperation::kRemove},
};

// The result is a view into the caller's text, not a copy.
std::string_view trimmed(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return name;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr() cuts the count to the text's length, so a text shorter than the prefix compares
  // unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// Applies the one fault `name` (trimmed, not empty); unknown names change
// nothing.
void apply(std::string_view name, FaultHook& hook) {
  for (const auto& [text, operation] : kFailingOperations) {
    if (name == text) {
      hook.faults.failing.insert(operation);
      return;
    }
  }
  if (name == "fileExists") {
    hook.faults.fileExistsAnswersFalse = true;
  } else if (name == "replace-without-exchange") {
    hook.fileManager.renameExchange = false;
  } else if (name == "move-without-noreplace") {
    hook.fileManager.renameNoReplace = false;
  } else if (startsWith(name, kRemoveXattrPrefix)) {
    hook.faults.failingAttributeRemovals.emplace(name.substr(kRemoveXattrPrefix.size()));
  } else if (startsWith(name, kEnospcAfterPrefix)) {
    const std::string_view number = name.substr(kEnospcAfterPrefix.size());
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), bytes);
    // The whole argument must be a decimal number that fits 64 bits. "4096" sets a budget of 4096
    // and "0" one of 0, while "4k" stops before the end, "-1" doesn't parse and a too large number
    // gives an error; these leave copyBudget as it was.
    if (error == std::errc() && end == number.data() + number.size() && !number.empty()) {
      hook.fileManager.copyBudget = bytes;
    }
  }
}

}  // namespace

// Faults add up in one hook, in the order of the text; a later valid copy budget replaces an
// earlier one.
FaultHook parseFaultHook(std::string_view text) {
  FaultHook hook;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view name = trimmed(text.substr(0, comma));
    // Without a comma the rest becomes empty, which ends the loop after this last name. "copy,
    // ,move" yields "copy", an empty name that is skipped, then "move".
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (!name.empty()) apply(name, hook);
  }
  return hook;
}

}  // namespace morvel::linux_platform
