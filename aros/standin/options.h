// The options of the stand-in's own programs (veltor-vm, veltor-sim), in the
// usual long-option style: "--name VALUE" or "--name=VALUE". Inline, as the
// machines below the stand-in's library use them too.
#pragma once

#include <cstring>

namespace aros::options {

// Whether arg is the option name, bare or with "=VALUE".
inline bool named(const char* arg, const char* name) {
  std::size_t len = std::strlen(name);
  return std::strncmp(arg, name, len) == 0 && (arg[len] == '\0' || arg[len] == '=');
}

// The value of the option name standing at argv[i]: what follows its "=", or
// else the next argument, which i then moves on to; null when there is none.
inline const char* value(int argc, char** argv, int& i, const char* name) {
  std::size_t len = std::strlen(name);
  if (argv[i][len] == '=') return argv[i] + len + 1;
  if (i + 1 >= argc) return nullptr;
  return argv[++i];
}

}  // namespace aros::options
