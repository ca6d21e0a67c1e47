// A double rounded to a double on every machine. On 32-bit x86 the x87 unit
// computes in 80 bits and keeps a result that wide until it is stored, and
// converts a 64-bit integer to all of its bits, so one expression can give
// x87 another value than x86-64; a comparison, a class or a square root of a
// difference taken on values passed through here comes out the same on both.
// Here, under every layer, so that the client and the simulated network
// compute alike.
#pragma once

namespace aros {

inline double rounded(double x) {
  volatile double stored = x;
  return stored;
}

}  // namespace aros
