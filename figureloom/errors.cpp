// SPDX-License-Identifier: Apache-2.0
#include "figureloom/errors.h"

namespace figureloom {

loom::ToolError toolError(ErrorCode code) {
  // The message stays empty for a value outside the enumerators, since the switch has no default.
  const char* message = "";
  // Every message here is also quoted in the manual, which reads it through toolError. Editing one
  // changes both the error line and the page.
  switch (code) {
    case kBadArguments: message = "Expected a local source-video path."; break;
    case kNoVideoTrack: message = "No video track found."; break;
    case kNoFrameImage: message = "Could not decode a video frame."; break;
    case kNoMask: message = "The Mac could not create a foreground mask."; break;
    case kUnreadableMask: message = "Could not read the foreground mask."; break;
    case kTooManyFrames: message = "The selected footage exceeds the 60-second limit."; break;
    case kDecodingInterrupted: message = "Video decoding was interrupted."; break;
    case kNoPerson:
      message = "No clear person was detected. Choose Keep original background or use clearer talking-head footage.";
      break;
  }
  // The enumerator converts to long for the code, so kNoPerson gives code 8.
  return loom::ToolError(kErrorDomain, code, message);
}

}  // namespace figureloom
