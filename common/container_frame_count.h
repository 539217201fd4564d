// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace loom {

// The number of frames the container records for the first video track of
// the file, read through the same guarded file input as decoding. None
// when the container does not say (Matroska, transport streams) or the
// file cannot be read; the run itself then reports why.
std::optional<int64_t> containerFrameCount(const std::string& path) noexcept;

}  // namespace loom
