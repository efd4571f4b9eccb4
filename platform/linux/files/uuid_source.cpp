// Random UUIDs of the simulated Mac (NSUUID), from getrandom(2).
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <system_error>

#include "platform/linux/files/files.h"

namespace morvel::linux_platform {

namespace {

class RandomUUIDSource final : public UUIDSource {
 public:
  std::string uuidString() override {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
      const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "getrandom");
      }
      // A short answer only moves the fill mark, and the next round asks for the remaining bytes.
      filled += static_cast<std::size_t>(n);
    }
    // Keeps the low four bits: 0xA7 becomes 0x47, so the third group starts with 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    // Keeps the low six bits: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, A or B.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
      // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
      if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
      text += kHex[bytes[i] >> 4];
      text += kHex[bytes[i] & 0x0f];
    }
    return text;
  }
};

}  // namespace

std::unique_ptr<UUIDSource> makeUUIDSource() { return std::make_unique<RandomUUIDSource>(); }

}  // namespace morvel::linux_platform
