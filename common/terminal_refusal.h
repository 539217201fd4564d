// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace loom {

// The error line of a run whose standard output is a terminal, where binary
// frames would only garble the screen; units names what the tool writes
// ("masks"). Shared by the tools and their manuals.
inline std::string terminalRefusalMessage(const std::string& units) {
  return "Not writing " + units + " to a terminal: pipe standard output into a program or redirect it to a file.";
}

}  // namespace loom
