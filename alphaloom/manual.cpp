// SPDX-License-Identifier: Apache-2.0
#include "alphaloom/manual.h"

#include <cstdio>
#include <string>

#include "alphaloom/failure.h"
#include "alphaloom/human_presence_probe.h"
#include "alphaloom/matting_pipeline.h"
#include "common/manual_examples.h"
#include "common/manual_sections.h"

namespace alphaloom {

namespace {

using loom::definition;
using loom::example;
using loom::paragraph;
using std::to_string;

// Built from kFrameWidth and kFrameHeight so every mention on the page follows the pipeline's
// constants; with 1280 and 720 it gives "1280×720", joined by the multiplication sign, which is
// not ASCII and so is kept out of the summary below.
std::string frameSize() { return to_string(kFrameWidth) + "×" + to_string(kFrameHeight); }

// Wraps a message constant in double quotes, so the page shows the exact error line a run prints,
// quotes included, rather than a paraphrase of it.
std::string quoted(const char* message) { return std::string("\"") + message + "\""; }

// Prints kPersonConfidence with %g, the shortest form, so 0.3f reads "0.3" where to_string would
// give "0.300000"; the same constant drives probeForPerson, so the page and the threshold cannot
// differ.
std::string confidence() {
  char buffer[16];
  // snprintf never writes past the 16 bytes and always ends the text with a null, and %g of a
  // float fits well within that.
  std::snprintf(buffer, sizeof buffer, "%g", kPersonConfidence);
  return buffer;
}

// States the success condition in the order run checks it: personSeen from the probes, then the
// coverage meter's rule, whose wording comes from loom::coverageRule. The result is read after
// "The run succeeds only when", so it must stay a lowercase clause without a final stop.
std::string personRule() {
  return "an upper body was found with confidence of at least " + confidence() + " in one of the frames probed, " +
         "and " + loom::coverageRule("matte");
}

// The counts are computed, not written: kFrameBytes gives 1280 × 720 = 921600 bytes per matte, and
// the probed frames 0, 30, 60 come from kProbeInterval, matching probeDue, which run calls before
// frameCount is raised, so the first frame probed is frame 0.
loom::ManualSection description() {
  return {"DESCRIPTION",
          {
              paragraph("alphaloom reads one local " + frameSize() + " video file and a compiled MODNet model, and "
                        "writes, for every frame it decodes, the model's 8-bit alpha matte to standard output as " +
                        to_string(kFrameBytes) + " raw bytes: 255 where the person is, 0 where the background is. "
                        "Progress goes to standard error as JSON lines. At the end alphaloom decides whether the "
                        "footage shows a person clearly enough, and exits with status 0 and a completion line, or "
                        "with status 1 and one error line."),
              paragraph("The compiled model is loaded before the video is opened, so a missing or broken model is "
                        "reported first. Frames 0, " + to_string(kProbeInterval) + ", " +
                        to_string(2 * kProbeInterval) + " and so on are searched for an upper body until one is "
                        "found: the upper half of a person that the shipped person detector (YOLOX-Nano) finds, or a "
                        "face inside such a person. Frames stored sideways are searched upright."),
              loom::videoInputParagraph("alphaloom"),
              paragraph("alphaloom --compile turns a MODNet ONNX export into a compiled model (see COMPILING A "
                        "MODEL). No MODNet weights ship with alphaloom."),
              paragraph("alphaloom is made to be started by a video editor as a child process. On a command line "
                        "it is a filter: pipe its standard output into ffmpeg(1) to blur the background, cut the "
                        "person out, or look at the mattes (see EXAMPLES)."),
          }};
}

// The numbers in this section are partly literal. 896×512 follows from the reference-size rule for
// a 1280×720 frame: the short side 720 goes to 512, the long side becomes 1280 × 512 / 720 ≈ 910,
// rounded down to a multiple of 32 gives 896, and 512 already is one. Unlike frameSize(), it does
// not change with kFrameWidth or kFrameHeight.
loom::ManualSection compiling() {
  return {"COMPILING A MODEL",
          {
              paragraph("alphaloom --compile model.onnx destination reads the ONNX file, takes its image input "
                        "([1, 3, H, W]: the input named src if there is one, else the first) and its alpha output "
                        "(pha, else the first output), rewrites what OpenCV 4.6 cannot import, proves the result on "
                        "a " + frameSize() + " frame, and moves the compiled model to destination. It writes nothing to "
                        "standard output or standard error when it succeeds, and exits with status 0; on failure it "
                        "writes one error line and exits with status 1."),
              paragraph("It never replaces anything: an existing file, directory or symbolic link at destination "
                        "(even one that points nowhere) makes the command fail before it starts, with \"Could not "
                        "move the compiled model to \"destination\" because an item with the same name already "
                        "exists.\", and stays untouched. The compiled model is made in a new folder "
                        ".NAME.loom-partial-XXXXXX beside destination (NAME is the destination's own name) and "
                        "renamed to destination in one step, so destination holds a whole compiled model or nothing, "
                        "even when the command is killed. A failed compile removes its folder; a killed one leaves it, "
                        "safe to delete, and the next compile in the same folder removes it."),
              paragraph("A compiled model is a directory holding model.onnx (the rewritten network) and "
                        "compiled-model.txt (its input, output and preprocessing)."),
              paragraph("Preprocessing follows MODNet: RGB, value = pixel / 127.5 − 1, alpha in [0, 1]. A model "
                        "with fixed spatial dimensions runs at them; free dimensions follow MODNet's reference-size "
                        "rule (short side to 512, each side down to a multiple of 32), so " + frameSize() +
                        " frames run at 896×512. Metadata properties of the ONNX model override the defaults: "
                        "matting.channel_order (RGB or BGR), matting.scale, matting.bias, matting.input_width, "
                        "matting.input_height."),
          }};
}

// The byte-k formula uses the same constants as run, which writes kFrameBytes bytes per frame with
// no padding. For example k = 921601 gives frame 921601 / 921600 = 1, row (921601 / 1280) mod 720
// = 720 mod 720 = 0 and column 921601 mod 1280 = 1: the second pixel of the second frame.
loom::ManualSection standardOutput() {
  return {"STANDARD OUTPUT",
          {
              paragraph("One alpha matte per decoded frame, in decoding order, each written whole, with no header, "
                        "separator or trailer:"),
              definition(to_string(kFrameBytes) + " bytes per frame",
                         to_string(kFrameWidth) + " × " + to_string(kFrameHeight) + " unsigned bytes: rows from top "
                         "to bottom, each row from left to right, no padding; 0 is background, 255 is person. Byte k "
                         "of the stream is column k mod " + to_string(kFrameWidth) + " of row (k / " +
                         to_string(kFrameWidth) + ") mod " + to_string(kFrameHeight) + " of frame k / " +
                         to_string(kFrameBytes) + ", counting from 0 and rounding down."),
              paragraph("ffmpeg reads the stream with -f rawvideo -pix_fmt gray -s " + to_string(kFrameWidth) + "x" +
                        to_string(kFrameHeight) + " -i -. The frames carry no time stamps: matte n belongs to "
                        "decoded frame n, so give ffmpeg the video's frame rate with -framerate."),
              paragraph("A run that fails keeps the mattes it wrote before the failure; after " +
                        quoted(messages::kNoPerson) + " that is every frame."),
              loom::terminalOutputParagraph("mattes"),
          }};
}

// Both numbers come from kFrameCap: 18005 frames allowed, and frame 18006 named as the one whose
// matte is still written, in step with run, which lets FramesAhead hand out kFrameCap + 1 frames
// and checks the cap only after writing.
loom::ManualSection limits() {
  return {"LIMITS",
          {
              definition(frameSize() + " frames only",
                         "The first frame of another size fails the run with " + quoted(messages::kWrongFrameSize) +
                             " before its matte is written. Scale and pad the video first (see EXAMPLES)."),
              definition("At most " + to_string(kFrameCap) + " frames",
                         "About ten minutes at 30 frames per second. The matte of frame " + to_string(kFrameCap + 1) +
                             " is still written, then the run fails with " + quoted(messages::kTooLong)),
              definition("A person must be present", "The run succeeds only when " + personRule() + "."),
          }};
}

// Each definition is titled by the message constant the code throws, so a changed message changes
// this page with it; the explanations after the titles are plain text and must be kept true by
// hand.
loom::ManualSection errors() {
  std::vector<loom::ManualBlock> blocks = {
      paragraph("The error line is one of these messages. alphaloom's own are exactly:"),
      definition(messages::kBadArguments,
                 "The arguments are neither a video and a compiled model nor --compile with a model and a "
                 "destination. Give both paths, quoted when they hold spaces."),
      definition(messages::kCompileUsage,
                 "--compile came first but without exactly a model and a destination after it. A video whose "
                 "name is --compile is read when written as ./--compile."),
      definition(messages::kNoVideoTrack,
                 "The file holds no video stream (an audio file, for example). Choose a file with video."),
      definition(messages::kCouldNotDecode,
                 "Decoding could not start and FFmpeg gave no reason. Convert the video as shown under \"The "
                 "video cannot be decoded\" below, and try again."),
      definition(messages::kWrongFrameSize,
                 "A frame is not " + frameSize() + ". Scale and pad the video to " + frameSize() + " first (see EXAMPLES)."),
      definition(messages::kInvalidAlpha,
                 "The model's alpha is not an 8-bit " + frameSize() + " image. Compile the model again, or use "
                 "another MODNet export."),
      definition(messages::kTooLong,
                 "The video has more than " + to_string(kFrameCap) + " frames. Cut it first: ffmpeg -i in.mp4 "
                 "-frames:v " + to_string(kFrameCap) + " out.mp4."),
      definition(messages::kNoPerson,
                 "The footage fails the presence rule under LIMITS. Every matte has been written. Use footage in "
                 "which a person faces the camera, or keep the original."),
      definition(messages::kInterrupted,
                 "Decoding stopped before the end of the video and FFmpeg gave no reason. Check the file; convert "
                 "it with ffmpeg."),
  };
  // Errors raised by the shared services come after alphaloom's own; the loop moves each block out
  // of the returned vector, which lives until the loop ends.
  for (loom::ManualBlock& block : loom::serviceErrorBlocks()) blocks.push_back(std::move(block));
  // This and the two entries below describe messages made by the platform, not by failure(), so
  // they are given as examples with placeholders such as PATH and REASON rather than taken from
  // messages::kAll.
  blocks.push_back(definition(
      "The compiled model cannot be used",
      "For example \"\"talk.compiled\" is not a compiled model: compiled-model.txt is missing.\", \"The compiled "
      "model at \"PATH\" could not be loaded: REASON.\", \"The model's prediction failed: REASON.\". The path is not "
      "a directory made by alphaloom --compile, or it was made for another version. Compile the model again."));
  // The quoted 1280×720 and 896x512 here are literals, not frameSize(), so they must be changed by
  // hand if the frame size changes.
  blocks.push_back(definition(
      "--compile: the ONNX file cannot be compiled",
      "For example \"The model \"PATH\" could not be read: No such file or directory.\", \"The file \"PATH\" is "
      "not an ONNX model.\", \"The model \"PATH\" has no alpha output: REASON.\", \"The metadata "
      "matting.channel_order of the model \"PATH\" must be RGB or BGR.\", \"The model \"PATH\" uses operations this "
      "runtime cannot run: REASON.\", \"The model \"PATH\" cannot run on a 1280×720 frame at 896x512: REASON.\". "
      "Export the model again from MODNet (an image input src, an alpha output pha), or fix its metadata."));
  // The already-exists message quoted here is the same text as in COMPILING A MODEL; the two must
  // be changed together.
  blocks.push_back(definition(
      "--compile: the compiled model cannot be written or moved",
      "\"Could not move the compiled model to \"TO\" because an item with the same name already exists.\": choose "
      "a destination that does not exist, or remove the old one yourself. Others, for example \"Could not create a "
      "folder for the compiled model beside \"TO\": Permission denied.\" or \"The compiled model could not be "
      "written.\", name the system's reason: check the permissions and free space of the destination's folder."));
  return {"ERRORS", std::move(blocks)};
}

// Lists the two files a compiled model holds, as COMPILING A MODEL describes them, then the shared
// block for the shipped models.
loom::ManualSection files() {
  return {"FILES",
          {
              definition("destination/model.onnx, destination/compiled-model.txt",
                         "A compiled model made by alphaloom --compile."),
              loom::shippedModelsFileBlock(),
          }};
}

// The scripts are included by name through loom::pipelineExample, in the order a reader runs them:
// normalise the video, set VIDEO to the 1280×720 result and MODEL, find the frame rate, then blur,
// cut out or preview.
loom::ManualSection examples() {
  return {"EXAMPLES",
          {
              paragraph("Compile a MODNet export once, then write the mattes of a video into a file:"),
              example("alphaloom --compile modnet.onnx modnet.compiled\nalphaloom talk-720p.mp4 modnet.compiled > "
                      "mattes.raw"),
              paragraph("The pipelines below read the video from VIDEO and the compiled model from MODEL, and write "
                        "into the current folder. A video of another size is scaled and padded first:"),
              example("VIDEO=talk.mp4"),
              loom::pipelineExample("alphaloom-normalise.sh"),
              paragraph("Then, with VIDEO set to the " + frameSize() + " video, find its frame rate and turn once:"),
              example("VIDEO=video-720p.mp4\nMODEL=modnet.compiled"),
              loom::pipelineExample("frame-rate-and-turn.sh"),
              loom::pipelineExample("alphaloom-blur.sh"),
              loom::pipelineExample("alphaloom-transparent.sh"),
              loom::pipelineExample("alphaloom-preview.sh"),
              paragraph("ffmpeg reports its errors only (-v error), so alphaloom's progress line stands alone on the "
                        "terminal; -y replaces the output of an earlier run, and shortest=1 ends the output with "
                        "the last matte. The exit status of alphaloom is that of the pipeline under set -o "
                        "pipefail."),
          }};
}

}  // namespace

// Assembles the page that --help and alphaloom(1) render; main hands it to answerUsageRequest
// before any service starts.
loom::Manual manual() {
  loom::Manual m;
  m.name = "alphaloom";
  // ASCII only: whatis and apropos show the NAME line without rendering roff escapes.
  m.summary = "a MODNet alpha matte for every frame of a " + to_string(kFrameWidth) + "x" +
              to_string(kFrameHeight) + " video, as raw 8-bit frames";
  // The version is taken from loom::toolsVersion() rather than written here.
  m.version = loom::toolsVersion();
  // Four usage lines, matching what main and runEntry accept: a matting run with two paths,
  // --compile with a model and a destination, and the two usage requests.
  m.synopsis = {
      {{"alphaloom"}, {"video", true}, {"compiled-model", true}},
      {{"alphaloom"}, {"--compile"}, {"model.onnx", true}, {"destination", true}},
      {{"alphaloom"}, {"--help"}},
      {{"alphaloom"}, {"--version"}},
  };
  // Sections appear on the page in this order; OPTIONS, STANDARD ERROR, EXIT STATUS, the shipped
  // models and ENVIRONMENT come from shared builders given the tool's name or unit word, and the
  // exit-status text covers both ways to succeed: a matting run and a compile.
  m.sections = {
      description(),
      {"OPTIONS", loom::usageOptionBlocks("alphaloom")},
      compiling(),
      standardOutput(),
      loom::standardErrorSection("matte"),
      loom::exitStatusSection("Every frame was matted, a person is present and the completion line was written; or "
                              "--compile made the compiled model, writing nothing."),
      limits(),
      errors(),
      loom::shippedModelsSection("alphaloom"),
      loom::environmentSection(),
      files(),
      examples(),
      {"SEE ALSO", {paragraph("figureloom(1), ffmpeg(1), ffprobe(1)")}},
  };
  return m;
}

}  // namespace alphaloom
