// SPDX-License-Identifier: Apache-2.0
#include "alphaloom/compile_command.h"

#include "platform/files/staging_directory.h"

namespace alphaloom {

void compileCommand(platform::MlService& ml, const std::string& modelPath, const std::string& destinationPath) {
  platform::StagingDirectory staging(destinationPath);
  // Compiled into the staging folder, not at destination; commit is reached only when compileModel
  // returns, so a thrown error skips the move.
  ml.compileModel(modelPath, staging.contentPath());
  staging.commit();
}

}  // namespace alphaloom
