// SPDX-License-Identifier: Apache-2.0
#include "common/byte_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/core/error.h"

namespace loom {

// Loops until every byte is written. A short write advances the pointer and sends the rest, and
// EINTR repeats the same call. A return of 0 throws EIO so the loop cannot spin forever.
void FileDescriptorSink::write(const uint8_t* bytes, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd_, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw platform::systemError(platform::kStreamErrorDomain, errno,
                                  std::string("Could not write to ") + streamName_);
    }
    if (written == 0) {
      throw platform::Error(platform::kStreamErrorDomain, EIO,
                            std::string("Could not write to ") + streamName_ + ": the stream accepted no bytes.");
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

namespace {
// A closed descriptor gives -1, so a sink over it fails on every write. An open one is duplicated
// to the lowest free number of 3 or more, with close-on-exec.
int moveAboveStandardDescriptors(int fd) {
  if (::fcntl(fd, F_GETFD) < 0) return -1;
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}
}  // namespace

StandardStreams claimStandardStreams() {
  // The static lambda runs once per process, however often this is called. Both streams are
  // duplicated before 1 and 2 are pointed at /dev/null. The /dev/null descriptor stays open when
  // it is 0, 1 or 2. For example, if 1 was closed at start, open returns 1, and closing it would
  // undo the redirect.
  static const std::pair<int, int> descriptors = [] {
    int outFd = moveAboveStandardDescriptors(STDOUT_FILENO);
    int errFd = moveAboveStandardDescriptors(STDERR_FILENO);
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull >= 0) {
      ::dup2(devNull, STDOUT_FILENO);
      ::dup2(devNull, STDERR_FILENO);
      if (devNull > STDERR_FILENO) ::close(devNull);
    }
    return std::pair{outFd, errFd};
  }();
  static FileDescriptorSink out(descriptors.first, "standard output");
  static FileDescriptorSink err(descriptors.second, "standard error");
  static const bool outIsTerminal = descriptors.first >= 0 && ::isatty(descriptors.first) == 1;
  static const bool errIsTerminal = descriptors.second >= 0 && ::isatty(descriptors.second) == 1;
  return {out, err, outIsTerminal, errIsTerminal};
}

}  // namespace loom
