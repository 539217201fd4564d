// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/core/loop_sharing.h"
#include "platform/core/orientation.h"
#include "platform/core/serial_worker.h"
#include "platform/imaging/image_ops.h"
#include "platform/imaging/opencv_threads.h"
#include "platform/vision/body_crop_model.h"
#include "platform/vision/body_crop_ownership.h"
#include "platform/vision/body_crop_schedule.h"
#include "platform/vision/body_crop_squares.h"
#include "platform/vision/whole_frame_carry.h"
#include "platform/vision/face_detector.h"
#include "platform/vision/mask_stabilizer.h"
#include "platform/vision/person_detector.h"
#include "platform/vision/person_evidence_memory.h"
#include "platform/vision/person_region_gate.h"
#include "platform/vision/segmentation_models.h"
#include "platform/vision/sticky_choice.h"

namespace platform {

// Where the engine's time went, in seconds summed over the frames so far.
struct SegmentationStageTimes {
  double prepare = 0;       // small working image, turned upright
  double faces = 0;         // face detector
  double network = 0;       // segmentation network, on the engine's worker
  double bodyCrops = 0;     // of that, the body network on person crops
  double networkWait = 0;   // of that, how long the frame's finish waited for it
  double gating = 0;        // regions, person detector, missed-person crops
  double personDetector = 0;  // of gating: the person detector alone
  double upsampling = 0;    // stabiliser, guided filter to the frame's size
  int frames = 0;
  int faceSearches = 0;     // frames the face detector ran on
  int bodyCropRuns = 0;     // person crops the body network segmented
};

// Person masks at the frame's own size for consecutive frames of a video.
// A frame's work comes in two halves so that consecutive frames overlap on
// two cores: begin looks at the small picture (faces, which network) on the
// calling thread and hands the segmentation network to the engine's worker
// thread; finish waits for that network's map and gates, smooths and
// upsamples it. A caller that begins frame N+1 before finishing frame N
// keeps the network busy while the rest of frame N is done. The engine
// keeps no list of the frames begun: each comes back as a BegunFrame,
// which the caller holds (with the frames' pixels) in its own order and
// hands to finish in the order of begin, so that every step that carries
// state from frame to frame sees the frames in order. Close-ups (a face of at least a tenth of the frame height) go to the selfie
// network, everything else to BodyPix. Regions no person detection or face
// ties to a person are cleared, because the presence decision sums every
// mask byte and animals and objects light up the networks too.
class PersonSegmentationEngine {
 private:
  struct FrameInProgress;

 public:
  // A frame between begin and finish: the work begun on it. Movable only;
  // letting it go without finishing drops it (its network still runs out,
  // in order, on the worker).
  class BegunFrame {
   public:
    BegunFrame(BegunFrame&&) noexcept;
    BegunFrame& operator=(BegunFrame&&) noexcept;
    ~BegunFrame();

   private:
    friend class PersonSegmentationEngine;
    explicit BegunFrame(std::unique_ptr<FrameInProgress> frame);
    std::unique_ptr<FrameInProgress> frame_;
  };

  PersonSegmentationEngine();
  // Starts a frame. bgra: CV_8UC4 frame as stored; rotation: how it is
  // shown (EXIF code). The detectors and networks look at the picture
  // upright. It never throws: a failure is kept and thrown by the frame's
  // finish, so that it surfaces at the frame it belongs to.
  BegunFrame begin(const cv::Mat& bgra, DisplayRotation rotation);
  // Finishes a frame into mask (CV_8UC1 of the stored frame's size and
  // rotation), which may be the memory of the image handed out: no
  // full-size copy. bgra is that frame's pixels, unchanged since begin (the
  // final pass reads them again).
  void finishInto(BegunFrame frame, const cv::Mat& bgra, cv::Mat& mask);
  const SegmentationStageTimes& stageTimes() const { return times_; }

 private:
  struct FrameInProgress {
    cv::Mat smallStored;  // small copy, as stored
    cv::Mat small;        // the same, upright
    DisplayRotation rotation;
    std::vector<DetectedFace> faces;
    bool closeUp = false;
    cv::Mat fine;  // upright, twice the small copy's size: only when looked at in tiles
    // The person boxes the body network may look at on this frame, what
    // it does about them, and the crops it runs (their probability filled
    // in when the network is done).
    std::vector<cv::Rect2f> people;
    BodyCropSchedule::Plan bodyCropPlan;
    std::vector<BodyCropAnswer> bodyCrops;
    struct NetworkOutput {
      cv::Mat probability;
      std::vector<cv::Mat> bodyCropProbabilities;  // in the order of bodyCrops
      double seconds = 0;
      double bodyCropSeconds = 0;
    };
    std::future<NetworkOutput> network;
    uint64_t networkTicket = 0;  // the network's place in the worker's order, from 1
    std::exception_ptr failure;  // of begin's own half
  };
  void beginOnThisThread(const cv::Mat& bgra, DisplayRotation rotation, FrameInProgress& frame);

  // This frame's faces in the small upright picture: found afresh every
  // few frames, the last ones found in between.
  const std::vector<DetectedFace>& facesOf(const cv::Mat& small, DisplayRotation rotation);
  // Picks the people the body network looks at on this frame, the largest
  // of frame.people first, and cuts their crops from the frame itself.
  std::vector<cv::Mat> chooseBodyCrops(FrameInProgress& frame, cv::Size workSize, const cv::Mat& bgra,
                                       DisplayRotation rotation);
  // The probability map of the network this frame's mode selects.
  cv::Mat personProbability(const cv::Mat& small, cv::Size workSize, bool closeUp);
  // Whether several people in the picture are too small for the networks
  // to draw: small faces now, or small person boxes in the evidence.
  bool hasManySmallPeople(const std::vector<DetectedFace>& faces, double workToSmall) const;
  // The probability of the general network over overlapping tiles of the
  // fine copy, each seen at the working copy's size. On the worker.
  cv::Mat tiledProbability(const cv::Mat& fine, cv::Size workSize);
  // The regions of the probability that evidence of this and recent frames
  // ties to a person; runs the person detector when it is due.
  cv::Mat keepPersonRegions(const cv::Mat& probability, const cv::Mat& small, const cv::Mat& fine,
                            const std::vector<DetectedFace>& faces, bool closeUp);
  // Runs the person detector on the picture (whole, or in tiles) and
  // remembers its objects; toWork: work pixels per picture pixel.
  void detectPeople(const cv::Mat& picture, double toWork, bool inTiles);
  // Where a person box holds no region, the network missed someone small or
  // far: segments a close crop of the box and adds what it finds. True when
  // it added anything.
  bool segmentMissedPeople(cv::Mat& probability, const ProbabilityRegions& regions, const cv::Mat& small,
                           double toWork);
  // The edge model of the final mask (guided filter coefficients at the
  // working size), carried over from earlier frames along the picture's
  // motion; starts afresh when the network or rotation changes.
  // Which network drew a map: the selfie network for close-ups, the
  // general one on the whole picture or in tiles.
  struct NetworkChoice {
    bool closeUp = false;
    bool tiled = false;
    bool operator==(const NetworkChoice&) const = default;
  };
  GuidedCoefficients stabilizedCoefficients(const cv::Mat& probability, const cv::Mat& lowGrey,
                                            const cv::Mat& lowGuide, NetworkChoice network, DisplayRotation rotation);

  // The overlap of frames on the engine's own threads replaces OpenCV's
  // parallel loops: one thread per network is the fastest use of the CPU
  // (no workers waking and spinning at every layer), and the cores are
  // kept busy by the frames instead.
  OpenCvThreads oneThreadEach_{OpenCvWork::VisionNetworks};
  // First, so oneDNN prepares its code while the networks below are read.
  std::future<void> matrixProductReady_;
  FaceDetector faces_;
  PersonDetector people_;
  // Used on the worker only (below), one frame at a time.
  SelfieSegmentationModel selfie_;
  BodyPixModel bodyPix_;
  // Its own network, so both keep their input size; made when first needed
  // (most videos never need it), from the file bodyPix_ has already proven.
  std::unique_ptr<BodyPixModel> cropBodyPix_;
  // The body network for person crops, on the worker only; made when first
  // needed (close-ups and empty scenes never need it).
  std::unique_ptr<BodyCropModel> bodyCropModel_;
  // Touched on the network worker only, frame after frame in order.
  WholeFrameCarry wholeFrameCarry_;
  // The same for tiles, on the worker only.
  std::unique_ptr<BodyPixModel> tileBodyPix_;
  PersonEvidenceMemory memory_;
  DetectorCadence detectorCadence_;
  BodyCropSchedule bodyCropSchedule_;
  SteadyCropSquares bodyCropSquares_;
  MaskStabilizer stabilizer_;
  std::optional<NetworkChoice> stabilizedNetwork_;
  DisplayRotation stabilizedRotation_;
  SegmentationStageTimes times_;
  StickyChoice closeUp_;
  StickyChoice tiled_;
  std::vector<DetectedFace> lastFaces_;
  cv::Size facesPictureSize_;
  DisplayRotation facesRotation_;
  int framesSinceFaces_ = 0;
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
