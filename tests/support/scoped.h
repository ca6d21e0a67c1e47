// Replaces a variable for as long as the object lives and puts the original
// back in its destructor: a replaceable table of the stand-in
// (aros/standin/net_backend.h), or one function of it.
#pragma once

namespace veltor::testing {

template <typename T>
class scoped_replacement {
 public:
  scoped_replacement(T& target, T replacement) : target_(target), original_(target) {
    target_ = replacement;
  }
  ~scoped_replacement() { target_ = original_; }
  scoped_replacement(const scoped_replacement&) = delete;
  scoped_replacement& operator=(const scoped_replacement&) = delete;

 private:
  T& target_;
  T original_;
};

}  // namespace veltor::testing
