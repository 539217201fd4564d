// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include <onnx/onnx_pb.h>

#include "alphaloom/compile_command.h"
#include "platform/inference/compiled_model_manifest.h"
#include "platform/files/staging_directory.h"
#include "platform/inference/model_compiler.h"
#include "platform/imaging/opencv_logging.h"
#include "platform/media/ffmpeg_media_service.h"
#include "platform/inference/opencv_ml_service.h"
#include "tests/support/decoding.h"
#include "tests/support/fakes.h"
#include "tests/support/fixtures.h"
#include "tests/support/tiny_model.h"

namespace {

namespace fs = std::filesystem;
using loomtest::TempDir;

// A file that cannot be opened yields an empty string, because the iterator over a failed stream
// is already at its end.
std::string readText(const fs::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Every name in a folder, so that a test can see that nothing was left.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Sorting makes the result independent of directory iteration order, so it can be compared with
  // fixed vectors.
  std::sort(names.begin(), names.end());
  return names;
}

// A small compiled-model-shaped directory.
void makeItem(const std::string& path) {
  // A nested file lets a test see whether the whole tree arrived, not just the top folder.
  fs::create_directories(fs::path(path) / "inner");
  std::ofstream(fs::path(path) / "model.onnx") << "graph";
  std::ofstream(fs::path(path) / "inner" / "x") << "x";
}

// The exact refusal expected both when the staging is constructed and when it commits onto a taken
// destination.
std::string takenMessage(const std::string& destination) {
  return "Could not move the compiled model to \"" + destination +
         "\" because an item with the same name already exists.";
}

TEST(StagingDirectory, AppearsWholeAtAFreeDestinationAndLeavesNothingElse) {
  // A trailing slash must still land the content at dest and nowhere else.
  for (const char* given : {"dest", "dest/"}) {
    TempDir dir;
    {
      platform::StagingDirectory staging(dir.file(given));
      makeItem(staging.contentPath());
      // Before commit the content lives only in the staging folder.
      EXPECT_FALSE(fs::exists(dir.file("dest"))) << "nothing at the destination before the commit";
      staging.commit();
    }
    EXPECT_EQ(readText(dir.path() / "dest" / "inner" / "x"), "x") << given;
    // Only dest remains once the staging is destroyed, so it leaves no working folder behind.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"dest"}) << given;
  }
}

// Files, empty and full directories, dangling links and links to directories all count as taken.
TEST(StagingDirectory, NeverReplacesOrFollowsATakenDestination) {
  struct Case { const char* name; std::function<void(const fs::path&)> take; };
  const Case cases[] = {
      {"existing file", [](const fs::path& d) { std::ofstream(d) << "keep"; }},
      {"existing empty directory", [](const fs::path& d) { fs::create_directory(d); }},
      {"existing directory", [](const fs::path& d) { fs::create_directory(d); std::ofstream(d / "keep") << "keep"; }},
      {"dangling symbolic link", [](const fs::path& d) { fs::create_symlink(d.parent_path() / "nowhere", d); }},
      {"link to a directory", [](const fs::path& d) { fs::create_directory(d.parent_path() / "target"); fs::create_directory_symlink(d.parent_path() / "target", d); }},
  };
  for (const Case& c : cases) {
    // Taken before the staging starts: refused at once.
    TempDir early;
    // take creates the item at dest before the staging is constructed, so the constructor itself
    // must refuse.
    c.take(early.path() / "dest");
    const auto before = namesIn(early.path());
    try {
      platform::StagingDirectory staging(early.file("dest"));
      ADD_FAILURE() << c.name;
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.localizedDescription(), takenMessage(early.file("dest"))) << c.name;
    }
    // A refused construction adds nothing to the folder and changes nothing in it.
    EXPECT_EQ(namesIn(early.path()), before) << c.name;

    // Taken while the content was being built: the commit refuses, and
    // the content goes with the staging.
    TempDir late;
    {
      platform::StagingDirectory staging(late.file("dest"));
      makeItem(staging.contentPath());
      // The destination becomes taken after the content is built, so the refusal can only come at
      // commit.
      c.take(late.path() / "dest");
      try {
        staging.commit();
        ADD_FAILURE() << c.name;
      } catch (const platform::Error& error) {
        EXPECT_EQ(error.localizedDescription(), takenMessage(late.file("dest"))) << c.name;
      }
    }
    // Both folders hold the same taken item, plus target for the link case, so equal listings mean
    // the failed staging left nothing.
    EXPECT_EQ(namesIn(late.path()), namesIn(early.path())) << c.name;
    EXPECT_FALSE(fs::exists(late.path() / "dest" / "inner")) << c.name;
    // For the link to a directory, the commit must not follow the link and put content into the
    // linked target.
    EXPECT_FALSE(fs::exists(late.path() / "target" / "inner")) << c.name;
    if (fs::is_regular_file(late.path() / "dest")) {
      // An existing file keeps its original contents.
      EXPECT_EQ(readText(late.path() / "dest"), "keep");
    }
  }
}

TEST(StagingDirectory, ClearsWhatKilledRunsLeftButNotWhatLiveRunsHold) {
  TempDir dir;
  // Hidden directories named ".name.loom-partial-" plus six characters are the shape left by a run
  // that was killed.
  fs::create_directories(dir.path() / ".old.loom-partial-AbC123" / "old" / "inner");
  fs::create_directory(dir.path() / ".mine.loom-partial-zzzzzz");
  // Kept because it lacks the leading dot; the regular file below is kept because it is not a
  // directory.
  fs::create_directory(dir.path() / "keep.loom-partial-AbC123");  // not hidden: not one of ours
  std::ofstream(dir.path() / ".file.loom-partial-xyzxyz") << "not a folder";
  // live is constructed first and held, so its partial folder exists while the second staging
  // runs.
  auto live = std::make_unique<platform::StagingDirectory>(dir.file("live"));
  {
    platform::StagingDirectory staging(dir.file("new"));
    makeItem(staging.contentPath());
    staging.commit();
  }
  const std::vector<std::string> left = namesIn(dir.path());
  // Exactly one partial folder for live remains after the other staging commits, though it has the
  // same name shape as the cleared ones.
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.rfind(".live.loom-partial-", 0) == 0; }), 1)
      << "a live staging keeps its folder";
  EXPECT_FALSE(fs::exists(dir.path() / ".old.loom-partial-AbC123"));
  EXPECT_FALSE(fs::exists(dir.path() / ".mine.loom-partial-zzzzzz"));
  EXPECT_TRUE(fs::exists(dir.path() / "keep.loom-partial-AbC123"));
  EXPECT_TRUE(fs::exists(dir.path() / ".file.loom-partial-xyzxyz"));
  // Destroying live without a commit removes its folder, which leaves only the two kept items and
  // new.
  live.reset();
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".file.loom-partial-xyzxyz", "keep.loom-partial-AbC123", "new"}));
}

TEST(StagingDirectory, AFolderThatCannotBeMadeNamesTheDestination) {
  TempDir dir;
  // The parent folder missing does not exist, so the staging folder cannot be created beside the
  // destination.
  const std::string destination = dir.file("missing/dest");
  try {
    platform::StagingDirectory staging(destination);
    ADD_FAILURE();
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.localizedDescription(), "Could not create a folder for the compiled model beside \"" + destination +
                                                "\": No such file or directory.");
  }
}

TEST(CompileCommand, AFailedCompileLeavesNothingBehind) {
  struct Case { const char* name; std::function<void(const std::string&)> compile; };
  const Case cases[] = {
      {"platform error", [](const std::string& path) { makeItem(path); throw platform::Error("test", 1, "Failed."); }},
      {"other exception", [](const std::string& path) { makeItem(path); throw std::runtime_error("not ours"); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Failing builds the item at the path it is given and then throws, so compileCommand must
    // clean up after both its own error type and a foreign one.
    struct Failing : loomtest::FakeMlService {
      std::function<void(const std::string&)> compile;
      void compileModel(const std::string&, const std::string& compiledPath) override { compile(compiledPath); }
    } service;
    service.compile = c.compile;
    EXPECT_ANY_THROW(alphaloom::compileCommand(service, "model.onnx", dir.file("dest"))) << c.name;
    // An empty listing means neither dest nor any staging folder remains.
    EXPECT_TRUE(namesIn(dir.path()).empty()) << c.name;
  }
}

TEST(ModelCompiler, AnyExceptionWhileProvingLeavesNoDirectory) {
  platform::silenceOpenCvLogging();
  platform::silenceProtobufLogging();
  TempDir dir;
  loomtest::writeBytes(dir.file("tiny.onnx"), loomtest::tinyMattingModel());

  // The third argument takes a path and returns a model. This one throws a non-platform error,
  // which must propagate as the same type.
  EXPECT_THROW(platform::compileOnnxModel(dir.file("tiny.onnx"), dir.file("compiled"),
                                          [](const std::string&) -> std::unique_ptr<platform::MlModel> {
                                            throw std::runtime_error("not a platform error");
                                          }),
               std::runtime_error);
  // Only the source model remains: no compiled directory and no staging folder.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"tiny.onnx"});
}

TEST(ModelCompiler, ReferenceSizeRule) {
  struct Case { int w, h, nw, nh; };
  // Every expected side is a multiple of 32: 1280x720 and 1920x1080 both give 896x512, 720x1280
  // gives the transpose 512x896, 640x360 gives 640x352, and 400x300 grows to 672x512.
  const Case cases[] = {{1280, 720, 896, 512}, {1920, 1080, 896, 512}, {720, 1280, 512, 896}, {854, 480, 832, 480},
                        {640, 480, 640, 480}, {640, 360, 640, 352}, {400, 300, 672, 512}};
  for (const Case& c : cases) {
    auto size = platform::referenceNetworkSize(c.w, c.h);
    EXPECT_EQ(size.width, c.nw) << c.w << "x" << c.h;
    EXPECT_EQ(size.height, c.nh) << c.w << "x" << c.h;
  }
}

class CompileShared : public ::testing::TestWithParam<const char*> {};

// The model is compiled, its manifest read, and the compiled directory loaded, then run on a full
// 1280x720 BGRA frame.
TEST_P(CompileShared, CompilesLoadsAndPredictsAFullFrame) {
  auto shared = loomtest::sharedDir();
  if (!shared) GTEST_SKIP() << "shared models are not here";
  platform::silenceFfmpegLogging();
  platform::silenceOpenCvLogging();
  platform::silenceProtobufLogging();
  auto ml = platform::makeOpenCvMlService();
  TempDir dir;
  const std::string compiled = dir.file("model.compiled");
  ml->compileModel((*shared / "models" / GetParam()).string(), compiled);
  platform::CompiledModelManifest manifest = platform::readManifest(compiled);
  auto model = ml->loadModel(compiled);
  platform::PixelBuffer frame = loomtest::bgraFrame(1280, 720, 90);
  auto pha = model->predict(platform::FeatureProvider({{"src", platform::FeatureValue{frame}}})).featureValueForName("pha");
  // ASSERT checks both the feature and its image buffer before they are dereferenced below.
  ASSERT_TRUE(pha && pha->imageBufferValue);
  // The matte comes back at the frame's size even when the network input is smaller.
  EXPECT_EQ(pha->imageBufferValue->width(), 1280u);
  EXPECT_EQ(pha->imageBufferValue->height(), 720u);
  EXPECT_EQ(pha->imageBufferValue->pixelFormat(), platform::kPixelFormatOneComponent8);
  // The fixture, whose file name says 1280x720, keeps that size; the other models get 896x512, the
  // reference size for a 1280x720 frame.
  if (std::string(GetParam()).find("fixture") != std::string::npos) {
    EXPECT_EQ(manifest.inputWidth, 1280);
    EXPECT_EQ(manifest.inputHeight, 720);
  } else {
    EXPECT_EQ(manifest.inputWidth, 896);
    EXPECT_EQ(manifest.inputHeight, 512);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, CompileShared,
                         ::testing::Values("matting_fixture_selfie_src_pha_1280x720.onnx",
                                           "modnet_export_standin_official.onnx",
                                           "modnet_export_standin_opset11.onnx",
                                           "modnet_export_standin_src_pha_opset11.onnx"));

TEST(ModelCompiler, BadModelsGiveOneLineErrors) {
  platform::silenceFfmpegLogging();
  platform::silenceOpenCvLogging();
  platform::silenceProtobufLogging();
  TempDir dir;
  std::ofstream(dir.file("text.onnx")) << "this is not a model";
  ASSERT_EQ(::mkfifo(dir.file("fifo.onnx").c_str(), 0600), 0);
  // A valid ONNX graph whose only input is not an image.
  onnx::ModelProto vector;
  // A one-dimensional input of 10 floats feeds a Relu whose output has no type, so this graph has
  // no image input.
  vector.set_ir_version(6);
  vector.add_opset_import()->set_version(11);
  auto* input = vector.mutable_graph()->add_input();
  input->set_name("v");
  input->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
  input->mutable_type()->mutable_tensor_type()->mutable_shape()->add_dim()->set_dim_value(10);
  auto* node = vector.mutable_graph()->add_node();
  node->set_op_type("Relu");
  node->add_input("v");
  node->add_output("out");
  vector.mutable_graph()->add_output()->set_name("out");
  std::ofstream(dir.file("vector.onnx"), std::ios::binary) << vector.SerializeAsString();
  // An image model whose output has no tensor type.
  onnx::ModelProto untyped = vector;
  auto* dims = untyped.mutable_graph()->mutable_input(0)->mutable_type()->mutable_tensor_type()->mutable_shape();
  dims->Clear();
  // The input becomes 1x3x8x8, image-shaped, while the output still has no tensor type.
  for (int d : {1, 3, 8, 8}) dims->add_dim()->set_dim_value(d);
  std::ofstream(dir.file("untyped.onnx"), std::ios::binary) << untyped.SerializeAsString();
  // An image model built on an operator this runtime cannot import.
  onnx::ModelProto unsupported = untyped;
  auto* output = unsupported.mutable_graph()->mutable_output(0);
  output->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
  for (int d : {1, 1, 8, 8}) output->mutable_type()->mutable_tensor_type()->mutable_shape()->add_dim()->set_dim_value(d);
  // The output is now typed 1x1x8x8, and the only node becomes NonZero. The node has no name, and
  // the expected message refers to it by its output, "out".
  unsupported.mutable_graph()->mutable_node(0)->set_op_type("NonZero");
  std::ofstream(dir.file("unsupported.onnx"), std::ios::binary) << unsupported.SerializeAsString();
  // A convolution whose weights expect four channels where the image has three.
  onnx::ModelProto channels = unsupported;
  auto* conv = channels.mutable_graph()->mutable_node(0);
  conv->set_op_type("Conv");
  conv->add_input("w");
  auto* kernel = conv->add_attribute();
  kernel->set_name("kernel_shape");
  kernel->set_type(onnx::AttributeProto::INTS);
  kernel->add_ints(1);
  kernel->add_ints(1);
  auto* weights = channels.mutable_graph()->add_initializer();
  weights->set_name("w");
  weights->set_data_type(onnx::TensorProto::FLOAT);
  // The weights are 1x4x1x1 against a three-channel input, a mismatch only found when the shapes
  // are checked.
  for (int d : {1, 4, 1, 1}) weights->add_dims(d);
  for (int i = 0; i < 4; ++i) weights->add_float_data(0.25f);
  std::ofstream(dir.file("channels.onnx"), std::ios::binary) << channels.SerializeAsString();

  // expectedStart is a prefix, so the vector case may add detail after "has no image input".
  struct Case { std::string path; std::string expectedStart; };
  const Case cases[] = {
      {dir.file("missing.onnx"), "The model \"" + dir.file("missing.onnx") + "\" could not be read: No such file or directory."},
      {dir.path().string(), "The model \"" + dir.path().string() + "\" is a directory, not an ONNX file."},
      {dir.file("fifo.onnx"), "The model \"" + dir.file("fifo.onnx") + "\" is not a regular file."},
      {dir.file("text.onnx"), "The file \"" + dir.file("text.onnx") + "\" is not an ONNX model."},
      {dir.file("vector.onnx"), "The model \"" + dir.file("vector.onnx") + "\" has no image input"},
      {dir.file("untyped.onnx"), "The model \"" + dir.file("untyped.onnx") + "\" cannot be built: an input or output of its graph has no tensor type or shape."},
      {dir.file("unsupported.onnx"), "The model \"" + dir.file("unsupported.onnx") + "\" uses operations this runtime cannot run: NonZero (node \"out\")."},
      {dir.file("channels.onnx"), "The model \"" + dir.file("channels.onnx") + "\" cannot be built: the tensor shapes at its Conv node \"out\" do not fit together "
                                  "(Number of input channels should be multiple of 4 but got 3)."},
  };
  auto ml = platform::makeOpenCvMlService();
  for (const Case& c : cases) {
    try {
      ml->compileModel(c.path, dir.file("compiled"));
      ADD_FAILURE() << c.path;
    } catch (const platform::Error& error) {
      const std::string& text = error.localizedDescription();
      // substr returns the whole string when it is shorter than the prefix, so a short message
      // fails the comparison instead of throwing.
      EXPECT_EQ(text.substr(0, c.expectedStart.size()), c.expectedStart);
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
      EXPECT_EQ(text.back(), '.') << text;
    }
    // A failed compile leaves no compiled directory behind.
    EXPECT_FALSE(fs::exists(dir.file("compiled"))) << c.path;
  }
  // Not a compiled model directory.
  try {
    // A folder without compiled-model.txt is refused by loadModel, which names the missing file.
    ml->loadModel(dir.path().string());
    ADD_FAILURE();
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.localizedDescription(),
              "\"" + dir.path().string() + "\" is not a compiled model: compiled-model.txt is missing.");
  }
}

}  // namespace
