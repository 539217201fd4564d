// SPDX-License-Identifier: Apache-2.0
#include "platform/imaging/orient.h"

#include "platform/core/orientation.h"

namespace platform {

namespace {
// Indexed by turns 1 to 3. Entry 0 is never read, because no turn returns early.
const cv::RotateFlags kClockwise[] = {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180,
                                      cv::ROTATE_90_COUNTERCLOCKWISE};

cv::Mat turned(const cv::Mat& image, int quarterTurns) {
  // Negative counts wrap around: -1 gives 3, so one counterclockwise turn.
  const int turns = ((quarterTurns % 4) + 4) % 4;
  // With no turn, the caller gets the input itself, sharing its data.
  if (turns == 0) return image;
  cv::Mat out;
  cv::rotate(image, out, kClockwise[turns]);
  return out;
}

cv::Mat mirroredCopy(const cv::Mat& image) {
  cv::Mat out;
  cv::flip(image, out, 1);
  return out;
}
}  // namespace

cv::Mat turnUpright(const cv::Mat& stored, DisplayRotation rotation) {
    // The mirror is applied before the turn, and turnToStored undoes them in the reverse order.
    return turned(rotation.mirrored ? mirroredCopy(stored) : stored, rotation.quarterTurns);
}

cv::Mat turnToStored(const cv::Mat& upright, DisplayRotation rotation) {
    cv::Mat back = turned(upright, -rotation.quarterTurns);
  return rotation.mirrored ? mirroredCopy(back) : back;
}

cv::Size uprightSize(cv::Size stored, DisplayRotation rotation) {
  // Odd counts, including negative ones, swap width and height.
  return rotation.quarterTurns % 2 ? cv::Size(stored.height, stored.width) : stored;
}

cv::Rect rectToStored(const cv::Rect& rect, cv::Size upright, DisplayRotation rotation) {
  cv::Rect turnedRect = rect;
  cv::Size size = upright;
  // As turnToStored: clockwise quarter turns back, then the mirror.
  const int turns = ((-rotation.quarterTurns % 4) + 4) % 4;
  for (int i = 0; i < turns; ++i) {
    // One clockwise quarter turn takes (x, y) to (height - 1 - y, x).
    turnedRect = {size.height - turnedRect.y - turnedRect.height, turnedRect.x, turnedRect.height, turnedRect.width};
    size = {size.height, size.width};
  }
  // The mirror reflects x across the stored width.
  if (rotation.mirrored) turnedRect.x = size.width - turnedRect.x - turnedRect.width;
  return turnedRect;
}

}  // namespace platform
