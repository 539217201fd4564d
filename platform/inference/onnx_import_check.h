// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include <onnx/onnx_pb.h>

namespace platform {

// OpenCV's ONNX importer and ONNX's shape inference trust the graph they
// are given: the importer reads as many values as a tensor's shape
// promises, past the end of the data the file really holds, and follows
// names of values that no node makes to a null pointer; shape inference
// indexes an input's dimensions by a kernel's. Before either sees the graph
// it must pass these checks:
//  - every tensor (initializers, constants and tensors in attributes, in
//    subgraphs too) holds exactly the data its shape and type need;
//  - every node has outputs, and each of its inputs is a graph input, an
//    initializer or the output of an earlier node;
//  - every graph output is made by a node or is a graph input;
//  - no graph input, initializer or node output is defined twice;
//  - each convolution's and pooling's kernel, strides, dilations, padding,
//    weights and input agree on how many dimensions the window has, where
//    the file says or shape inference can tell without trusting them;
//  - no layer with weights has weights without values.
// Returns why the model fails, as a clause for "The model ... cannot be
// built: ", or nothing when it passes.
std::optional<std::string> importProblem(const onnx::ModelProto& model);

// The form of the model the checks above run ONNX's shape inference on, and
// the only form a model that passed them may be given to it in: declared
// output and intermediate shapes take part in inference and could lead it
// where the checks did not look (a graph output named as its input, with a
// shape of its own, found by the compile fuzzer). Bulk weights keep their
// dimensions but not their values.
onnx::ModelProto inferenceReadyModel(const onnx::ModelProto& model);

}  // namespace platform
