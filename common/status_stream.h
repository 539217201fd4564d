// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "common/byte_sink.h"
#include "common/person_progress.h"
#include "common/tool_error.h"

namespace loom {

// Where a run writes its status lines: standard error itself for a host (a
// pipe or a file gets exactly the JSON lines), or, when standard error is a
// terminal, a person's progress line over it.
class StatusStream {
 public:
  // videoPath is the video the run reads, whose container may give the
  // number of frames to come; none when the arguments name no single video.
  StatusStream(const StandardStreams& streams, const std::string& tool, const std::optional<std::string>& videoPath);
  ByteSink& sink() { return person_ ? *person_ : err_; }

 private:
  ByteSink& err_;
  std::optional<PersonProgressSink> person_;
};

// The failure of a run whose standard output is a terminal (see
// terminal_refusal.h).
ToolError terminalOutputRefusal(const std::string& units);

}  // namespace loom
