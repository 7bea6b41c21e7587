// SPDX-License-Identifier: MIT
// Where the test programs put their scratch files: under TMPDIR, as the
// shell tests do, or P_tmpdir where it is unset or empty.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

// A template for mkstemp or mkdtemp: DIR/STEM-XXXXXX.
inline std::string scratch_template(const char *stem) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : P_tmpdir) + "/" + stem + "-XXXXXX";
}
