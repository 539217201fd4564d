// SPDX-License-Identifier: Apache-2.0
#include "common/usage_request.h"

#include "common/manual_text.h"
#include "common/tool_entry.h"

namespace loom {

std::optional<UsageRequest> usageRequest(const std::vector<std::string>& arguments) {
  // Size 2 is the program name plus one argument. "figureloom --help x" gives nullopt and runs the
  // tool, which then refuses the arguments.
  if (arguments.size() != 2) return std::nullopt;
  if (arguments[1] == "--help" || arguments[1] == "-h") return UsageRequest::Help;
  if (arguments[1] == "--version") return UsageRequest::Version;
  return std::nullopt;
}

int answerUsageRequest(UsageRequest request, const Manual& manual, const StandardStreams& streams) {
  // Wrapped in runAndReport, so a failing write on out becomes an error line on err and exit
  // status 1.
  return runAndReport(streams.err, [&] {
    if (request == UsageRequest::Help) {
      streams.out.write(renderPlainText(manual));
    } else {
      streams.out.write(manual.name + " " + manual.version + "\n");
    }
  });
}

}  // namespace loom
