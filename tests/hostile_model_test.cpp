// SPDX-License-Identifier: Apache-2.0
// Models the fuzzers found to crash OpenCV's importer, replayed exactly, and
// the same faults made by hand: each must end as one line of error, both
// when compiled and when read from a compiled model directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <onnx/onnx_pb.h>

#include "platform/imaging/opencv_logging.h"
#include "platform/inference/compiled_model_manifest.h"
#include "platform/inference/model_compiler.h"
#include "platform/inference/opencv_ml_service.h"
#include "tests/support/decoding.h"
#include "tests/support/fixtures.h"

namespace {

std::string fromBase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    auto at = alphabet.find(c);
    if (at == std::string::npos) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

// Inputs exactly as the compile fuzzer found them.
const char* const kFoundByFuzzing[][2] = {
    // A Gather with axis 45 over the output of "Shift", an operator shape
    // inference does not know: the importer wrote the axis into its own
    // 4-element shape and erased past its end (a negative-size copy).
    {"gather over a tensor of unknown rank",
     "CAY6oAQKIAoDc3JjEgVzaGFwZRoLU2hhcGVfYWhzcGUiBVNoaWZ0CjcKBXNoYXBlCgR6ZXJvEgViYXRjaBoMR2F0aGVyX2JhdGNoIgZHYXRoZXIq"
     "CwoEYXhpcxgtoAECCjkKBWJhdGNoEgZiYXRjaDEaEFVuc3F1ZWV6ZV9iYXRjaDEiCVVuc3F1ZWV6ZSoLCgRheGVzQACgAQcKOgoGYmF0Y2gxCgRy"
     "ZXN0EgZ0YXJnZXQaDUNvbmNhdF90YXJnZXQiBkNvbmNhdCoLCgRheGlzGACgAQIKKgoDc3JjCgZ0YXJnZXQSBGZsYXQaDFJlc2hhcGVfZmxhdCIH"
     "UmVzaGFwZQoqCgRmbGF0CgVpbWFnZRIEYmFjaxoMUmVzaGGRmqCdYWNrIgdSZXNoYXBlCjsKBGJhY2sKAXcSBmxvZ2l0cxoLQ29udl9sb2dpdHMi"
     "BENvbnYqFQoMa2VybmVsX3NoYXBlQAFAAaABBwojCgZsb2dpdHMSA3BoYRoLU2lnbW9pZF9waGEiB1NpZ21vaWQqCxAHOgEAQgR6ZXJvKhcIAhAH"
     "OgsD////////////KkIEcmVzdCoRCAQQBzoEAQMgIEIFaW1hZ2UqGwgBCAMIAQgBEAEiDM3MzD3NzEw+mpmZPkIBd1odCgNzcmMSFgoUCAESEAoC"
     "CAEKAggDCgIIIAoCCCBiHQoDcGhhEhYKFAgBEhAKAggBCgIIAQoCCCAKAgggQgIQCw=="},
    // An Expand's gain tensor of shape [1, 3, 1, 122] holding 3 floats:
    // the importer copied 1464 bytes out of a 12-byte buffer.
    {"tensor holding less than its shape",
     "CAY61AIKIAoDc3JjEgVzaGFwZRoLU2hhcGVfc2hhcGUiBVNoYXBlCioKBGdhaW4KBXNoYXBlEgVnYWlucxoMRXhwYW5kX2dhaW5zIgZFeHBhbmQK"
     "JQoDc3JjCgVnYWlucxIGc2NhbGVkGgpNdWxfc2NhbGVkIgNNdWwKPQoGc2NhbGVkCgF3EgZsb2dpdHMaC0NvbnZfbG9naXRzIgRDb252KhUKDGtl"
     "cm5kbF9zaGFwZUABQAGgAQcKIwoGbG9naXRzEgNwaGEaC1NpZ21vaWRfcGhhIgdTaWdtb2lkKh4IAQgDCAEIehABIgwAAAA/AACAPwAAwD9CBGdh"
     "aW4qGwgBCAMIAQgBEAEiDM3MzD3NzEw+mpmZPkIBd1odCgNzcmMSFgoUCAESEAoCCAEKAggDCgIIGAoCCChiHQoDcGhhEhYKFAgBEhAKAggBCgII"
     "AQoCCBgKAggoQgIQCw=="},
    // A Conv reading "clXpped", which no node makes: a null pointer in the importer.
    {"node reading a value nothing makes",
     "CAY6ngIKKgoDc3JjCgJsbwoCaGkSB2NsaXBwZWQaDENsaXBfY2xpcHBlZCIEQ2xpcAo+CgdjbFhwcGVkCgF/EgZsb2dpdHMaC0NvbnZfbG9naXRz"
     "IgRDb252KhUKDGtlcm5lbF9zaGFwZUABQAGgAQcKIwoGbG9naXRzEgNwaGEaC1NpZ21vaWRfcGhhIgdTaWdtb2lkKgwQASIEAAAAAEICbG8qDBAB"
     "IgQAAMBAQgJoaSobCAEIAwgBCAEQASIMzczMPc3MTD6amZk+QgF3WigKA3NyYxIhCh8IARIbCgIIAQoCCAMKCBIGaGVpZ2h0CgcSBXdpZHRoYigK"
     "A3BoYRIhCh8IARIbCgIIAQoCCAEKCBIGaGVpZ2h0CgcSBXdpZHRoQgIQCw=="},
    // "src" declared twice, the second time with 3 dimensions, read by a Conv
    // with a 2-dimensional kernel: ONNX's shape inference read past the
    // input's dimensions.
    {"convolution window wider than its input",
     "CAY6vAEKOgoDc3JjCgF3EgZsb2dpdHMaC0NvbnZfbG9naXRzIgRDb252KhUKDGtlcm5lbF9zaEABQHBhZQGgAQcKIwoGbG9naXRzEgNwaGEaC1Np"
     "Z21vaWRfcGhhIgdTaWdtb2lkKhsIAQgDCAEIARABIgzNzMw9zcxMPpqZmT5CAXdaHQoDc3JjEhYKFAgBEhAKAggBCgIIAwoCCCQKAghAYh0KA3Bo"
     "YRIWChQIARIQCgIIAQoCCAEKAggkCgIIQEICEAtyHAoVbWF0dGluZy5jaGFubmVsX29lZHJyEgNCR1JyJAoNbWF0dGluZy5zY2EwZRITbC4wMDM5"
     "oRwKAIBgAAA0NTA5OHIRCgxtYXR0aW5nLmJpYXMSATByGQoTbWF0dGluZy5pbnB1dF93aWR0aBICNjNyGgoUbWF0dGluZy5pbnB1dF9oZWlnaHQS"
     "AjM2CAY6vAEKOgoDc3JjCgF3EgZsb2dpdHMaC0NvbnZfbG9naXRzIgRDb252KhUKDGtlcm5lbF9zaGFwZUABQAGgAQcKIwoGbG9naXRzEgNwaGEa"
     "C1NpZ21vaWRfcGhhIgdTaWc9b2lkKhsIAQgDCAEIARABIgzNzMw9zcxMPp6ZmT5CAXdaHQoDc3JjEhYKFAgBEhAKAggBCgIIAwgCCCQKAghAYh0K"
     "A3BoYRIWChQIARIQCgIIAQoCCAEKAggkCgIIQEICEAs="},
    // Weights of element type 114, which ONNX does not define: the importer
    // divided by zero (SIGFPE).
    {"tensor of an undefined element type",
     "CAY61AIKIAoDc3JjEgVzaGFwZRoLU2hhcGVfc2hhcGUiBVNoYXBlCioKBGdhaW4KBXNoYXBlEgVnYWlucxoMRXhwYW5kX2dhaW5zIgZFeHBhbmQK"
     "JQoDc3JjCgVnYWlucxIGc2NhbGVkGgpNdWxfc2NhbGVkIgNNdWwKPQoGc2NhbGVkCgF3EgZsb2dpdHMaC0NvbnZfbG9naXRzIgRDb252KhUKDGtl"
     "cm5lbF9zaGFwZUABQAGgAQcKIwoGbG9naXRzEgNwaGEaC1NpZ21vaWRfcGhhIgdTaWdtb2lkKh4IAQgDCAEIARABIgwAAAA/AACAPwAAwD9CBGdh"
     "aW4qGwgBCAMIAQgBEHJlX2x1XzEzOkw+mpmZPkIBd1odCgNzcmMSFgoUCAESEAoCCAEKAggDCgIIGAoCCChiHQoDcGhhEhYKFAgBEhAKAggBCgII"
     "AQoCCBgKAggoQgIQCw=="},
};

// An INTS attribute holding `count` times `value`.
void addInts(onnx::NodeProto* node, const char* name, int count, int64_t value) {
  auto* attribute = node->add_attribute();
  attribute->set_name(name);
  attribute->set_type(onnx::AttributeProto::INTS);
  for (int i = 0; i < count; ++i) attribute->add_ints(value);
}

// A node of this type, reading inputs and making one output.
onnx::NodeProto* addNode(onnx::GraphProto* graph, const char* type, const char* name,
                         std::initializer_list<const char*> inputs, const char* output) {
  auto* node = graph->add_node();
  node->set_op_type(type);
  node->set_name(name);
  for (const char* input : inputs) node->add_input(input);
  node->add_output(output);
  return node;
}

// An INT attribute.
void addInt(onnx::NodeProto* node, const char* name, int64_t value) {
  auto* attribute = node->add_attribute();
  attribute->set_name(name);
  attribute->set_type(onnx::AttributeProto::INT);
  attribute->set_i(value);
}

// A float tensor's name and static dimensions.
void describeTensor(onnx::ValueInfoProto* info, const char* name, std::initializer_list<int64_t> dims) {
  info->set_name(name);
  auto* tensor = info->mutable_type()->mutable_tensor_type();
  tensor->set_elem_type(onnx::TensorProto::FLOAT);
  for (int64_t d : dims) tensor->mutable_shape()->add_dim()->set_dim_value(d);
}

// The smallest model with the matting contract: src -> 1x1 Conv -> pha.
onnx::ModelProto convolutionModel() {
  onnx::ModelProto model;
  model.set_ir_version(6);
  model.add_opset_import()->set_version(11);
  describeTensor(model.mutable_graph()->add_input(), "src", {1, 3, 8, 8});
  describeTensor(model.mutable_graph()->add_output(), "pha", {1, 1, 8, 8});
  auto* w = model.mutable_graph()->add_initializer();
  w->set_name("weights");
  w->set_data_type(onnx::TensorProto::FLOAT);
  for (int64_t d : {1, 3, 1, 1}) w->add_dims(d);
  for (int i = 0; i < 3; ++i) w->add_float_data(0.1f);
  auto* conv = model.mutable_graph()->add_node();
  conv->set_op_type("Conv");
  conv->set_name("conv");
  conv->add_input("src");
  conv->add_input("weights");
  conv->add_output("pha");
  addInts(conv, "kernel_shape", 2, 1);
  return model;
}

void expectOneLine(const std::string& text, const std::string& name) {
  EXPECT_FALSE(text.empty()) << name;
  EXPECT_EQ(text.find('\n'), std::string::npos) << name << ": " << text;
  EXPECT_EQ(text.back(), '.') << name << ": " << text;
}

class HostileModels : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::silenceOpenCvLogging();
    platform::silenceProtobufLogging();
  }
  // The error compiling these bytes gives; fails the test when it compiles.
  std::string compileError(const std::string& bytes) {
    try {
      platform::prepareOnnxModel(bytes, "model.onnx");
    } catch (const platform::Error& error) {
      return error.localizedDescription();
    }
    ADD_FAILURE() << "compiled";
    return "";
  }
  // The error loading these bytes as a compiled model's graph.
  std::string loadError(const std::string& bytes) {
    std::ofstream(dir.file(platform::kCompiledManifestFile))
        << "loom compiled model 1\ninput=src\noutput=pha\nchannel_order=RGB\nscale=0.0078\nbias=-1\ninput_width=8\ninput_height=8\n";
    loomtest::writeBytes(dir.file(platform::kCompiledGraphFile), bytes);
    try {
      platform::makeOpenCvMlService()->loadModel(dir.path().string());
    } catch (const platform::Error& error) {
      return error.localizedDescription();
    }
    ADD_FAILURE() << "loaded";
    return "";
  }
  loomtest::TempDir dir;
};

TEST_F(HostileModels, InputsFoundByFuzzingEndInOneLine) {
  for (const auto& [name, base64] : kFoundByFuzzing) {
    const std::string bytes = fromBase64(base64);
    expectOneLine(compileError(bytes), name);
    expectOneLine(loadError(bytes), name);
  }
}

TEST_F(HostileModels, TensorsHoldingLessThanTheirShapeAreRefused) {
  onnx::ModelProto model = convolutionModel();
  model.mutable_graph()->mutable_initializer(0)->set_dims(3, 122);
  EXPECT_EQ(compileError(model.SerializeAsString()),
            "The model \"model.onnx\" cannot be built: its tensor \"weights\" does not hold the values its shape needs.");
  EXPECT_EQ(loadError(model.SerializeAsString()), "The compiled model at \"" + dir.path().string() +
                                                      "\" could not be loaded: its tensor \"weights\" does not hold the values its shape needs.");

  model = convolutionModel();
  auto* w = model.mutable_graph()->mutable_initializer(0);
  w->clear_float_data();
  w->set_raw_data(std::string(8, '\0'));  // two floats of three
  EXPECT_EQ(compileError(model.SerializeAsString()),
            "The model \"model.onnx\" cannot be built: its tensor \"weights\" does not hold the values its shape needs.");
}

TEST_F(HostileModels, NodesMustReadWhatEarlierNodesMake) {
  onnx::ModelProto model = convolutionModel();
  model.mutable_graph()->mutable_node(0)->set_input(0, "clXpped");
  EXPECT_EQ(compileError(model.SerializeAsString()),
            "The model \"model.onnx\" cannot be built: its Conv node \"conv\" reads \"clXpped\", which nothing before it makes.");
  EXPECT_EQ(loadError(model.SerializeAsString()),
            "The compiled model at \"" + dir.path().string() +
                "\" could not be loaded: its Conv node \"conv\" reads \"clXpped\", which nothing before it makes.");

  model = convolutionModel();
  model.mutable_graph()->mutable_node(0)->clear_output();
  EXPECT_EQ(compileError(model.SerializeAsString()), "The model \"model.onnx\" cannot be built: its Conv node \"conv\" has no output.");

  // A node reading nothing (found by the compile fuzzer: a ReduceMax whose
  // input was lost): the importer read its first input unchecked.
  model = convolutionModel();
  addNode(model.mutable_graph(), "ReduceMax", "reduce", {}, "nothing");
  EXPECT_EQ(compileError(model.SerializeAsString()),
            "The model \"model.onnx\" cannot be built: its ReduceMax node \"reduce\" has no input.");
  model.mutable_graph()->mutable_node(1)->add_input("");
  EXPECT_EQ(compileError(model.SerializeAsString()),
            "The model \"model.onnx\" cannot be built: its ReduceMax node \"reduce\" has no input.");
}

// A Reshape whose computed shape loops back on itself (two Unsqueeze nodes
// reading each other): the rewrite that folds computed shapes must not
// follow the loop, and the model is refused in one line.
TEST_F(HostileModels, ComputedShapesThatLoopAreRefused) {
  onnx::ModelProto model = convolutionModel();
  auto* graph = model.mutable_graph();
  graph->mutable_node(0)->set_output(0, "convolved");
  addNode(graph, "Unsqueeze", "first", {"second_out"}, "first_out");
  addNode(graph, "Unsqueeze", "second", {"first_out"}, "second_out");
  addNode(graph, "Unsqueeze", "empty", {}, "empty_out");
  addNode(graph, "Shape", "bare_shape", {}, "bare_shape_out");
  addNode(graph, "Gather", "gather", {"bare_shape_out", "weights"}, "gather_out");
  addInt(addNode(graph, "Concat", "shape", {"first_out", "empty_out", "gather_out"}, "shape_out"), "axis", 0);
  addNode(graph, "Reshape", "reshape", {"convolved", "shape_out"}, "pha");
  expectOneLine(compileError(model.SerializeAsString()), "looping shape");
}

// Gathers and Concats the importer computes itself (from a tensor's shape
// or a constant): an axis or index past the data wrote past OpenCV's
// buffers (found by the compile fuzzer: Gather(Shape(src), 0) with axis 2).
TEST_F(HostileModels, GathersAndConcatsPastTheirDataAreRefused) {
  // A constant of one int64 value, and the shape of the image.
  auto shapeAndConstant = [](onnx::ModelProto& model, const char* name, int64_t value) {
    auto* graph = model.mutable_graph();
    addNode(graph, "Shape", "shape", {"src"}, "src_shape");
    auto* constant = graph->add_initializer();
    constant->set_name(name);
    constant->set_data_type(onnx::TensorProto::INT64);
    constant->add_int64_data(value);
    return graph;
  };
  auto modelGathering = [&](int64_t axis, int64_t index) {
    onnx::ModelProto model = convolutionModel();
    addInt(addNode(shapeAndConstant(model, "index", index), "Gather", "gather", {"src_shape", "index"}, "side"), "axis",
           axis);
    return model.SerializeAsString();
  };
  const std::string prefix = "The model \"model.onnx\" cannot be built: its Gather node \"gather\" ";
  EXPECT_EQ(compileError(modelGathering(2, 0)), prefix + "takes axis 2 of a 1-dimensional tensor.");
  EXPECT_EQ(loadError(modelGathering(-2, 0)),
            "The compiled model at \"" + dir.path().string() +
                "\" could not be loaded: its Gather node \"gather\" takes axis -2 of a 1-dimensional tensor.");
  EXPECT_EQ(compileError(modelGathering(0, 4)), prefix + "takes element 4 of a shape with 4 elements.");
  EXPECT_EQ(compileError(modelGathering(0, -5)), prefix + "takes element -5 of a shape with 4 elements.");
  // An index far outside int64_t is named, not converted (undefined).
  EXPECT_EQ(compileError(modelGathering(0, int64_t{1} << 62)).substr(0, prefix.size() + 16),
            prefix + "takes element 46");
  // Within the data, the check lets it through (the unused value is dropped).
  EXPECT_NO_THROW(platform::prepareOnnxModel(modelGathering(-1, -4), "model.onnx"));

  // Data whose rank only shape inference knows (found by the compile
  // fuzzer: a Split of the image, gathered on axis 4).
  onnx::ModelProto split = convolutionModel();
  auto* splitGraph = split.mutable_graph();
  addNode(splitGraph, "Split", "split", {"src"}, "pieces");
  auto* zero = splitGraph->add_initializer();
  zero->set_name("zero");
  zero->set_data_type(onnx::TensorProto::INT64);
  zero->add_int64_data(0);
  addInt(addNode(splitGraph, "Gather", "gather", {"pieces", "zero"}, "piece"), "axis", 4);
  EXPECT_EQ(compileError(split.SerializeAsString()), prefix + "takes axis 4 of a 4-dimensional tensor.");

  // A Concat of the shape with a constant, along an axis the 1-dimensional
  // values do not have (found by the compile fuzzer: axis 4).
  auto modelJoining = [&](int64_t axis) {
    onnx::ModelProto model = convolutionModel();
    auto* graph = shapeAndConstant(model, "more", 7);
    graph->mutable_initializer(graph->initializer_size() - 1)->add_dims(1);
    addInt(addNode(graph, "Concat", "join", {"src_shape", "more"}, "joined"), "axis", axis);
    return model.SerializeAsString();
  };
  EXPECT_EQ(compileError(modelJoining(4)),
            "The model \"model.onnx\" cannot be built: its Concat node \"join\" joins along axis 4 of a "
            "1-dimensional tensor.");
  EXPECT_EQ(compileError(modelJoining(-2)),
            "The model \"model.onnx\" cannot be built: its Concat node \"join\" joins along axis -2 of a "
            "1-dimensional tensor.");
  EXPECT_NO_THROW(platform::prepareOnnxModel(modelJoining(-1), "model.onnx"));
}

TEST_F(HostileModels, ValuesDefinedTwiceAndMismatchedWindowsAreRefused) {
  const std::string prefix = "The model \"model.onnx\" cannot be built: ";
  struct Case {
    const char* name;
    void (*spoil)(onnx::ModelProto&);
    const char* clause;
  };
  const Case cases[] = {
      {"input declared twice", [](onnx::ModelProto& m) { *m.mutable_graph()->add_input() = m.graph().input(0); },
       "its input \"src\" is declared twice."},
      {"initializer given twice",
       [](onnx::ModelProto& m) { *m.mutable_graph()->add_initializer() = m.graph().initializer(0); },
       "its tensor \"weights\" is given twice."},
      {"node output naming an input", [](onnx::ModelProto& m) { m.mutable_graph()->mutable_node(0)->set_output(0, "src"); },
       "its Conv node \"conv\" makes \"src\", which already exists."},
      {"3-dimensional input", [](onnx::ModelProto& m) {
         m.mutable_graph()->mutable_input(0)->mutable_type()->mutable_tensor_type()->mutable_shape()->mutable_dim()->RemoveLast();
       },
       "its Conv node \"conv\" has a 2-dimensional window but a 3-dimensional input."},
      {"3-dimensional weights", [](onnx::ModelProto& m) { m.mutable_graph()->mutable_initializer(0)->mutable_dims()->RemoveLast(); },
       "its Conv node \"conv\" has a 2-dimensional window but 3-dimensional weights."},
      {"three strides", [](onnx::ModelProto& m) { addInts(m.mutable_graph()->mutable_node(0), "strides", 3, 1); },
       "its Conv node \"conv\" has a 2-dimensional window but 3 strides."},
      {"two pads", [](onnx::ModelProto& m) { addInts(m.mutable_graph()->mutable_node(0), "pads", 2, 0); },
       "its Conv node \"conv\" has a 2-dimensional window but 2 pads."},
      {"undefined element type", [](onnx::ModelProto& m) { m.mutable_graph()->mutable_initializer(0)->set_data_type(114); },
       "its tensor \"weights\" has an element type ONNX does not define (114)."},
  };
  for (const Case& c : cases) {
    onnx::ModelProto model = convolutionModel();
    c.spoil(model);
    EXPECT_EQ(compileError(model.SerializeAsString()), prefix + c.clause) << c.name;
  }
  // Initializers listed among the inputs, as older files do, are fine.
  onnx::ModelProto model = convolutionModel();
  describeTensor(model.mutable_graph()->add_input(), "weights", {1, 3, 1, 1});
  EXPECT_NO_THROW(platform::prepareOnnxModel(model.SerializeAsString(), "model.onnx"));
}

// Weights with no values (a zero dimension) made OpenCV's importer divide
// by zero when they were also of an integer type (found by hand: a 553-byte
// model, SIGFPE); whatever their type, such weights are refused.
TEST_F(HostileModels, WeightsWithoutValuesAreRefused) {
  struct Case {
    const char* type;
    int64_t dims[4];
    int elementType;
  };
  const Case cases[] = {
      {"Conv", {0, 3, 1, 1}, onnx::TensorProto::INT64}, {"Conv", {1, 0, 1, 1}, onnx::TensorProto::INT32},
      {"Conv", {1, 3, 0, 1}, onnx::TensorProto::INT8},  {"Conv", {0, 3, 1, 1}, onnx::TensorProto::FLOAT},
      {"Conv", {1, 0, 1, 1}, onnx::TensorProto::UINT8}, {"ConvTranspose", {3, 0, 1, 1}, onnx::TensorProto::INT64},
  };
  for (const Case& c : cases) {
    onnx::ModelProto model = convolutionModel();
    model.mutable_graph()->mutable_node(0)->set_op_type(c.type);
    auto* w = model.mutable_graph()->mutable_initializer(0);
    w->clear_float_data();
    w->clear_dims();
    for (int64_t d : c.dims) w->add_dims(d);
    w->set_data_type(c.elementType);
    const std::string name = std::string(c.type) + " " + std::to_string(c.elementType);
    EXPECT_EQ(compileError(model.SerializeAsString()),
              "The model \"model.onnx\" cannot be built: its " + std::string(c.type) +
                  " node \"conv\" has weights \"weights\" without values.")
        << name;
    expectOneLine(loadError(model.SerializeAsString()), name);
  }
}

// A convolution whose input's rank the file does not give, only shape
// inference can: a kernel with more dimensions than that input made ONNX's
// shape inference index past the input's dimensions (SEGV, found by the
// compile fuzzer). Its rank is worked out without trusting the kernel.
TEST_F(HostileModels, WindowsWiderThanAnInferredInputAreRefused) {
  onnx::ModelProto model = convolutionModel();
  auto* graph = model.mutable_graph();
  auto* axes = graph->add_initializer();
  axes->set_name("axes");
  axes->set_data_type(onnx::TensorProto::INT64);
  axes->add_dims(1);
  axes->add_int64_data(0);
  model.mutable_opset_import(0)->set_version(13);
  addNode(graph, "Squeeze", "squeeze", {"src", "axes"}, "squeezed");
  graph->mutable_node()->SwapElements(0, 1);
  graph->mutable_node(1)->set_input(0, "squeezed");
  const std::string clause = "its Conv node \"conv\" has a 2-dimensional window but a 3-dimensional input.";
  EXPECT_EQ(compileError(model.SerializeAsString()), "The model \"model.onnx\" cannot be built: " + clause);
  EXPECT_EQ(loadError(model.SerializeAsString()),
            "The compiled model at \"" + dir.path().string() + "\" could not be loaded: " + clause);
  // Without the kernel_shape attribute the window comes from the weights.
  graph->mutable_node(1)->clear_attribute();
  EXPECT_EQ(compileError(model.SerializeAsString()), "The model \"model.onnx\" cannot be built: " + clause);
  // A graph output named as the input, with a shape of its own: shape
  // inference read that shape where the check had cleared it, and indexed
  // past the squeezed input (SEGV after the check, found by the compile
  // fuzzer). Inference now only ever sees the form the check passed, and
  // preparing the model gets to its end (the proving run then refuses an
  // output that is the three-channel picture itself).
  onnx::ModelProto renamed = model;
  renamed.mutable_graph()->mutable_output(0)->set_name("src");
  EXPECT_NO_THROW(platform::prepareOnnxModel(renamed.SerializeAsString(), "model.onnx"));
  // A Squeeze without axes drops every dimension of size 1: the rank
  // depends on the sizes, which the check keeps (found by the compile fuzzer).
  graph->mutable_node(0)->mutable_input()->RemoveLast();
  EXPECT_EQ(compileError(model.SerializeAsString()), "The model \"model.onnx\" cannot be built: " + clause);
  // Behind a convolution, whose output sizes the check does not trust at
  // first, the rank is worked out once that convolution has been checked
  // ([1, 1, 8, 8] squeezed to [8, 8]).
  onnx::ModelProto behind = convolutionModel();
  auto* behindGraph = behind.mutable_graph();
  behind.mutable_opset_import(0)->set_version(13);
  behindGraph->mutable_node(0)->set_output(0, "first");
  addNode(behindGraph, "Squeeze", "squeeze", {"first"}, "squeezed");
  auto* second = addNode(behindGraph, "Conv", "second", {"squeezed", "weights1"}, "pha");
  addInts(second, "kernel_shape", 2, 1);
  auto* w1 = behindGraph->add_initializer();
  *w1 = behindGraph->initializer(0);
  w1->set_name("weights1");
  w1->set_dims(1, 1);
  w1->clear_float_data();
  w1->add_float_data(0.5f);
  EXPECT_EQ(compileError(behind.SerializeAsString()),
            "The model \"model.onnx\" cannot be built: its Conv node \"second\" has a 2-dimensional window but a "
            "2-dimensional input.");
}

TEST_F(HostileModels, OversizedImagesAndPreprocessingAreRefused) {
  onnx::ModelProto model = convolutionModel();
  auto* dims = model.mutable_graph()->mutable_input(0)->mutable_type()->mutable_tensor_type()->mutable_shape();
  dims->mutable_dim(3)->set_dim_value(int64_t{1} << 33);
  EXPECT_EQ(compileError(model.SerializeAsString()),
            "The model \"model.onnx\" takes images of 8589934592x8; this runtime takes at most 8192x8192.");

  std::ofstream(dir.file(platform::kCompiledManifestFile))
      << "loom compiled model 1\ninput=src\noutput=pha\nchannel_order=RGB\nscale=nan\nbias=-1\ninput_width=8\ninput_height=8\n";
  EXPECT_THROW(platform::readManifest(dir.path().string()), platform::Error);
  std::ofstream(dir.file(platform::kCompiledManifestFile))
      << "loom compiled model 1\ninput=src\noutput=pha\nchannel_order=RGB\nscale=1\nbias=-1\ninput_width=100000\ninput_height=8\n";
  EXPECT_THROW(platform::readManifest(dir.path().string()), platform::Error);
}

}  // namespace
