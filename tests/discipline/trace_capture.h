// Captures the trace channel in a scratch file so that a test can read back
// the lines the clock discipline wrote.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "diag/ocx_stdio.h"

namespace veltor::testing {

class trace_capture {
 public:
  trace_capture()
      : path_("/tmp/veltor_trace_" + std::to_string(::getpid()) + "_" +
              std::to_string(counter()++) + ".txt") {
    ArgTracefile(path_.c_str());
  }
  ~trace_capture() {
    ArgTracefile(nullptr);
    std::remove(path_.c_str());
  }
  trace_capture(const trace_capture&) = delete;
  trace_capture& operator=(const trace_capture&) = delete;

  // Everything written since the last take, which starts the file afresh.
  std::string take() {
    std::string text;
    if (std::FILE* f = std::fopen(path_.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    ArgTracefile(path_.c_str());
    return text;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string path_;
};

}  // namespace veltor::testing
