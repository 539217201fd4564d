// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/person_segmentation.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "platform/imaging/area_shrink.h"
#include "platform/layers/pointwise_convolution.h"
#include "platform/imaging/image_ops.h"
#include "platform/files/shipped_files.h"
#include "platform/imaging/orient.h"
#include "platform/vision/body_crop_fine.h"
#include "platform/vision/picture_tiles.h"
#include "platform/vision/shipped_models.h"

namespace platform {

namespace {

// Working resolution of the networks' outputs and of the guided filter fit.
constexpr int kWorkLongSide = 320;
// The image the detectors and networks see.
constexpr int kDetectLongSide = 640;
constexpr float kFaceEvidenceScore = 0.5f;
constexpr float kCloseUpFaceScore = 0.6f;
constexpr double kCloseUpFaceHeight = 0.10;
constexpr int kModeSwitchFrames = 5;
// Many small people (a grid of webcam portraits, a crowd) in a large frame:
// the networks cannot draw a person a few cells of their grid tall, so the
// frame is looked at again in tiles at twice the working copy's size, each
// tile as large as the working copy. Only for frames that hold that much
// more detail, and where several people in the picture are that small:
// faces under two cells of the segmentation network's 16-pixel grid (head
// and shoulders under six), or whole person boxes under three. One small
// person the network mostly draws from the working copy, and four tiles
// cost four networks a frame; frames of 1280x720 and less, where the speed
// matters most, are not tiled at all.
constexpr int kTiledFrameLongSide = 1600;
constexpr int kFineLongSide = 2 * kDetectLongSide;
constexpr float kSmallFaceHeight = 32.f;    // in working-copy pixels
constexpr float kSmallPersonHeight = 48.f;  // likewise
constexpr size_t kManySmallPeople = 3;
constexpr int kTileColumns = 2, kTileRows = 2;
constexpr double kTileOverlap = 0.15;
// Faces are looked for on every other frame; in between, the last frame's
// stand. They serve as evidence that counts for many frames and as a
// network choice that waits for several agreeing frames, so a frame-old
// face changes neither, and the face detector costs half as much.
constexpr int kFaceInterval = 2;
// Person boxes from this score on count as evidence. Within the 0.3-0.7 band
// the detector alone is unsure; here a region must also be "person" to the
// segmentation network, and a higher bar cut into people in motion.
constexpr float kPersonEvidenceScore = 0.3f;
// A person's mask reaches a little past the detector's box (hair, hands,
// loose clothes): boxes grow by this fraction of their size.
constexpr float kPersonBoxGrowth = 0.10f;
// The person detector sees the frame at this size on its long side (320x192
// for 16:9): measured on people and animal clips, larger inputs found more
// false people among animals for a small gain in recall.
constexpr int kPersonDetectorLongSide = 320;
// The detector runs every few frames, and at most every other frame while a
// region stays unexplained; evidence counts for this many frames.
constexpr int kDetectorInterval = 5;
constexpr int kUnexplainedDetectorInterval = 2;
constexpr int kEvidenceMemoryFrames = 15;
// An object's class is judged over its last few detector runs: about a
// second of video at the regular cadence, less while the detector looks
// every other frame.
constexpr size_t kClassHistoryRuns = 6;
// Regions smaller than this share of the work image are too small to make
// the detector look again (noise at the networks' edges).
constexpr double kNewRegionShare = 0.001;
// A person fills about half of their box; a box the network filled to less
// than this share holds someone it missed (small, far, blurred).
constexpr double kMissedPersonShare = 0.1;
// A person box the network left (nearly) empty is segmented again from a crop this
// much larger than the box (context helps the network), at this network
// size; at most this many boxes a frame, so a crowd cannot stall the run.
constexpr float kMissedPersonCropGrowth = 0.5f;
const cv::Size kMissedPersonNetwork(257, 257);
constexpr size_t kMissedPeoplePerFrame = 2;
// The body network looks at a few people a frame, the largest first (they
// hold the most outline the whole-frame grid loses); the others keep the
// whole-frame network's mask. Its crop is the person's box grown by half,
// as the network was measured with; the boxes in the evidence are grown
// already by kPersonBoxGrowth.
constexpr size_t kBodyCropsPerFrame = 2;
constexpr float kBodyCropGrowth = (1 + 0.5f) / (1 + kPersonBoxGrowth) - 1;
// A box over this share of the picture is a close-up, like one that holds a
// large face: the close-up decision and its network stand there, which draw
// faces and shoulders better than a network made for whole bodies.
constexpr double kFillsPictureShare = 0.5;
// The body network runs again once more than this share of a person's box
// changed beyond what the picture's motion explains (body_crop_schedule.h):
// a person fills about half of their box, so their outline moved by at most
// a few percent of their area. It runs at least on every
// kBodyCropMaxInterval-th frame, as the boxes change with the detector's
// runs, and at most on every kBodyCropMinInterval-th: it costs about one
// whole-frame network a crop, and a moving person on every frame would
// halve the frame rate; the frames between take its last outline moved
// along the picture's motion, so the outline stays the body network's.
// Crops are chosen from the person evidence of kBodyCropEvidenceLag frames
// back: one more than the frames the tools begin ahead, so that the masks
// do not depend on how far ahead that is.
constexpr float kBodyCropBarelyMoved = 0.02f;
constexpr int kBodyCropMaxInterval = kDetectorInterval;
constexpr int kBodyCropMinInterval = 2;
constexpr int kBodyCropEvidenceLag = 3;
// Contrast curve of the final mask, on the 0..1 probability.
constexpr ContrastCurve kMaskCurve{64.0 / 255.0, 192.0 / 255.0};
// Guided filter window radius (in work pixels) and regularisation.
constexpr int kGuideRadius = 6;
constexpr double kGuideEpsilon = 1e-3;

cv::Size fitLongSide(cv::Size size, int longSide) {
  double scale = static_cast<double>(longSide) / std::max(size.width, size.height);
  if (scale >= 1.0) return size;
  return {std::max(1, static_cast<int>(std::lround(size.width * scale))),
          std::max(1, static_cast<int>(std::lround(size.height * scale)))};
}

// Seconds between laps, for the stage times.
class StageClock {
 public:
  double lap() {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    return seconds;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

cv::Rect2f grown(const cv::Rect2f& box, float fraction, float scale) {
  const float dx = box.width * fraction / 2, dy = box.height * fraction / 2;
  return {(box.x - dx) * scale, (box.y - dy) * scale, (box.width + 2 * dx) * scale, (box.height + 2 * dy) * scale};
}

bool isCloseUp(const std::vector<DetectedFace>& faces, int imageHeight) {
  for (const DetectedFace& face : faces) {
    if (face.score >= kCloseUpFaceScore && face.box.height >= kCloseUpFaceHeight * imageHeight) return true;
  }
  return false;
}

std::vector<cv::Point2f> faceCentres(const std::vector<DetectedFace>& faces, double toWork) {
  std::vector<cv::Point2f> centres;
  for (const DetectedFace& face : faces) {
    centres.emplace_back(static_cast<float>((face.box.x + face.box.width / 2) * toWork),
                         static_cast<float>((face.box.y + face.box.height / 2) * toWork));
  }
  return centres;
}

// The people among boxes that no answer of the body network is about.
std::vector<cv::Rect2f> unanswered(const std::vector<cv::Rect2f>& people, const std::vector<BodyCropAnswer>& answers) {
  std::vector<cv::Rect2f> left;
  for (const cv::Rect2f& person : people) {
    const bool answered = std::any_of(answers.begin(), answers.end(), [&](const BodyCropAnswer& answer) {
      return (person & answer.box).area() > 0.5f * std::min(person.area(), answer.box.area());
    });
    if (!answered) left.push_back(person);
  }
  return left;
}

}  // namespace

PersonSegmentationEngine::BegunFrame::BegunFrame(std::unique_ptr<FrameInProgress> frame) : frame_(std::move(frame)) {}
PersonSegmentationEngine::BegunFrame::BegunFrame(BegunFrame&&) noexcept = default;
PersonSegmentationEngine::BegunFrame& PersonSegmentationEngine::BegunFrame::operator=(BegunFrame&&) noexcept = default;
PersonSegmentationEngine::BegunFrame::~BegunFrame() = default;

PersonSegmentationEngine::PersonSegmentationEngine()
    : matrixProductReady_(prepareMatrixProductAhead()),
      faces_(shippedModelPath(kFaceDetectorModel)),
      people_(shippedModelPath(kPersonDetectorModel), kPersonDetectorLongSide),
      selfie_(shippedModelPath(kSelfieLandscapeModel), shippedModelPath(kSelfieSquareModel)),
      bodyPix_(shippedModelPath(kBodyPixModel)),
      memory_(kEvidenceMemoryFrames, kClassHistoryRuns, kPersonEvidenceScore),
      detectorCadence_(kDetectorInterval, kUnexplainedDetectorInterval),
      bodyCropSchedule_(kBodyCropMinInterval, kBodyCropMaxInterval, kBodyCropBarelyMoved, kBodyCropEvidenceLag),
      closeUp_(kModeSwitchFrames),
      tiled_(kModeSwitchFrames) {
  // The person boxes place the body network's crops and the areas its
  // answers own: in bfloat16 they move by up to a few percent of their size
  // from the float ones, and every crop with them, so a CPU with bfloat16
  // products would draw other outlines than one without. In float they do
  // not move; at 320x192 pixels the detector's forward took as long in
  // float as in bfloat16 on an AMX CPU (12-14 ms either way,
  // bench/network_forwards with oneDNN capped to AVX-512).
  people_.useFloatProducts();
}

PersonSegmentationEngine::BegunFrame PersonSegmentationEngine::begin(const cv::Mat& bgra, DisplayRotation rotation) {
  auto frame = std::make_unique<FrameInProgress>();
  frame->rotation = rotation;
  try {
    beginOnThisThread(bgra, rotation, *frame);
  } catch (...) {
    frame->failure = std::current_exception();
  }
  return BegunFrame(std::move(frame));
}

void PersonSegmentationEngine::beginOnThisThread(const cv::Mat& bgra, DisplayRotation rotation, FrameInProgress& frame) {
  StageClock clock;
  // Only the small working image is turned upright, never the full frame.
  cv::Mat smallBgra;
  shrinkByArea(bgra, smallBgra, fitLongSide(bgra.size(), kDetectLongSide));
  cv::cvtColor(smallBgra, frame.smallStored, cv::COLOR_BGRA2BGR);
  frame.small = turnUpright(frame.smallStored, rotation);
  times_.prepare += clock.lap();

  frame.faces = facesOf(frame.small, rotation);
  // Small people beside a close face (a grid of portraits) are many people:
  // the tiles, not the close-up network, which draws one person.
  const cv::Size workSize = fitLongSide(uprightSize(bgra.size(), rotation), kWorkLongSide);
  const bool tiled = tiled_.choose(std::max(bgra.cols, bgra.rows) >= kTiledFrameLongSide &&
                                   hasManySmallPeople(frame.faces, static_cast<double>(frame.small.cols) / workSize.width));
  frame.closeUp = closeUp_.choose(!tiled && isCloseUp(frame.faces, frame.small.rows));
  times_.faces += clock.lap();
  if (tiled && !frame.closeUp) {
    cv::Mat fineBgra, fineStored;
    shrinkByArea(bgra, fineBgra, fitLongSide(bgra.size(), kFineLongSide));
    cv::cvtColor(fineBgra, fineStored, cv::COLOR_BGRA2BGR);
    frame.fine = turnUpright(fineStored, rotation);
    times_.prepare += clock.lap();
  }

  frame.networkTicket = ++networksHandedOver_;
  // The body network serves whole people in general scenes: not close-ups
  // (the selfie network draws those) nor frames seen in tiles (people too
  // small for a crop to add anything).
  std::vector<cv::Mat> bodyCropPixels;
  if (!frame.closeUp && frame.fine.empty()) {
    // The first frames have no finished frame to take evidence from: the
    // detector looks at the first picture at once, and its people serve
    // until the evidence of finished frames comes in, so the body network
    // draws them from the first frame on instead of a few frames later
    // with a visible snap. It would run on this frame's finish anyway.
    if (frame.networkTicket == 1) {
      detectPeople(frame.small, static_cast<double>(workSize.width) / frame.small.cols, false);
      bodyCropSchedule_.rememberEvidence(0, memory_.recent().personBoxes);
    }
    frame.people = bodyCropSchedule_.evidenceFor(frame.networkTicket);
  }
  frame.bodyCropPlan = bodyCropSchedule_.plan(frame.people, frame.small, workSize);
  if (frame.bodyCropPlan.runs) bodyCropPixels = chooseBodyCrops(frame, workSize, bgra, rotation);
  times_.prepare += clock.lap();

  frame.network = networkWorker_.submit([this, small = frame.small, fine = frame.fine, workSize, closeUp = frame.closeUp,
                                         crops = std::move(bodyCropPixels), ticket = frame.networkTicket] {
    // However the network ends, the thread waiting for it hears so.
    struct EndNotice {
      PersonSegmentationEngine& engine;
      ~EndNotice() {
        ++engine.networksEnded_;
        engine.networkLoops_.wake();
      }
    } endNotice{*this};
    LoopSharingScope shared(networkLoops_);
    StageClock networkClock;
    FrameInProgress::NetworkOutput output;
    const bool wholeFrameMap = fine.empty() && !closeUp;
    if (wholeFrameMap && !crops.empty()) output.probability = wholeFrameCarry_.carriedTo(ticket, small, workSize);
    if (output.probability.empty()) {
      output.probability = fine.empty() ? personProbability(small, workSize, closeUp) : tiledProbability(fine, workSize);
      if (wholeFrameMap) {
        wholeFrameCarry_.remember(ticket, output.probability, small);
      } else {
        wholeFrameCarry_.forget();
      }
    }
    output.seconds = networkClock.lap();
    if (!crops.empty() && !bodyCropModel_) bodyCropModel_ = std::make_unique<BodyCropModel>(shippedModelPath(kBodyCropModel));
    for (const cv::Mat& crop : crops) output.bodyCropProbabilities.push_back(bodyCropModel_->probability(crop));
    output.bodyCropSeconds = networkClock.lap();
    output.seconds += output.bodyCropSeconds;
    return output;
  });
}

void PersonSegmentationEngine::finishInto(BegunFrame begun, const cv::Mat& bgra, cv::Mat& mask) {
  if (!begun.frame_) throw std::logic_error("This frame has been finished already.");
  FrameInProgress& frame = *begun.frame_;
  if (frame.failure) std::rethrow_exception(frame.failure);
  StageClock clock;
  // Rather than sleep, this thread takes pieces of the network's layers.
  networkLoops_.helpUntil([&] { return networksEnded_ >= frame.networkTicket; });
  FrameInProgress::NetworkOutput network = frame.network.get();
  times_.networkWait += clock.lap();
  times_.network += network.seconds;
  times_.bodyCrops += network.bodyCropSeconds;
  cv::Mat probability = std::move(network.probability);
  probability = keepPersonRegions(probability, frame.small, frame.fine, frame.faces, frame.closeUp);
  for (size_t i = 0; i < frame.bodyCrops.size(); ++i) {
    frame.bodyCrops[i].probability = network.bodyCropProbabilities.at(i);
  }
  times_.bodyCropRuns += static_cast<int>(frame.bodyCrops.size());
  const std::vector<BodyCropAnswer> answers = bodyCropSchedule_.answersFor(frame.bodyCropPlan, std::move(frame.bodyCrops));
  BodyCropOwnership ownership{probability, {}, {}};
  if (!answers.empty()) ownership = withBodyCrops(probability, answers, unanswered(frame.people, answers));
  const cv::Size mapSize = probability.size();
  probability = ownership.probability;
  bodyCropSchedule_.rememberEvidence(frame.networkTicket, memory_.recent().personBoxes);
  probability = turnToStored(probability, frame.rotation);
  times_.gating += clock.lap();

  // The low-resolution guide comes from the working copy: the full frame is
  // read once more only, by the final pass.
  cv::Mat smallGrey, lowGrey, lowGuide;
  cv::cvtColor(frame.smallStored, smallGrey, cv::COLOR_BGR2GRAY);
  cv::resize(smallGrey, lowGrey, probability.size(), 0, 0, cv::INTER_AREA);
  lowGrey.convertTo(lowGuide, CV_32F, 1.0 / 255.0);
  const GuidedCoefficients coefficients =
      stabilizedCoefficients(probability, lowGrey, lowGuide, {frame.closeUp, !frame.fine.empty()}, frame.rotation);
  guidedMask(coefficients, bgra, kMaskCurve, mask);
  drawOwnedAnswersFinely(ownership, answers, mapSize, frame.rotation, kMaskCurve, mask);
  times_.upsampling += clock.lap();
  ++times_.frames;
}

const std::vector<DetectedFace>& PersonSegmentationEngine::facesOf(const cv::Mat& small, DisplayRotation rotation) {
  // Coordinates are in the small upright picture: a new size or turn needs
  // a fresh look at once.
  const bool samePicture = small.size() == facesPictureSize_ && rotation == facesRotation_;
  if (!samePicture || framesSinceFaces_ + 1 >= kFaceInterval) {
    lastFaces_ = faces_.detect(small, kFaceEvidenceScore);
    ++times_.faceSearches;
    facesPictureSize_ = small.size();
    facesRotation_ = rotation;
    framesSinceFaces_ = 0;
  } else {
    ++framesSinceFaces_;
  }
  return lastFaces_;
}

GuidedCoefficients PersonSegmentationEngine::stabilizedCoefficients(const cv::Mat& probability,
                                                                    const cv::Mat& lowGrey, const cv::Mat& lowGuide,
                                                                    NetworkChoice network, DisplayRotation rotation) {
  // Two networks' maps, or maps of a turned picture, do not blend.
  if (stabilizedNetwork_ != network || stabilizedRotation_ != rotation) stabilizer_.reset();
  stabilizedNetwork_ = network;
  stabilizedRotation_ = rotation;
  GuidedCoefficients coefficients = guidedCoefficients(probability, lowGuide, kGuideRadius, kGuideEpsilon);
  // The edge model, not only the probability, carries over: it is what the
  // mask is drawn from, and its slope follows the picture's noise too.
  std::vector<cv::Mat> stable = stabilizer_.stabilize({coefficients.a, coefficients.b}, lowGrey);
  return {stable[0], stable[1]};
}

cv::Mat PersonSegmentationEngine::keepPersonRegions(const cv::Mat& probability, const cv::Mat& small,
                                                    const cv::Mat& fine, const std::vector<DetectedFace>& faces,
                                                    bool closeUp) {
  const double toWork = static_cast<double>(probability.cols) / small.cols;
  std::vector<cv::Point2f> centres = faceCentres(faces, toWork);
  ProbabilityRegions regions = findProbabilityRegions(probability);
  // Where this frame's faces already explain every region of a close-up (a
  // talking head), the person detector has nothing to add and is not run on
  // its cadence. Elsewhere its boxes are where the body network looks, so
  // it runs even where faces explain the regions (a skier facing us). A
  // face on what the detector last called an animal explains nothing.
  const bool facesExplainAll =
      closeUp && !hasUnexplainedRegion(regions, regionsWithEvidence(regions, {{}, memory_.personFaces(centres)}), 1);
  memory_.seeFaces(std::move(centres));
  std::vector<bool> explained = regionsWithEvidence(regions, memory_.recent());
  const int newRegionArea = std::max(1, static_cast<int>(kNewRegionShare * probability.total()));
  if (!facesExplainAll && detectorCadence_.due(hasUnexplainedRegion(regions, explained, newRegionArea))) {
    // A frame seen in tiles is searched for people in the same tiles.
    const cv::Mat& picture = fine.empty() ? small : fine;
    detectPeople(picture, static_cast<double>(probability.cols) / picture.cols, !fine.empty());
    explained = regionsWithEvidence(regions, memory_.recent());
  }
  cv::Mat gated = probability;
  if (segmentMissedPeople(gated, regions, small, toWork)) {
    regions = findProbabilityRegions(gated);
    explained = regionsWithEvidence(regions, memory_.recent());
  }
  memory_.endFrame();
  detectorCadence_.endFrame();
  return keepRegions(gated, regions, explained);
}

bool PersonSegmentationEngine::segmentMissedPeople(cv::Mat& probability, const ProbabilityRegions& regions,
                                                   const cv::Mat& small, double toWork) {
  const cv::Rect work(0, 0, probability.cols, probability.rows);
  size_t cropped = 0;
  bool added = false;
  for (const cv::Rect2f& box : memory_.recent().personBoxes) {
    const cv::Rect inWork = cv::Rect(box) & work;
    if (inWork.empty()) continue;
    const double covered = static_cast<double>(cv::countNonZero(regions.labels(inWork)));
    if (covered >= kMissedPersonShare * inWork.area() || cropped++ >= kMissedPeoplePerFrame) continue;
    // A square crop around the box, in small-image pixels.
    const cv::Point2f centre(box.x + box.width / 2, box.y + box.height / 2);
    const float side = std::max(box.width, box.height) * (1 + kMissedPersonCropGrowth) / static_cast<float>(toWork);
    const cv::Rect crop = cv::Rect(cv::Point(static_cast<int>(centre.x / toWork - side / 2),
                                             static_cast<int>(centre.y / toWork - side / 2)),
                                   cv::Size(static_cast<int>(side), static_cast<int>(side))) &
                          cv::Rect(0, 0, small.cols, small.rows);
    const cv::Rect cropInWork = cv::Rect(cv::Point(static_cast<int>(std::lround(crop.x * toWork)),
                                                   static_cast<int>(std::lround(crop.y * toWork))),
                                         cv::Point(static_cast<int>(std::lround(crop.br().x * toWork)),
                                                   static_cast<int>(std::lround(crop.br().y * toWork)))) &
                                work;
    if (cropInWork.width < 2 || cropInWork.height < 2) continue;
    if (!cropBodyPix_) cropBodyPix_ = std::make_unique<BodyPixModel>(shippedModelPath(kBodyPixModel));
    cv::Mat found = cropBodyPix_->probabilityAt(small(crop), kMissedPersonNetwork, cropInWork.size());
    cv::Mat target = probability(cropInWork);
    if (!added) {
      probability = probability.clone();  // the caller's map stays as the network made it
      target = probability(cropInWork);
    }
    cv::max(target, found, target);
    added = true;
  }
  return added;
}

void PersonSegmentationEngine::detectPeople(const cv::Mat& picture, double toWork, bool inTiles) {
  StageClock clock;
  std::vector<DetectedObject> objects;
  const std::vector<cv::Rect> pieces = inTiles ? overlappingTiles(picture.size(), kTileColumns, kTileRows, kTileOverlap)
                                               : std::vector<cv::Rect>{cv::Rect(cv::Point(), picture.size())};
  for (const cv::Rect& piece : pieces) {
    for (DetectedObject& object : people_.detectObjects(picture(piece), kPersonEvidenceScore)) {
      object.box = grown(object.box + cv::Point2f(piece.tl()), kPersonBoxGrowth, static_cast<float>(toWork));
      objects.push_back(object);
    }
  }
  memory_.seeObjects(objects);
  detectorCadence_.ran();
  times_.personDetector += clock.lap();
}

std::vector<cv::Mat> PersonSegmentationEngine::chooseBodyCrops(FrameInProgress& frame, cv::Size workSize,
                                                               const cv::Mat& bgra, DisplayRotation rotation) {
  const double toWork = static_cast<double>(workSize.width) / frame.small.cols;
  const cv::Size upright = uprightSize(bgra.size(), rotation);
  const double smallToFrame = static_cast<double>(upright.width) / frame.small.cols;
  const double frameToWork = static_cast<double>(workSize.width) / upright.width;
  const cv::Rect2f work(0, 0, static_cast<float>(workSize.width), static_cast<float>(workSize.height));
  std::vector<cv::Rect2f> boxes = frame.people;
  std::sort(boxes.begin(), boxes.end(), [](const cv::Rect2f& a, const cv::Rect2f& b) { return a.area() > b.area(); });
  std::vector<cv::Mat> pixels;
  for (const cv::Rect2f& box : boxes) {
    const bool fillsPicture = (box & work).area() > kFillsPictureShare * work.area();
    const bool holdsLargeFace = std::any_of(frame.faces.begin(), frame.faces.end(), [&](const DetectedFace& face) {
      const cv::Point2f centre((face.box.x + face.box.width / 2) * static_cast<float>(toWork),
                               (face.box.y + face.box.height / 2) * static_cast<float>(toWork));
      return face.box.height >= kCloseUpFaceHeight * frame.small.rows && box.contains(centre);
    });
    if (pixels.size() >= kBodyCropsPerFrame || fillsPicture || holdsLargeFace || (box & work).empty()) continue;
    const float toSmall = static_cast<float>(1 / toWork);
    const cv::Rect2f inSmall(box.x * toSmall, box.y * toSmall, box.width * toSmall, box.height * toSmall);
    const SteadyCropSquares::Choice choice =
        bodyCropSquares_.choose(bodyCropSquare(inSmall, kBodyCropGrowth, frame.small.size()), box);
    // The squares are chosen in the working picture, and cut from the frame
    // itself: a person a few hundred frame pixels tall is half as many in
    // the working picture, which the crop would blow up to the network's
    // side and blur; the frame has their outline.
    const int side = std::max(1, static_cast<int>(std::lround(choice.square.width * smallToFrame)));
    const cv::Rect square(static_cast<int>(std::lround(choice.square.x * smallToFrame)),
                          static_cast<int>(std::lround(choice.square.y * smallToFrame)), side, side);
    pixels.push_back(bodyCropPixels(bgra, square, rotation));
    frame.bodyCrops.push_back({choice.box,
                               cv::Rect2d(square.x * frameToWork, square.y * frameToWork, square.width * frameToWork,
                                          square.height * frameToWork),
                               {},
                               {}});
  }
  bodyCropSquares_.endRun();
  return pixels;
}

cv::Mat PersonSegmentationEngine::personProbability(const cv::Mat& small, cv::Size workSize, bool closeUp) {
  if (closeUp) return selfie_.probability(small, workSize);
  return bodyPix_.probability(small, workSize);
}

bool PersonSegmentationEngine::hasManySmallPeople(const std::vector<DetectedFace>& faces, double workToSmall) const {
  const auto smallFaces = std::count_if(faces.begin(), faces.end(),
                                        [](const DetectedFace& face) { return face.box.height < kSmallFaceHeight; });
  const std::vector<cv::Rect2f> boxes = memory_.recent().personBoxes;
  const auto smallBoxes = std::count_if(boxes.begin(), boxes.end(), [&](const cv::Rect2f& box) {
    return box.height * workToSmall < kSmallPersonHeight;
  });
  return static_cast<size_t>(std::max(smallFaces, smallBoxes)) >= kManySmallPeople;
}

cv::Mat PersonSegmentationEngine::tiledProbability(const cv::Mat& fine, cv::Size workSize) {
  if (!tileBodyPix_) tileBodyPix_ = std::make_unique<BodyPixModel>(shippedModelPath(kBodyPixModel));
  const double toWork = static_cast<double>(workSize.width) / fine.cols;
  cv::Mat probability = cv::Mat::zeros(workSize, CV_32F);
  for (const cv::Rect& tile : overlappingTiles(fine.size(), kTileColumns, kTileRows, kTileOverlap)) {
    const cv::Rect inWork = cv::Rect(cv::Point(static_cast<int>(std::lround(tile.x * toWork)),
                                               static_cast<int>(std::lround(tile.y * toWork))),
                                     cv::Point(static_cast<int>(std::lround(tile.br().x * toWork)),
                                               static_cast<int>(std::lround(tile.br().y * toWork)))) &
                            cv::Rect(cv::Point(), workSize);
    if (inWork.empty()) continue;
    cv::Mat target = probability(inWork);
    cv::max(target, tileBodyPix_->probability(fine(tile), inWork.size()), target);
  }
  return probability;
}

}  // namespace platform
