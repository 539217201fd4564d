// SPDX-License-Identifier: Apache-2.0
#include "tests/support/pipeline_run.h"

namespace loomtest {

// Only platform::Error is caught, giving status 1 and the error; other exceptions propagate.
// Streams and counters are copied out even after a throw, so tests see what was written before the
// failure. The err sink always keeps its data and never fails.
PipelineOutcome runPipeline(const FakeVideo& video, const PipelineJob& job, PipelineStreams streams) {
  FakeMediaService media(video);
  MemorySink out, err;
  out.keepData = streams.keepOutput;
  out.failAfterWrites = streams.failOutputAfter;
  PipelineOutcome outcome;
  try {
    outcome.status = job(media, out, err);
  } catch (const platform::Error& error) {
    outcome.status = 1;
    outcome.error = error;
  }
  outcome.out = std::move(out.data);
  outcome.outBytes = out.total;
  outcome.err = std::move(err.data);
  outcome.samplesDelivered = media.samplesDelivered;
  outcome.openedPaths = media.openedPaths;
  return outcome;
}

}  // namespace loomtest
