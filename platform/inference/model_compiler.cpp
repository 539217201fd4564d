// SPDX-License-Identifier: Apache-2.0
#include "platform/inference/model_compiler.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <opencv2/dnn.hpp>

#include "platform/inference/compiled_model_manifest.h"
#include "platform/core/error.h"
#include "platform/inference/import_failure.h"
#include "platform/inference/onnx_model_rewrite.h"
#include "platform/inference/onnx_import_check.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Every compile failure is an Error in kInferenceErrorDomain, with the description passed through
// oneLineSentence so that each message stays on one line.
Error compileError(long code, const std::string& description) {
  return Error(kInferenceErrorDomain, code, oneLineSentence(description));
}

// Directories and other non-regular files get their own error codes before any open is tried; a
// path that does not exist falls through to the open below.
std::string readWholeFile(const std::string& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) throw compileError(kModelIsADirectory, "The model \"" + path + "\" is a directory, not an ONNX file");
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    throw compileError(kModelNotARegularFile, "The model \"" + path + "\" is not a regular file");
  }
  std::ifstream file(path, std::ios::binary);
  // When the failed open leaves errno at zero, ENOENT is reported so the error still carries a
  // nonzero system code.
  if (!file) throw systemError(kFileErrorDomain, errno ? errno : ENOENT, "The model \"" + path + "\" could not be read");
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool isInitializer(const onnx::GraphProto& graph, const std::string& name) {
  for (const auto& tensor : graph.initializer()) {
    if (tensor.name() == name) return true;
  }
  return false;
}

std::vector<int64_t> dimensionsOf(const onnx::ValueInfoProto& info) {
  std::vector<int64_t> dims;
  if (!info.type().has_tensor_type() || !info.type().tensor_type().has_shape()) return dims;
  // A dimension with no fixed value, such as a symbolic batch or height, is recorded as 0. An
  // input with no shape gives an empty vector.
  for (const auto& dim : info.type().tensor_type().shape().dim()) dims.push_back(dim.has_dim_value() ? dim.dim_value() : 0);
  return dims;
}

// "src" when the model names it so, else its first real input; it must be
// an image: [batch, 3, height, width].
const onnx::ValueInfoProto& imageInput(const onnx::GraphProto& graph, const std::string& path) {
  const onnx::ValueInfoProto* chosen = nullptr;
  for (const auto& input : graph.input()) {
    // Initializers listed among the graph inputs are weights, not fed values, so they are skipped.
    if (isInitializer(graph, input.name())) continue;
    // "src" wins wherever it appears. Until it is found, the first non-initializer input stays
    // chosen as the fallback.
    if (input.name() == "src") {
      chosen = &input;
      break;
    }
    if (!chosen) chosen = &input;
  }
  if (!chosen) throw compileError(kModelHasNoInput, "The model \"" + path + "\" has no input");
  std::vector<int64_t> dims = dimensionsOf(*chosen);
  // A 0 stands for an unknown dimension, so an unknown channel count or batch passes; a fixed
  // batch above 1 does not.
  bool image = dims.size() == 4 && (dims[1] == 3 || dims[1] == 0) && dims[0] <= 1;
  if (!image) {
    throw compileError(kModelHasNoImageInput, "The model \"" + path + "\" has no image input: input \"" + chosen->name() +
                               "\" is not a tensor of shape [1, 3, height, width]");
  }
  return *chosen;
}

const onnx::ValueInfoProto& alphaOutput(const onnx::GraphProto& graph, const std::string& path) {
  const onnx::ValueInfoProto* chosen = nullptr;
  for (const auto& output : graph.output()) {
    // Same choice as imageInput: "pha" if present, else the first output. Initializers are not
    // skipped here.
    if (output.name() == "pha") {
      chosen = &output;
      break;
    }
    if (!chosen) chosen = &output;
  }
  if (!chosen) throw compileError(kModelHasNoOutput, "The model \"" + path + "\" has no output");
  std::vector<int64_t> dims = dimensionsOf(*chosen);
  // An output with no declared shape (empty dims) is accepted. A declared one must have rank 4 and
  // one channel, or an unknown channel.
  if (!dims.empty() && (dims.size() != 4 || (dims[1] != 1 && dims[1] != 0))) {
    throw compileError(kModelHasNoAlphaOutput, "The model \"" + path + "\" has no alpha output: output \"" + chosen->name() +
                               "\" is not a tensor of shape [1, 1, height, width]");
  }
  return *chosen;
}

// Preprocessing and size recorded in the model's metadata override the defaults.
void applyMetadata(const onnx::ModelProto& model, CompiledModelManifest& manifest, const std::string& path) {
  for (const auto& entry : model.metadata_props()) {
    // std::stod and std::stoi throw on text that does not start with a number or is out of range.
    // The catch below turns either case into kMetadataNotANumber.
    try {
      if (entry.key() == "matting.channel_order") manifest.channelOrder = entry.value();
      else if (entry.key() == "matting.scale") manifest.scale = std::stod(entry.value());
      else if (entry.key() == "matting.bias") manifest.bias = std::stod(entry.value());
      else if (entry.key() == "matting.input_width") manifest.inputWidth = std::stoi(entry.value());
      else if (entry.key() == "matting.input_height") manifest.inputHeight = std::stoi(entry.value());
    } catch (const std::exception&) {
      throw compileError(kMetadataNotANumber, "The metadata \"" + entry.key() + "\" of the model \"" + path + "\" is not a number");
    }
  }
  // Runs after every entry has been applied, so it also rejects a bad channel order that no
  // metadata entry overrode.
  if (manifest.channelOrder != "RGB" && manifest.channelOrder != "BGR") {
    throw compileError(kMetadataChannelOrderInvalid, "The metadata matting.channel_order of the model \"" + path + "\" must be RGB or BGR");
  }
  if (!preprocessingValid(manifest)) {
    throw compileError(kMetadataPreprocessingInvalid, "The preprocessing recorded in the model \"" + path + "\" is invalid");
  }
}

// The compiled model's directory while it is written and proved: removed
// again on every way out, exception of any kind included, unless kept.
class DirectoryUnderConstruction {
 public:
  // mkdir fails with EEXIST when the path exists, which enforces that compiledPath must be new.
  explicit DirectoryUnderConstruction(std::string path) : path_(std::move(path)) {
    if (::mkdir(path_.c_str(), 0755) != 0) {
      throw systemError(kFileErrorDomain, errno, "Could not create a directory for the compiled model");
    }
  }
  ~DirectoryUnderConstruction() {
    if (kept_) return;
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing while an exception is already
    // unwinding.
    fs::remove_all(path_, ignored);
  }
  // Copies are deleted so that exactly one owner decides whether the directory is removed.
  DirectoryUnderConstruction(const DirectoryUnderConstruction&) = delete;
  DirectoryUnderConstruction& operator=(const DirectoryUnderConstruction&) = delete;

  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

long importErrorCode(ImportFailure::Kind kind) {
  switch (kind) {
    case ImportFailure::Kind::UnsupportedOperation: return kModelOperationsUnsupported;
    case ImportFailure::Kind::ShapeMismatch: return kModelShapesMismatch;
    case ImportFailure::Kind::Malformed: break;
  }
  // Malformed, and any kind the switch does not list, maps to kModelMalformed.
  return kModelMalformed;
}

}  // namespace

NetworkSize referenceNetworkSize(int frameWidth, int frameHeight) {
  constexpr int kReference = 512;
  int width = frameWidth, height = frameHeight;
  // Rescaling happens only when both sides are below 512 or both are above. For example, 600x400
  // straddles 512 and keeps its size, then rounds down to 576x384. 300x200 becomes 768x512.
  if (std::max(width, height) < kReference || std::min(width, height) > kReference) {
    if (width >= height) {
      height = kReference;
      // Example 1280x720: height becomes 512, width 1280/720*512 = 910.2, truncated to 910. The
      // rounding below then yields 896x512.
      width = static_cast<int>(static_cast<double>(frameWidth) / frameHeight * kReference);
    } else {
      width = kReference;
      height = static_cast<int>(static_cast<double>(frameHeight) / frameWidth * kReference);
    }
  }
  return {width - width % 32, height - height % 32};
}

PreparedModel prepareOnnxModel(const std::string& bytes, const std::string& modelPath) {
  onnx::ModelProto model;
  // Rejects empty input, unparsable bytes, a missing graph, or a graph without nodes, all as "not
  // an ONNX model".
  if (bytes.empty() || !model.ParseFromString(bytes) || !model.has_graph() || model.graph().node_size() == 0) {
    throw compileError(kNotAnOnnxModel, "The file \"" + modelPath + "\" is not an ONNX model");
  }

  // importProblem runs before any graph lookup here. Its checks cover cases the OpenCV importer
  // would read or write out of bounds on.
  if (auto problem = importProblem(model)) {
    throw compileError(kModelMalformed, "The model \"" + modelPath + "\" cannot be built: " + *problem);
  }

  PreparedModel prepared;
  CompiledModelManifest& manifest = prepared.manifest;
  const onnx::ValueInfoProto& input = imageInput(model.graph(), modelPath);
  manifest.inputName = input.name();
  manifest.outputName = alphaOutput(model.graph(), modelPath).name();
  std::vector<int64_t> dims = dimensionsOf(input);
  // imageInput has already guaranteed four dimensions, so indices 2 and 3 (height and width)
  // exist.
  if (dims[2] > kMaxNetworkSide || dims[3] > kMaxNetworkSide) {
    throw compileError(kModelInputTooLarge, "The model \"" + modelPath + "\" takes images of " + std::to_string(dims[3]) + "x" +
                                                std::to_string(dims[2]) + "; this runtime takes at most " +
                                                std::to_string(kMaxNetworkSide) + "x" + std::to_string(kMaxNetworkSide));
  }
  // If either spatial dimension is unknown (0), the network size comes from the reference rule for
  // the matting frame instead.
  if (dims[2] > 0 && dims[3] > 0) {
    manifest.inputWidth = static_cast<int>(dims[3]);
    manifest.inputHeight = static_cast<int>(dims[2]);
  } else {
    NetworkSize size = referenceNetworkSize(kMattingFrameWidth, kMattingFrameHeight);
    manifest.inputWidth = size.width;
    manifest.inputHeight = size.height;
  }
  // Called after the size is set, so metadata dimensions override both the model's own shape and
  // the reference size.
  applyMetadata(model, manifest, modelPath);

  rewriteForOpenCv(model);
  if (!model.SerializeToString(&prepared.graph)) throw compileError(kModelNotSerialised, "The rewritten model could not be serialised");
  try {
    // The imported net is discarded. This import only surfaces a cv::Exception, which
    // describeImportFailure classifies into an error code and clause.
    cv::dnn::readNetFromONNX(prepared.graph.data(), prepared.graph.size());
  } catch (const cv::Exception& e) {
    ImportFailure failure = describeImportFailure(e);
    throw compileError(importErrorCode(failure.kind), "The model \"" + modelPath + "\" " + failure.clause);
  }
  return prepared;
}

void compileOnnxModel(const std::string& modelPath, const std::string& compiledPath,
                      const std::function<std::unique_ptr<MlModel>(const std::string&)>& load) {
  // Reading and preparation finish before the directory exists, so a bad model leaves nothing on
  // disk.
  PreparedModel prepared = prepareOnnxModel(readWholeFile(modelPath), modelPath);
  const CompiledModelManifest& manifest = prepared.manifest;
  const std::string& rewritten = prepared.graph;

  // From here on, any exception, of any type, removes the directory in the destructor.
  DirectoryUnderConstruction underConstruction(compiledPath);
  const std::string& directory = underConstruction.path();
  try {
    std::ofstream graph(directory + "/" + kCompiledGraphFile, std::ios::binary);
    graph.write(rewritten.data(), static_cast<std::streamsize>(rewritten.size()));
    // flush reports a failed write. Without this check, a short graph file could pass unnoticed
    // until load.
    if (!graph.flush()) throw compileError(kCompiledModelNotWritten, "The compiled model could not be written");
    graph.close();
    writeManifest(directory, manifest);

    // Prove the compiled model on a real-sized frame before reporting success.
    std::unique_ptr<MlModel> compiled = load(directory);
    // A mid-grey frame (every byte 128) of the real frame size exercises the full preprocessing
    // and network path.
    PixelBuffer frame = PixelBuffer::allocate(kMattingFrameWidth, kMattingFrameHeight, kPixelFormat32BGRA);
    std::fill_n(frame.mutableData(), frame.bytesPerRow() * frame.height(), uint8_t{128});
    FeatureProvider result = compiled->predict(FeatureProvider({{"src", FeatureValue{frame}}}));
    auto pha = result.featureValueForName("pha");
    // The alpha must come back at the frame's size, not the network's, so a missing output or a
    // wrong resize both fail here.
    if (!pha || !pha->imageBufferValue || pha->imageBufferValue->width() != kMattingFrameWidth ||
        pha->imageBufferValue->height() != kMattingFrameHeight) {
      throw compileError(kCompiledModelWrongSize, "The compiled model does not produce a 1280×720 alpha image");
    }
  } catch (const Error& error) {
    // Only a prediction failure is reworded to name the network size. Every other Error is
    // rethrown unchanged.
    if (error.domain() == kInferenceErrorDomain && error.code() == kPredictionFailed) {
      throw compileError(kModelCannotRunFrame, "The model \"" + modelPath + "\" cannot run on a 1280×720 frame at " +
                                 std::to_string(manifest.inputWidth) + "x" + std::to_string(manifest.inputHeight) +
                                 ": " + error.localizedDescription());
    }
    throw;
  }
  // Reached only after the trial prediction passes; this is the single path that leaves the
  // directory in place.
  underConstruction.keep();
}

}  // namespace platform
