// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace platform {

// A directory that appears at its destination path complete or not at all,
// even when the process is killed at any instant.
//
// It is built inside a private folder made beside the destination, in the
// same folder and so on the same file system, and renamed into place in one
// step that never replaces anything: an existing file, directory or
// symbolic link at the destination (dangling or not) makes the commit fail
// and stays untouched. Until it is committed, the folder is removed when the
// object goes away, whatever the way out.
//
// A process that is killed leaves its folder behind, named
// ".<destination name>.loom-partial-XXXXXX" so that it is plainly safe to
// delete; each folder is locked (flock) while its owner lives, and the next
// staging in the same folder removes every such folder nobody holds.
class StagingDirectory {
 public:
  // Fails (platform::Error naming destination) when something already
  // exists at destination, or when the private folder cannot be made.
  explicit StagingDirectory(const std::string& destination);
  ~StagingDirectory();
  StagingDirectory(const StagingDirectory&) = delete;
  StagingDirectory& operator=(const StagingDirectory&) = delete;

  // Where the content is built: a path that does not exist yet, inside the
  // private folder, for the builder to create as a directory.
  const std::string& contentPath() const { return content_; }

  // Renames the content to the destination without replacing anything; the
  // private folder, then empty, goes with the object. Throws platform::Error
  // naming destination.
  void commit();

 private:
  std::string destination_;  // as given, for messages
  std::string target_;       // the same path without trailing slashes
  std::string folder_;
  std::string content_;
  int lock_ = -1;
};

}  // namespace platform
