// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "common/tool_error.h"

namespace figureloom {

// The domain of every error toolError builds.
inline constexpr const char* kErrorDomain = "Quillmere";

// Each value is the code of the error toolError returns; person_segmenter.h cites kNoMask as code
// 4.
enum ErrorCode : long {
  kBadArguments = 1,
  kNoVideoTrack = 2,
  kNoFrameImage = 3,
  kNoMask = 4,
  kUnreadableMask = 5,
  kTooManyFrames = 6,
  kDecodingInterrupted = 7,
  kNoPerson = 8,
};

loom::ToolError toolError(ErrorCode code);

}  // namespace figureloom
