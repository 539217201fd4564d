// SPDX-License-Identifier: Apache-2.0
#include "platform/core/allocator_tuning.h"

#include <malloc.h>

namespace platform {

void keepFreedFrameMemoryForReuse() {
  // Blocks up to 32 MiB then come from the heap rather than mmap, and the heap top is trimmed only
  // when more than 256 MiB of it is free.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

}  // namespace platform
