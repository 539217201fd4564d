// SPDX-License-Identifier: Apache-2.0
// --help (or -h) and --version are recognised only as the first and only argument.
#include <gtest/gtest.h>

#include "common/usage_request.h"

namespace {

using loom::UsageRequest;
using loom::usageRequest;

// Only "--help", "-h" and "--version" as the single argument after the program name are requests.
TEST(UsageRequest, OnlyAloneAfterTheProgramName) {
  EXPECT_EQ(usageRequest({"tool", "--help"}), UsageRequest::Help);
  EXPECT_EQ(usageRequest({"tool", "-h"}), UsageRequest::Help);
  EXPECT_EQ(usageRequest({"tool", "--version"}), UsageRequest::Version);
  // Each list below is a run: empty or no argument, another spelling or case, a dot-slash path,
  // extra arguments, or the option not in first place.
  const std::vector<std::vector<std::string>> runs = {
      {},
      {"tool"},
      {"tool", "./--help"},
      {"tool", "--HELP"},
      {"tool", "-h", "video"},
      {"tool", "-H"},
      {"tool", "--help", "model"},
      {"tool", "video", "--help"},
      {"tool", "--version", "x"},
      {"tool", "--compile", "--help", "out"},
  };
  for (const auto& arguments : runs) EXPECT_EQ(usageRequest(arguments), std::nullopt) << arguments.size();
}

}  // namespace
