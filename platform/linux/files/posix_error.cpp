/*
 * Turns error numbers into the errors that callers see, in two styles. A failed file operation
 * arrives as an errno and a side, from which fileOperationError builds a Cocoa error: cocoaCode
 * picks the code, errnoDescription the reason and macErrnoFromLinux the underlying number.
 * posixDomainError starts from a macOS number instead, and macErrnoText finds its text. Both
 * directions search the same kErrnoTable, so an entry there affects numbers and texts alike.
 */
#include "platform/linux/files/posix_error.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

namespace morvel::linux_platform {

namespace {

// The Linux errnos whose macOS number differs, with that number. Errnos 1 to
// 34 other than EAGAIN are the same on both systems and are not listed.
struct ErrnoPair {
  int linuxErrno;
  int macErrno;
};
// Read both ways, and the first match wins. The EAGAIN entry serves only the way back from 35 to a
// text, since macErrnoFromLinux handles EAGAIN before it searches here.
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
  // Searched first because 93 is in both tables: kErrnoTable would lead to ENODATA and the C
  // library's text for that, not to the missing attribute's.
  for (const auto& entry : kMacOnlyTexts) {
    if (entry.macErrno == macErrno) return entry.text;
  }
  int linuxErrno = macErrno;
  // 11 lies in the shared range but means EDEADLK on macOS and EAGAIN on Linux, so it has to go
  // through the table too. Without this test, 11 would get EAGAIN's text.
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

constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";

// Cocoa error codes (NSFileNoSuchFileError, NSFileReadUnknownError, ...).
constexpr long kNoSuchFile = 4;
constexpr long kReadUnknown = 256;
constexpr long kReadNoPermission = 257;
constexpr long kReadInvalidFileName = 258;
constexpr long kWriteUnknown = 512;
constexpr long kWriteNoPermission = 513;
constexpr long kWriteInvalidFileName = 514;
constexpr long kWriteFileExists = 516;
constexpr long kWriteOutOfSpace = 640;
constexpr long kWriteVolumeReadOnly = 642;

// The side matters only for refused permissions, overlong names and the default: EIO gives 256
// when reading and 512 when writing, while ENOSPC gives 640 on either side.
long cocoaCode(int err, Side side) {
  const bool reading = side == Side::kReading;
  switch (err) {
    case ENOENT:
      return kNoSuchFile;
    case EEXIST:
    case ENOTEMPTY:
      return kWriteFileExists;
    case ENOSPC:
    case EDQUOT:
      return kWriteOutOfSpace;
    case EROFS:
      return kWriteVolumeReadOnly;
    case EACCES:
    case EPERM:
      return reading ? kReadNoPermission : kWriteNoPermission;
    case ENAMETOOLONG:
      return reading ? kReadInvalidFileName : kWriteInvalidFileName;
    default:
      return reading ? kReadUnknown : kWriteUnknown;
  }
}

// What each operation could not do to its item, in the Mac's words, before
// the folder of its destination; in the order of FileOperation.
struct Verb {
  FileOperation operation;
  const char* words;
};
constexpr Verb kVerbs[] = {
    {FileOperation::kCopy, "copied to"},
    {FileOperation::kMove, "moved to"},
    {FileOperation::kReplace, "replaced in"},
    {FileOperation::kRemove, "removed from"},
};
// fileOperationError indexes kVerbs by the operation's value, so a missing or misplaced row would
// give the wrong words or read past the end. The size check counts up to kRemove, which therefore
// has to stay the last enumerator.
constexpr bool verbsInOrder() {
  for (std::size_t i = 0; i < std::size(kVerbs); ++i) {
    if (static_cast<std::size_t>(kVerbs[i].operation) != i) return false;
  }
  return std::size(kVerbs) == static_cast<std::size_t>(FileOperation::kRemove) + 1;
}
static_assert(verbsInOrder(), "one verb for each FileOperation, in its order");

// The last path component ("/" for the root).
std::string lastComponent(const std::string& path) {
  // Trailing slashes are dropped first, so "/Applications/Morvel.app/" gives "Morvel.app". One
  // character is kept, which leaves "/" for a path made only of slashes; an empty path stays
  // empty.
  std::string_view rest(path);
  while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  if (rest == "/") return "/";
  const auto slash = rest.find_last_of('/');
  return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

// The GNU strerror_r returns the text; the XSI one fills the buffer.
[[maybe_unused]] const char* strerrorResult(const char* text, const char*) { return text; }
// The return type of strerror_r selects the overload at compile time, so one of the two goes
// unused on any given C library.
[[maybe_unused]] const char* strerrorResult(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}

}  // namespace

void throwFailure(Side side, int err) { throw PosixFailure{err, side}; }

// Must directly follow the failed call, as any library call in between may change errno.
void throwErrno(Side side) { throw PosixFailure{errno, side}; }

// The code and the text come from the Linux number, and only the underlying error is renumbered. A
// move failing with ENOTEMPTY (39 on Linux) gets code 516 and "NSPOSIXErrorDomain 66".
Error fileOperationError(FileOperation operation, const FileURL& item, const FileURL& destination,
                         int linuxErrno, Side side) {
  const std::string folder = lastComponent(destination.deletingLastPathComponent().path());
  std::string description = "“" + lastComponent(item.path()) + "” couldn’t be " +
                            kVerbs[static_cast<std::size_t>(operation)].words + " “" + folder +
                            "”: " + errnoDescription(linuxErrno) + ".";
  return Error(kCocoaErrorDomain, cocoaCode(linuxErrno, side), std::move(description),
               {{"NSFilePath", item.path()},
                {"NSUnderlyingError", std::string(kPOSIXErrorDomain) + " " +
                                          std::to_string(macErrnoFromLinux(linuxErrno))}});
}

Error posixDomainError(int macErrno) {
  return Error(kPOSIXErrorDomain, macErrno,
               "The operation couldn’t be completed. " + macErrnoText(macErrno), {});
}

int macErrnoFromLinux(int linuxErrno) {
  // Has to precede the range test, which would pass Linux's 11 through unchanged, and that is
  // EDEADLK on macOS.
  if (linuxErrno == EAGAIN) return kMacEAGAIN;
  if (linuxErrno >= 0 && linuxErrno <= kLastSharedErrno) return linuxErrno;
  for (const auto& pair : kErrnoTable) {
    if (pair.linuxErrno == linuxErrno) return pair.macErrno;
  }
  // Reached by numbers that the table lacks, negative ones included.
  return kMacEIO;
}

std::string errnoDescription(int linuxErrno) {
  char buffer[256] = {};
  // The GNU function may return a text of its own and leave `buffer` untouched, so the returned
  // pointer is what counts. It is copied into the string before `buffer` goes away.
  return strerrorResult(::strerror_r(linuxErrno, buffer, sizeof buffer), buffer);
}

}  // namespace morvel::linux_platform
