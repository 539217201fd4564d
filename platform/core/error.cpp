// SPDX-License-Identifier: Apache-2.0
#include "platform/core/error.h"

#include <cstring>

namespace platform {

Error::Error(std::string domain, long code, std::string description)
    : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}

// Each run of CR, LF or tab becomes one space, but only between text: leading breaks are dropped
// and no space is doubled. "a\n\nb" becomes "a b.". Trailing spaces and colons go before the full
// stop is added, so "open failed:\n" becomes "open failed." and empty input becomes "Unknown
// error.".
std::string oneLineSentence(std::string text) {
  std::string line;
  line.reserve(text.size());
  bool pendingSpace = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      pendingSpace = !line.empty();
      continue;
    }
    if (pendingSpace && c != ' ') line.push_back(' ');
    pendingSpace = false;
    line.push_back(c);
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == ':')) line.pop_back();
  if (line.empty()) line = "Unknown error";
  if (line.back() != '.') line.push_back('.');
  return line;
}

// The code is the errno value itself. For example, "Could not open x" with ENOENT gives "Could not
// open x: No such file or directory.".
Error systemError(const char* domain, int errnoValue, const std::string& whatFailed) {
  std::string reason = std::strerror(errnoValue);
  return Error(domain, errnoValue, oneLineSentence(whatFailed + ": " + reason));
}

}  // namespace platform
