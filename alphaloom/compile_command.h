// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "platform/inference/ml_service.h"

namespace alphaloom {

// Compiles the model beside destinationPath, then moves the compiled model
// to exactly that path in one rename that never replaces anything there: a
// taken destination fails before the work starts, and the compiled model
// appears complete or not at all, even if the process is killed. Writes
// nothing; throws the platform's error, leaving nothing behind.
void compileCommand(platform::MlService& ml, const std::string& modelPath, const std::string& destinationPath);

}  // namespace alphaloom
