// Scratch files and fixtures for tests. Every test works in a scratch
// directory of its own, made when the test starts and removed with all it
// holds when the test ends, passed or failed; a death test's child writes
// into its parent's, which goes when the parent's test ends.
#pragma once

#include <string>

namespace veltor::testing {

// A file in the running test's scratch directory.
std::string temp_path(const std::string& what);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// A file of the source tree (named by VELTOR_SOURCE, else found from this
// file's own path), such as a test's fixture.
std::string source_path(const std::string& relative);

}  // namespace veltor::testing
