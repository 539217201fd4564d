// SPDX-License-Identifier: Apache-2.0
#include "alphaloom/entry.h"

#include "alphaloom/compile_command.h"
#include "alphaloom/failure.h"
#include "common/tool_entry.h"

namespace alphaloom {

bool isCompileCommand(const std::vector<std::string>& arguments) {
  return arguments.size() == 4 && arguments[1] == "--compile";
}

int runEntry(const std::vector<std::string>& arguments, const Services& services) {
  return loom::runAndReport(services.err, [&] {
    if (isCompileCommand(arguments)) {
      compileCommand(services.ml, arguments[2], arguments[3]);
    } else if (arguments.size() >= 2 && arguments[1] == "--compile") {
      // A compile with a path missing or one too many, not a video named
      // "--compile" (which is read as ./--compile).
      throw failure(messages::kCompileUsage);
    } else {
      run(arguments, services);
    }
  });
}

}  // namespace alphaloom
