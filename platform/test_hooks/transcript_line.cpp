#include "platform/test_hooks/transcript_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace morvel::test_hooks {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes
// there are ill-formed; `consumed` is then the length of its maximal
// ill-formed part (at least 1), which one U+FFFD replaces.
std::size_t sequenceAt(const std::string& s, std::size_t i, std::size_t& consumed) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(s[at]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    consumed = 1;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const bool inRange = i + k < s.size() && byte(i + k) >= (k == 1 ? low : 0x80) &&
                         byte(i + k) <= (k == 1 ? high : 0xBF);
    if (!inRange) {
      consumed = k;
      return 0;
    }
  }
  return length;
}

void appendString(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t consumed = 0;
    const std::size_t length = sequenceAt(s, i, consumed);
    if (length == 0) {
      out += kReplacement;
      i += consumed;
      continue;
    }
    if (length > 1) {
      out.append(s, i, length);
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
    i += length;
  }
  out += '"';
}

// The shortest %g text that reads back as `value` (whole numbers written
// out in full), with a ".0" on integral values, so that a reader sees a real
// number. Plain C formatting: the deployment target's C++ library lacks
// std::to_chars for doubles.
void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[32];
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    // Whole numbers in full ("400", never "4e+02", which %g's shortest
    // precision gives): exact for every integer below 2^53.
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    for (int precision = 1; precision <= 17; ++precision) {
      std::snprintf(text, sizeof text, "%.*g", precision, value);
      if (std::strtod(text, nullptr) == value) break;
    }
  }
  std::string number(text);
  bool integral = true;
  for (char& c : number) {
    if (c == ',') c = '.';  // a locale's decimal comma
    if (c == '.' || c == 'e') integral = false;
  }
  out += number;
  if (integral) out += ".0";
}

void appendKey(std::string& out, const char* key) {
  if (out.size() > 1) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

}  // namespace

std::string transcriptLine(const TranscriptEntry& entry) {
  std::string out = "{";
  appendKey(out, "title");
  appendString(out, entry.title);
  appendKey(out, "text");
  appendString(out, entry.text);
  appendKey(out, "buttons");
  out += '[';
  for (std::size_t i = 0; i < entry.buttons.size(); ++i) {
    if (i > 0) out += ',';
    appendString(out, entry.buttons[i]);
  }
  out += ']';
  appendKey(out, "response");
  out += std::to_string(entry.response);
  appendKey(out, "frame");
  out += '[';
  const double frame[] = {entry.frame.origin.x, entry.frame.origin.y, entry.frame.size.width,
                          entry.frame.size.height};
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) out += ',';
    appendNumber(out, frame[i]);
  }
  out += ']';
  appendKey(out, "levelBeforeRun");
  out += std::to_string(entry.beforeRun.level);
  appendKey(out, "collectionBehaviorBeforeRun");
  out += std::to_string(entry.beforeRun.collectionBehavior);
  appendKey(out, "levelDuringRun");
  out += std::to_string(entry.duringRun.level);
  appendKey(out, "collectionBehaviorDuringRun");
  out += std::to_string(entry.duringRun.collectionBehavior);
  appendKey(out, "becameKey");
  out += entry.becameKey ? "true" : "false";
  out += "}\n";
  return out;
}

void Transcript::record(const TranscriptEntry& entry) {
  if (!appendTranscriptLine(path_, transcriptLine(entry)) && !warned_) {
    warned_ = true;
    std::fprintf(stderr, "Morvel Setup: can't write the transcript %s\n", path_.c_str());
  }
}

bool appendTranscriptLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ok = ::close(fd) == 0 && ok;
  return ok;
}

}  // namespace morvel::test_hooks
