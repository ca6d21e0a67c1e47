// Captures the trace channel in a scratch file so that a test can read back
// the lines the clock discipline wrote.
#pragma once

#include <cstdio>
#include <string>

#include "diag/ocx_stdio.h"
#include "tests/support/files.h"

namespace veltor::testing {

class trace_capture {
 public:
  trace_capture() : path_(temp_path("trace")) { ArgTracefile(path_.c_str()); }
  ~trace_capture() {
    ArgTracefile(nullptr);
    std::remove(path_.c_str());
  }
  trace_capture(const trace_capture&) = delete;
  trace_capture& operator=(const trace_capture&) = delete;

  // Everything written since the last take, which starts the file afresh.
  std::string take() {
    std::string text = read_file(path_);
    ArgTracefile(path_.c_str());
    return text;
  }

 private:
  std::string path_;
};

}  // namespace veltor::testing
