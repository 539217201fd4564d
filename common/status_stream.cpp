// SPDX-License-Identifier: Apache-2.0
#include "common/status_stream.h"

#include "common/container_frame_count.h"
#include "common/terminal_refusal.h"

namespace loom {

StatusStream::StatusStream(const StandardStreams& streams, const std::string& tool,
                           const std::optional<std::string>& videoPath)
    : err_(streams.err) {
  // Without a terminal, person_ stays empty, so sink() returns err_ and a host reads the bare JSON
  // lines.
  if (!streams.errIsTerminal) return;
  // The expected frame count is looked up only when one video path was given.
  person_.emplace(streams.err, tool, videoPath ? containerFrameCount(*videoPath) : std::nullopt);
}

ToolError terminalOutputRefusal(const std::string& units) {
  return ToolError("loom.terminal", 1, terminalRefusalMessage(units));
}

}  // namespace loom
