// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace platform {

// Every frame allocates and frees buffers of several megabytes. By default
// glibc hands such blocks back to the kernel at once, and the next frame
// pays for fresh zeroed pages (about a sixth of a 1080p frame's time). Keeping
// freed blocks in the heap for reuse removes that cost; the peak memory stays
// the same. Called once at start.
void keepFreedFrameMemoryForReuse();

}  // namespace platform
