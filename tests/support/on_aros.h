// Whether the test runs on AROS itself, where a few answers come from AROS's
// own libraries and differ from the stand-in's; each test that checks such an
// answer says what AROS gives and why.
#pragma once

namespace veltor::testing {
#if defined(__AROS__)
constexpr bool ON_AROS = true;
#else
constexpr bool ON_AROS = false;
#endif
}  // namespace veltor::testing
