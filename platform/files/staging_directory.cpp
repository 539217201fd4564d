// SPDX-License-Identifier: Apache-2.0
#include "platform/files/staging_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/core/error.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPartialMark = ".loom-partial-";
// mkdtemp's pattern; also how a staging folder's name ends.
constexpr const char* kUniqueSuffix = "XXXXXX";
// Folder names stay well inside NAME_MAX however long the destination's.
constexpr size_t kMaxNameInFolder = 200;

Error existsError(const std::string& destination) {
  return Error(kFileErrorDomain, EEXIST,
               "Could not move the compiled model to \"" + destination +
                   "\" because an item with the same name already exists.");
}

Error moveError(int errnoValue, const std::string& destination) {
  if (errnoValue == EEXIST || errnoValue == ENOTEMPTY) return existsError(destination);
  return systemError(kFileErrorDomain, errnoValue, "Could not move the compiled model to \"" + destination + "\"");
}

// "dest/" and "dest" name the same item; the rename wants the latter.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool isStagingFolderName(const std::string& name) {
  const size_t mark = name.rfind(kPartialMark);
  return name.size() > 1 && name[0] == '.' && mark != std::string::npos &&
         name.size() == mark + std::char_traits<char>::length(kPartialMark) + 6;
}

// Takes the folder's lock without waiting; -1 when another process holds it
// (its owner is alive) or it cannot be opened as a directory.
int lockFolder(const std::string& path, int wait) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | wait) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Folders of killed runs: nobody holds their lock any more.
void removeAbandonedFolders(const fs::path& parent) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (!isStagingFolderName(name) || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    int fd = lockFolder(entry.path().string(), LOCK_NB);
    if (fd < 0) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
    ::close(fd);
  }
}

bool sameItem(int fd, const std::string& path) {
  struct stat byDescriptor {}, byPath {};
  return ::fstat(fd, &byDescriptor) == 0 && ::lstat(path.c_str(), &byPath) == 0 &&
         byDescriptor.st_dev == byPath.st_dev && byDescriptor.st_ino == byPath.st_ino;
}

}  // namespace

StagingDirectory::StagingDirectory(const std::string& destination) : destination_(destination) {
  const std::string target = withoutTrailingSlashes(destination);
  struct stat existing {};
  // Checked first, so that a taken name fails at once rather than after
  // the work; the commit checks again without a gap.
  if (::lstat(target.c_str(), &existing) == 0) throw existsError(destination_);

  fs::path parent = fs::path(target).parent_path();
  if (parent.empty()) parent = ".";
  std::string name = fs::path(target).filename().string().substr(0, kMaxNameInFolder);
  removeAbandonedFolders(parent);

  // Another staging in this folder may be clearing abandoned folders at
  // this moment and take a new one for abandoned before its owner locks it;
  // the owner notices (its path no longer leads to the folder it locked)
  // and makes another.
  for (int attempt = 0; attempt < 8 && lock_ < 0; ++attempt) {
    std::string pattern = (parent / ("." + name + kPartialMark + kUniqueSuffix)).string();
    if (!::mkdtemp(pattern.data())) {
      throw systemError(kFileErrorDomain, errno,
                        "Could not create a folder for the compiled model beside \"" + destination_ + "\"");
    }
    int fd = lockFolder(pattern, 0);
    if (fd >= 0 && sameItem(fd, pattern)) {
      folder_ = pattern;
      lock_ = fd;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  if (lock_ < 0) {
    throw Error(kFileErrorDomain, EAGAIN,
                "Could not create a folder for the compiled model beside \"" + destination_ +
                    "\": other runs kept removing it.");
  }
  content_ = folder_ + "/" + name;
  target_ = target;
}

StagingDirectory::~StagingDirectory() {
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
  if (lock_ >= 0) ::close(lock_);
}

void StagingDirectory::commit() {
  if (::renameat2(AT_FDCWD, content_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
    int error = errno;
    // A file system that cannot rename without replacing: the destination
    // is first taken as an empty directory (mkdir fails on anything there),
    // which a plain rename then replaces with the content in one step.
    if (error != EINVAL && error != ENOSYS) throw moveError(error, destination_);
    if (::mkdir(target_.c_str(), 0700) != 0) throw moveError(errno, destination_);
    if (::rename(content_.c_str(), target_.c_str()) != 0) {
      error = errno;
      ::rmdir(target_.c_str());
      throw moveError(error, destination_);
    }
  }
}

}  // namespace platform
