// SPDX-License-Identifier: Apache-2.0
#include "platform/inference/compiled_model_manifest.h"

#include <cmath>
#include <fstream>
#include <map>

#include "platform/core/error.h"
#include "platform/inference/ml_service.h"

namespace platform {

namespace {
// readManifest rejects any file whose first line differs, so changing this text invalidates every
// directory already written.
constexpr const char* kManifestHeader = "loom compiled model 1";
}

// A zero scale would make every input value equal bias; isfinite rejects NaN and infinite numbers.
bool preprocessingValid(const CompiledModelManifest& m) {
  return std::isfinite(m.scale) && std::isfinite(m.bias) && m.scale != 0 && m.inputWidth > 0 && m.inputHeight > 0 &&
         m.inputWidth <= kMaxNetworkSide && m.inputHeight <= kMaxNetworkSide &&
         (m.channelOrder == "RGB" || m.channelOrder == "BGR");
}

void writeManifest(const std::string& directory, const CompiledModelManifest& m) {
  std::ofstream file(directory + "/" + kCompiledManifestFile);
  // Seventeen significant digits let every double, such as the default scale 1/127.5, read back
  // through stod unchanged.
  file.precision(17);
  file << kManifestHeader << "\n"
       << "input=" << m.inputName << "\n"
       << "output=" << m.outputName << "\n"
       << "channel_order=" << m.channelOrder << "\n"
       << "scale=" << m.scale << "\n"
       << "bias=" << m.bias << "\n"
       << "input_width=" << m.inputWidth << "\n"
       << "input_height=" << m.inputHeight << "\n";
  // flush reports a failed open or write here, where the destructor would drop it.
  if (!file.flush()) {
    throw Error(kInferenceErrorDomain, kManifestNotWritten, "The compiled model's description could not be written.");
  }
}

CompiledModelManifest readManifest(const std::string& directory) {
  auto invalid = [&](const std::string& why) {
    return Error(kInferenceErrorDomain, kNotACompiledModel,
                 oneLineSentence("\"" + directory + "\" is not a compiled model: " + why));
  };
  std::ifstream file(directory + "/" + kCompiledManifestFile);
  if (!file) throw invalid(std::string(kCompiledManifestFile) + " is missing");
  std::string line;
  if (!std::getline(file, line) || line != kManifestHeader) throw invalid("its description is not recognised");
  std::map<std::string, std::string> values;
  while (std::getline(file, line)) {
    auto equals = line.find('=');
    // Lines without '=' are skipped, a repeated key keeps its last value, and a value may itself
    // contain '='.
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  CompiledModelManifest m;
  // at throws for a missing key and stod or stoi for text with no leading number; text after a
  // number, as in "scale=2x", is accepted.
  try {
    m.inputName = values.at("input");
    m.outputName = values.at("output");
    m.channelOrder = values.at("channel_order");
    m.scale = std::stod(values.at("scale"));
    m.bias = std::stod(values.at("bias"));
    m.inputWidth = std::stoi(values.at("input_width"));
    m.inputHeight = std::stoi(values.at("input_height"));
  } catch (const std::exception&) {
    throw invalid("its description is incomplete");
  }
  // The parsed numbers must still form a usable preprocessing, for example a width within
  // kMaxNetworkSide.
  if (!preprocessingValid(m)) {
    throw invalid("its description is invalid");
  }
  return m;
}

}  // namespace platform
