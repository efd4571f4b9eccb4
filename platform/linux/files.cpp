// Extended attributes, UUIDs, POSIX errors and the shared helpers of the file
// primitives (errno translation, the fault hook). The file manager is in
// files_manager.cpp.
#include "platform/linux/files.h"

#include <sys/random.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>

namespace morvel::linux_platform {

namespace {

// The Linux errnos whose macOS number differs, with that number. Errnos 1 to
// 34 other than EAGAIN are the same on both systems and are not listed.
struct ErrnoPair {
  int linuxErrno;
  int macErrno;
};
constexpr ErrnoPair kErrnoTable[] = {
    {EAGAIN, 35},
    {EDEADLK, 11},
    {EINPROGRESS, 36},
    {EALREADY, 37},
    {ENOTSOCK, 38},
    {EDESTADDRREQ, 39},
    {EMSGSIZE, 40},
    {EPROTOTYPE, 41},
    {ENOPROTOOPT, 42},
    {EPROTONOSUPPORT, 43},
    {ESOCKTNOSUPPORT, 44},
    {EOPNOTSUPP, 45},
    {EPFNOSUPPORT, 46},
    {EAFNOSUPPORT, 47},
    {EADDRINUSE, 48},
    {EADDRNOTAVAIL, 49},
    {ENETDOWN, 50},
    {ENETUNREACH, 51},
    {ENETRESET, 52},
    {ECONNABORTED, 53},
    {ECONNRESET, 54},
    {ENOBUFS, 55},
    {EISCONN, 56},
    {ENOTCONN, 57},
    {ESHUTDOWN, 58},
    {ETOOMANYREFS, 59},
    {ETIMEDOUT, 60},
    {ECONNREFUSED, 61},
    {ELOOP, 62},
    {ENAMETOOLONG, 63},
    {EHOSTDOWN, 64},
    {EHOSTUNREACH, 65},
    {ENOTEMPTY, 66},
    {EUSERS, 68},
    {EDQUOT, 69},
    {ESTALE, 70},
    {EREMOTE, 71},
    {ENOLCK, 77},
    {ENOSYS, 78},
    {EOVERFLOW, 84},
    {ECANCELED, 89},
    {EIDRM, 90},
    {ENOMSG, 91},
    {EILSEQ, 92},
    {ENODATA, 93},
    {EBADMSG, 94},
    {EMULTIHOP, 95},
    {ENOLINK, 97},
    {ENOSR, 98},
    {ENOSTR, 99},
    {EPROTO, 100},
    {ETIME, 101},
    {ENOTRECOVERABLE, 104},
    {EOWNERDEAD, 105},
};
constexpr int kMacEIO = 5;
constexpr int kMacEAGAIN = 35;
constexpr int kLastSharedErrno = 34;  // ERANGE

// macOS's texts for the error numbers that have no Linux counterpart.
struct MacText {
  int macErrno;
  const char* text;
};
constexpr MacText kMacOnlyTexts[] = {
    {67, "Too many processes"},
    {72, "RPC struct is bad"},
    {73, "RPC version wrong"},
    {74, "RPC prog. not avail"},
    {75, "Program version wrong"},
    {76, "Bad procedure for program"},
    {79, "Inappropriate file type or format"},
    {80, "Authentication error"},
    {81, "Need authenticator"},
    {82, "Device power is off"},
    {83, "Device error"},
    {85, "Bad executable (or shared library)"},
    {86, "Bad CPU type in executable"},
    {87, "Shared library version mismatch"},
    {88, "Malformed Mach-o file"},
    {93, "Attribute not found"},
    {96, "No message available on STREAM"},
    {102, "Operation not supported on socket"},
    {103, "Policy not found"},
    {106, "Interface output queue is full"},
};

// The text of a macOS error number: macOS's own for the numbers Linux lacks,
// otherwise the C library's text of the Linux errno of the same meaning.
std::string macErrnoText(int macErrno) {
  for (const auto& entry : kMacOnlyTexts) {
    if (entry.macErrno == macErrno) return entry.text;
  }
  int linuxErrno = macErrno;
  if (macErrno > kLastSharedErrno || macErrno == 11) {
    for (const auto& pair : kErrnoTable) {
      if (pair.macErrno == macErrno) {
        linuxErrno = pair.linuxErrno;
        break;
      }
    }
  }
  return errnoDescription(linuxErrno);
}

constexpr std::string_view kRemoveXattrFault = "removexattr:";
constexpr int kNoFollowOption = 1;  // macOS XATTR_NOFOLLOW

class LinuxExtendedAttributes final : public ExtendedAttributes {
 public:
  explicit LinuxExtendedAttributes(std::set<std::string> failing) : failing_(std::move(failing)) {}

  int removeAttribute(const std::string& path, const std::string& name, int options) override {
    if (failing_.count(name) != 0) return kMacEIO;
    const std::string linuxName = "user." + name;
    const int result = (options & kNoFollowOption) != 0
                           ? ::lremovexattr(path.c_str(), linuxName.c_str())
                           : ::removexattr(path.c_str(), linuxName.c_str());
    return result == 0 ? 0 : macErrnoFromLinux(errno);
  }

 private:
  std::set<std::string> failing_;  // macOS names whose removal fails (fault hook)
};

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
      filled += static_cast<std::size_t>(n);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
      text += kHex[bytes[i] >> 4];
      text += kHex[bytes[i] & 0x0f];
    }
    return text;
  }
};

class LinuxErrors final : public Errors {
 public:
  Error posixError(int code) override {
    return Error(kPOSIXErrorDomain, code,
                 "The operation couldn’t be completed. " + macErrnoText(code), {});
  }
};

// The GNU strerror_r returns the text; the XSI one fills the buffer.
[[maybe_unused]] const char* strerrorResult(const char* text, const char*) { return text; }
[[maybe_unused]] const char* strerrorResult(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}

}  // namespace

std::string errnoDescription(int linuxErrno) {
  char buffer[256] = {};
  return strerrorResult(::strerror_r(linuxErrno, buffer, sizeof buffer), buffer);
}

int macErrnoFromLinux(int linuxErrno) {
  if (linuxErrno == EAGAIN) return kMacEAGAIN;
  if (linuxErrno >= 0 && linuxErrno <= kLastSharedErrno) return linuxErrno;
  for (const auto& pair : kErrnoTable) {
    if (pair.linuxErrno == linuxErrno) return pair.macErrno;
  }
  return kMacEIO;
}

std::vector<std::string> faultsFromEnvironment() {
  std::vector<std::string> names;
  const char* value = std::getenv("MORVEL_SETUP_FAULTS");
  if (value == nullptr) return names;
  std::string_view rest(value);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

std::unique_ptr<ExtendedAttributes> makeExtendedAttributes() {
  std::set<std::string> failing;
  for (const auto& fault : faultsFromEnvironment()) {
    if (fault.compare(0, kRemoveXattrFault.size(), kRemoveXattrFault) == 0) {
      failing.insert(fault.substr(kRemoveXattrFault.size()));
    }
  }
  return std::make_unique<LinuxExtendedAttributes>(std::move(failing));
}

std::unique_ptr<UUIDSource> makeUUIDSource() { return std::make_unique<RandomUUIDSource>(); }

std::unique_ptr<Errors> makeErrors() { return std::make_unique<LinuxErrors>(); }

}  // namespace morvel::linux_platform
