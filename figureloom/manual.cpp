// SPDX-License-Identifier: Apache-2.0
#include "figureloom/manual.h"

#include <string>

#include "common/manual_examples.h"
#include "common/manual_sections.h"
#include "figureloom/errors.h"
#include "figureloom/segmentation_pipeline.h"

namespace figureloom {

namespace {

using loom::definition;
using loom::example;
using loom::paragraph;

// The manual quotes the very text the tool prints, fetched through toolError. An edited message
// therefore changes the error line and every manual entry that names it together; kNoPerson, for
// example, appears under STANDARD OUTPUT and ERRORS.
std::string message(ErrorCode code) { return toolError(code).message(); }

// The description is fixed prose apart from the shared video-input paragraph. What it says about
// tracking, tiling or blending is plain text here and changes only when edited here.
loom::ManualSection description() {
  return {"DESCRIPTION",
          {
              paragraph("figureloom reads one local video file and writes, for every frame it decodes, an 8-bit "
                        "person mask to standard output: 255 where a person is, 0 where nobody is, values in between "
                        "along the edges. Each mask has the width and height of its frame. Progress goes to standard "
                        "error as JSON lines. At the end figureloom decides whether the footage shows a person "
                        "clearly enough for the masks to be used, and exits with status 0 and a completion line, or "
                        "with status 1 and one error line."),
              paragraph("The masks come from the networks that ship with figureloom (see SHIPPED MODELS); only "
                        "regions that a detected person or face ties to a person are kept, so animals and objects "
                        "stay out of the mask. What the detector sees is followed from frame to frame, and an "
                        "object counts as a person only while the detector has called it a person more strongly "
                        "than anything else over its last runs (about a second), so an animal taken for a person "
                        "on a few frames stays out. Frames larger than 1600 pixels that show several people too "
                        "small for the networks (a grid of webcam portraits, a crowd) are looked at again in four "
                        "tiles. "
                        "Frames stored sideways are looked at upright, and each mask keeps the size and "
                        "orientation of its frame as stored."),
              paragraph("Each mask depends only on its own frame and the frames before it. Where the picture "
                        "moves (a slow zoom or pan, a speaker who shifts in a chair), the mask of the frame "
                        "before is moved along with it and blended in wherever the moved picture still matches, "
                        "so the edges hold to the picture instead of shimmering; where it does not match (a cut, "
                        "something new), the current frame decides alone."),
              loom::videoInputParagraph("figureloom"),
              paragraph("figureloom is made to be started by a video editor as a child process. On a command line "
                        "it is a filter: pipe its standard output into ffmpeg(1) to blur the background, cut the "
                        "person out, or look at the masks (see EXAMPLES)."),
          }};
}

// This section describes the bytes encodePgmFrame writes: its header and packed rows match that
// output, so a change to one needs the other.
loom::ManualSection standardOutput() {
  // The 15 in the worked size is 9 fixed header bytes ("P5\n", one space, a line feed, "255\n")
  // plus three digits each for 640 and 360.
  return {"STANDARD OUTPUT",
          {
              paragraph("One binary PGM image (netpbm format P5, see pgm(5)) per decoded frame, in decoding order, "
                        "each written whole, with nothing before, between or after them. Each image is, byte by "
                        "byte:"),
              definition("P5 and a line feed", "0x50 0x35 0x0A: the magic number."),
              definition("<width> <height> and a line feed",
                         "The frame's width and height in decimal ASCII digits without leading zeros, one space "
                         "(0x20) between them."),
              definition("255 and a line feed", "0x32 0x35 0x35 0x0A: the largest value."),
              definition("width × height bytes",
                         "The mask: rows from top to bottom, each row from left to right, one unsigned byte per "
                         "pixel and no padding; 0 is background, 255 is person."),
              paragraph("The header takes 9 bytes plus the digits of width and height, so a 640×360 frame takes "
                        "15 + 230400 bytes. ffmpeg reads the stream with -f image2pipe -c:v pgm -i - (or "
                        "-f pgm_pipe -i -). The images carry no time stamps: mask n belongs to decoded frame n, so "
                        "give ffmpeg the video's frame rate with -framerate."),
              paragraph("A run that fails keeps the masks it wrote before the failure; after \"" +
                        message(kNoPerson) + "\" that is every frame."),
              loom::terminalOutputParagraph("masks"),
          }};
}

// The numbers come from kFrameCap, so with 1805 the entries read 1805 and 1806, and a changed cap
// changes the page with it. The quoted failure is kTooManyFrames's own message.
loom::ManualSection limits() {
  // The presence rule is worded by coverageRule; the test itself is CoverageMeter::personPresent
  // in run.
  return {"LIMITS",
          {
              definition("At most " + std::to_string(kFrameCap) + " frames",
                         "About 60 seconds at 30 frames per second. The mask of frame " +
                             std::to_string(kFrameCap + 1) + " is still written, then the run fails with \"" +
                             message(kTooManyFrames) + "\""),
              definition("A person must be present",
                         "The run succeeds only when " + loom::coverageRule("mask") + "."),
              definition("Any frame size", "Masks have the size of their frames; each header states it."),
          }};
}

// This section lists figureloom's own errors in code order, 1 to 8, each keyed by its exact
// message.
loom::ManualSection errors() {
  // The first block introduces the list; each definition after it pairs a message with its cause
  // and remedy.
  std::vector<loom::ManualBlock> blocks = {
      paragraph("The error line is one of these messages. figureloom's own are exactly:"),
      definition(message(kBadArguments),
                 "The arguments are not exactly one video path. Give one path, quoted when it holds spaces: "
                 "figureloom \"my talk.mp4\"."),
      definition(message(kNoVideoTrack),
                 "The file holds no video stream (an audio file, for example). Choose a file with video."),
      definition(message(kNoFrameImage),
                 "Decoding could not start and FFmpeg gave no reason, or a frame came without a picture. Convert "
                 "the video as shown under \"The video cannot be decoded\" below, and try again."),
      definition(message(kNoMask),
                 "The segmentation gave no mask for a frame; the wording is the one the video editor shows. Please "
                 "report it with the video."),
      definition(message(kUnreadableMask), "A mask came without pixels. Please report it with the video."),
      definition(message(kTooManyFrames),
                 "The video has more than " + std::to_string(kFrameCap) + " frames. Cut it first: ffmpeg -i in.mp4 "
                 "-frames:v " + std::to_string(kFrameCap) + " out.mp4."),
      definition(message(kDecodingInterrupted),
                 "Decoding stopped before the end of the video and FFmpeg gave no reason. Check the file; convert "
                 "it with ffmpeg."),
      definition(message(kNoPerson),
                 "The footage fails the presence rule under LIMITS. Every mask has been written. Use footage in "
                 "which a person is clearly visible, or keep the original background."),
  };
  // Service errors follow the tool's own. The range loop keeps the returned vector alive while its
  // blocks are moved out.
  for (loom::ManualBlock& block : loom::serviceErrorBlocks()) blocks.push_back(std::move(block));
  return {"ERRORS", std::move(blocks)};
}

// This section is a single block from the common manual helpers.
loom::ManualSection files() {
  return {"FILES", {loom::shippedModelsFileBlock()}};
}

// The scripts appear in this order because the paragraph before them has the reader find the frame
// rate and turn first.
loom::ManualSection examples() {
  // The first example writes to a file; the later ones are pipelines reading from VIDEO.
  return {"EXAMPLES",
          {
              paragraph("The masks into a file, then one PNG picture per mask:"),
              example("figureloom talk.mp4 > masks.pgm\nffmpeg -f image2pipe -c:v pgm -i masks.pgm mask-%04d.png"),
              paragraph("The pipelines below read the video from VIDEO and write into the current folder. Set "
                        "VIDEO, and find the frame rate and the turn that shows the picture upright once per video:"),
              example("VIDEO=talk.mp4"),
              loom::pipelineExample("frame-rate-and-turn.sh"),
              loom::pipelineExample("figureloom-blur.sh"),
              loom::pipelineExample("figureloom-transparent.sh"),
              loom::pipelineExample("figureloom-preview.sh"),
              paragraph("ffmpeg reports its errors only (-v error), so figureloom's progress line stands alone on the "
                        "terminal; -y replaces the output of an earlier run, and shortest=1 ends the output with "
                        "the last mask. The exit status of figureloom is that of the pipeline under set -o "
                        "pipefail."),
          }};
}

}  // namespace

// This function is called both by --help and by the page generator, so both show the same
// sections.
loom::Manual manual() {
  loom::Manual m;
  // This name starts the --version line: "figureloom", a space, then the version.
  m.name = "figureloom";
  m.summary = "a person mask for every frame of a video, as a stream of PGM images";
  // This is the same version string the --version answer prints after the name.
  m.version = loom::toolsVersion();
  // The three forms match what usageRequest and run accept: exactly one video path, --help alone,
  // or --version alone. Anything else fails with kBadArguments.
  m.synopsis = {
      {{"figureloom"}, {"video", true}},
      {{"figureloom"}, {"--help"}},
      {{"figureloom"}, {"--version"}},
  };
  // Sections render in this order. The entries built by loom helpers are text shared across tools;
  // the others come from this file.
  m.sections = {
      description(),
      {"OPTIONS", loom::usageOptionBlocks("figureloom")},
      standardOutput(),
      loom::standardErrorSection("mask"),
      loom::exitStatusSection("Every frame was masked, a person is present and the completion line was written."),
      limits(),
      errors(),
      loom::shippedModelsSection("figureloom"),
      loom::environmentSection(),
      files(),
      examples(),
      {"SEE ALSO", {paragraph("alphaloom(1), ffmpeg(1), ffprobe(1), pgm(5)")}},
  };
  return m;
}

}  // namespace figureloom
