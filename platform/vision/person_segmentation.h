#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/core/loop_sharing.h"
#include "platform/core/orientation.h"
#include "platform/core/serial_worker.h"
#include "platform/imaging/opencv_threads.h"
#include "platform/vision/face_detector.h"
#include "platform/vision/mask_stabilizer.h"
#include "platform/vision/person_detector.h"
#include "platform/vision/person_evidence_memory.h"
#include "platform/vision/person_region_gate.h"
#include "platform/vision/segmentation_models.h"

namespace platform {

// Where the engine's time went, in seconds summed over the frames so far.
struct SegmentationStageTimes {
  double prepare = 0;       // small working image, turned upright
  double faces = 0;         // face detector
  double network = 0;       // segmentation network, on the engine's worker
  double networkWait = 0;   // of that, how long the frame's finish waited for it
  double gating = 0;        // regions, person detector, missed-person crops
  double personDetector = 0;  // of gating: the person detector alone
  double upsampling = 0;    // stabiliser, guided filter to the frame's size
  int frames = 0;
  int faceSearches = 0;     // frames the face detector ran on
};

struct SegmentationSettings {
  // Guided-filter upsampling against the frame; otherwise plain bilinear.
  bool edgeAwareUpsampling = true;
  // Keep only regions that a person detection or a face ties to a person.
  bool personGating = true;
};

// Person masks at the frame's own size for consecutive frames of a video.
// A frame's work comes in two halves so that consecutive frames overlap on
// two cores: begin looks at the small picture (faces, which network) on the
// calling thread and hands the segmentation network to the engine's worker
// thread; finish waits for that network's map and gates, smooths and
// upsamples it. A caller that begins frame N+1 before finishing frame N
// keeps the network busy while the rest of frame N is done. Every step that
// carries state from frame to frame stays in frame order. Close-ups (a face of at least a tenth of the frame height) go to the selfie
// network, everything else to BodyPix. Regions no person detection or face
// ties to a person are cleared, because the presence decision sums every
// mask byte and animals and objects light up the networks too.
class PersonSegmentationEngine {
 public:
  explicit PersonSegmentationEngine(SegmentationSettings settings = {});
  // bgra: CV_8UC4 frame as stored; orientation: how it is shown (EXIF
  // code). The detectors and networks look at the picture upright; the mask
  // (CV_8UC1) comes back at the stored frame's size and orientation.
  cv::Mat segment(const cv::Mat& bgra, uint32_t orientation = kImageOrientationUp);
  // The same, written into mask (CV_8UC1 of the frame's size), which may be
  // the memory of the image handed out: no full-size copy. Frames begun and
  // not finished are let go first.
  void segmentInto(const cv::Mat& bgra, uint32_t orientation, cv::Mat& mask);

  // Starts a frame; it never throws: a failure is kept and thrown by the
  // frame's finish, so it surfaces at the frame it belongs to.
  void begin(const cv::Mat& bgra, uint32_t orientation);
  // Finishes the oldest frame begun into mask. bgra is that frame's pixels,
  // unchanged since begin (the final pass reads them again).
  void finishInto(const cv::Mat& bgra, cv::Mat& mask);
  size_t framesBegun() const { return begun_.size(); }
  const SegmentationStageTimes& stageTimes() const { return times_; }

 private:
  // A frame between begin and finish.
  struct FrameInProgress {
    cv::Mat smallStored;  // small copy, as stored
    cv::Mat small;        // the same, upright
    uint32_t orientation = kImageOrientationUp;
    std::vector<DetectedFace> faces;
    bool closeUp = false;
    struct NetworkOutput {
      cv::Mat probability;
      double seconds = 0;
    };
    std::future<NetworkOutput> network;
    uint64_t networkTicket = 0;  // the network's place in the worker's order, from 1
    std::exception_ptr failure;  // of begin's own half
  };
  void beginOnThisThread(const cv::Mat& bgra, uint32_t orientation, FrameInProgress& frame);

  // This frame's faces in the small upright picture: found afresh every
  // few frames, the last ones found in between.
  const std::vector<DetectedFace>& facesOf(const cv::Mat& small, uint32_t orientation);
  // The probability map of the network this frame's mode selects.
  cv::Mat personProbability(const cv::Mat& small, cv::Size workSize, bool closeUp);
  // Whether to treat this frame as a close-up; switches only after the
  // other answer has held for several frames, so the mask does not flicker
  // between networks.
  bool closeUpMode(bool closeUpNow);
  // The regions of the probability that evidence of this and recent frames
  // ties to a person; runs the person detector when it is due.
  cv::Mat keepPersonRegions(const cv::Mat& probability, const cv::Mat& small,
                            const std::vector<DetectedFace>& faces);
  // Runs the person detector on the small image and remembers its boxes.
  void detectPeople(const cv::Mat& small, double toWork);
  // Where a person box holds no region, the network missed someone small or
  // far: segments a close crop of the box and adds what it finds. True when
  // it added anything.
  bool segmentMissedPeople(cv::Mat& probability, const ProbabilityRegions& regions, const cv::Mat& small,
                           double toWork);
  // The probability carried over from earlier frames where the picture
  // held still; starts afresh when the network or orientation changes.
  cv::Mat stabilized(const cv::Mat& probability, const cv::Mat& lowGuide, bool closeUp, uint32_t orientation);
  // The final 8-bit mask at the size of the BGRA frame.
  void maskAtFrameSize(const cv::Mat& probability, const cv::Mat& bgra, const cv::Mat& lowGuide, cv::Mat& mask) const;

  // The overlap of frames on the engine's own threads replaces OpenCV's
  // parallel loops: one thread per network is the fastest use of the CPU
  // (no workers waking and spinning at every layer), and the cores are
  // kept busy by the frames instead.
  OpenCvThreads oneThreadEach_{1};
  // First, so oneDNN prepares its code while the networks below are read.
  std::future<void> matrixProductReady_;
  SegmentationSettings settings_;
  FaceDetector faces_;
  PersonDetector people_;
  // Used on the worker only (below), one frame at a time.
  SelfieSegmentationModel selfie_;
  BodyPixModel bodyPix_;
  // Its own network, so both keep their input size; made when first needed
  // (most videos never need it), from the file bodyPix_ has already proven.
  std::unique_ptr<BodyPixModel> cropBodyPix_;
  PersonEvidenceMemory memory_;
  DetectorCadence detectorCadence_;
  MaskStabilizer stabilizer_;
  std::optional<bool> stabilizedCloseUp_;
  uint32_t stabilizedOrientation_ = kImageOrientationUp;
  SegmentationStageTimes times_;
  std::optional<bool> closeUp_;
  int framesDisagreeing_ = 0;
  std::vector<DetectedFace> lastFaces_;
  cv::Size facesPictureSize_;
  uint32_t facesOrientation_ = kImageOrientationUp;
  int framesSinceFaces_ = 0;
  std::deque<FrameInProgress> begun_;
  // The networks' loops, which the thread finishing a frame helps with
  // while it waits for that frame's network; networks are counted as the
  // worker ends them, in the order they were handed to it.
  LoopSharing networkLoops_;
  uint64_t networksHandedOver_ = 0;
  std::atomic<uint64_t> networksEnded_{0};
  // Runs the networks of begun frames; last, so it stops (finishing the
  // network it is running) before anything above goes.
  SerialWorker networkWorker_;
};

}  // namespace platform
