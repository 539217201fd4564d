// SPDX-License-Identifier: Apache-2.0
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace loomtest {

// The pipes are close-on-exec, so the parent's ends are not inherited by the program. dup2 clears
// that flag on descriptors 0 to 2.
ProcessResult runProcess(const std::vector<std::string>& arguments, const ProcessOptions& options) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int terminalMaster = -1, terminalSlave = -1;
  // When both flags are set, a single pseudo-terminal serves both streams.
  if (options.stdoutTerminal || options.stderrTerminal) {
    // Raw mode passes bytes through unchanged, so "\n" is not turned into "\r\n" in
    // result.terminal.
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&terminalMaster, &terminalSlave, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty");
    ::fcntl(terminalMaster, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminalSlave, F_SETFD, FD_CLOEXEC);
  }
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    // Standard input reads /dev/null, so the program never waits for input.
    int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    if (!options.stdoutFile.empty()) {
      int file = ::open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(file, 1);
    } else {
      ::dup2(outPipe[1], 1);
    }
    ::dup2(errPipe[1], 2);
    // The terminal is attached after the pipes and the file, so it overrides stdoutFile.
    if (options.stdoutTerminal) ::dup2(terminalSlave, 1);
    if (options.stderrTerminal) ::dup2(terminalSlave, 2);
    // Closing comes after every dup2, so the descriptor really is closed when the program starts.
    if (options.closeStdout) ::close(1);
    if (options.closeStderr) ::close(2);
    // Exit 126 means chdir failed and 127 means execv failed. execv does not search PATH, so
    // arguments[0] must be a path.
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The terminal ends (reads fail with EIO) once the child's copies close.
  if (terminalSlave >= 0) ::close(terminalSlave);

  ProcessResult result;
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {terminalMaster, POLLIN, 0}};
  std::string* sinks[3] = {&result.out, &result.err, &result.terminal};
  // Counts the descriptors not yet at end of stream. The terminal is counted only when one was
  // opened.
  int open = terminalMaster >= 0 ? 3 : 2;
  char buffer[1 << 16];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeoutSeconds);
  while (open > 0) {
    int wait = -1;
    if (options.timeoutSeconds > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Kills the child once. After that, poll waits with no limit until every descriptor closes.
      if (left.count() <= 0 && !result.timedOut) {
        // Its descriptors close when it dies, which ends this loop.
        ::kill(child, SIGKILL);
        result.timedOut = true;
      }
      // The extra millisecond keeps poll from waking just short of the deadline and spinning on a
      // zero wait.
      wait = result.timedOut ? -1 : static_cast<int>(left.count()) + 1;
    }
    // On a timeout or an interruption, the loop goes round again to recheck the deadline.
    if (::poll(fds, 3, wait) <= 0) continue;
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // End of file, or an error such as EIO on the terminal, closes that stream.
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // exitCode stays -1 for a signalled child. A run killed on timeout reports signal 9.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace loomtest
