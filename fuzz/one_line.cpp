// SPDX-License-Identifier: Apache-2.0
#include "fuzz/one_line.h"

#include <cstdio>
#include <cstdlib>

namespace loomfuzz {

// Accepts only a nonempty description that ends in '.' and has no CR or LF, while tabs pass.
// Anything else is printed in brackets and aborts the fuzzer.
void requireOneLine(const platform::Error& error) {
  const std::string& text = error.localizedDescription();
  if (!text.empty() && text.back() == '.' && text.find_first_of("\r\n") == std::string::npos) return;
  std::fprintf(stderr, "error description is not one line: [%s]\n", text.c_str());
  std::abort();
}

}  // namespace loomfuzz
