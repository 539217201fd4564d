// SPDX-License-Identifier: Apache-2.0
#include "platform/files/shipped_files.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/core/error.h"

namespace platform {

namespace fs = std::filesystem;

namespace {
// Returns the directory of the running binary read from /proc/self/exe. If that link cannot be
// read, it falls back to the working directory, and to an empty path if even that fails.
fs::path executableDirectory() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}
}  // namespace

std::string shippedModelPath(const std::string& fileName) {
  const fs::path dir = executableDirectory();
  // Candidates are tried in order: models beside the binary, models in its parent, then the
  // build-set LOOM_MODELS_FROM_BINDIR. The first regular file wins, and its path is normalised
  // lexically without resolving links.
  const fs::path candidates[] = {
      dir / "models",
      dir.parent_path() / "models",
      dir / LOOM_MODELS_FROM_BINDIR,
  };
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // Any filesystem error while checking a candidate counts as not found, so the search moves on.
    if (fs::is_regular_file(candidate / fileName, ec)) return (candidate / fileName).lexically_normal().string();
  }
  // When no candidate holds the file, this throws a file-domain error with code ENOENT, whose
  // description ends in a full stop as Error requires.
  throw Error(kFileErrorDomain, ENOENT,
              "The model file \"" + fileName + "\" that ships with this tool was not found.");
}

}  // namespace platform
