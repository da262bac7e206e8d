#pragma once
// A loop of the parser that does not consume a token on some pass would spin
// forever on that input. Each loop keeps a `ProgressGuard` and calls `check`
// with the parser's position at the top of every pass; in debug builds the
// position must have moved on since the previous pass. Release builds compile
// it to nothing.
#include <cassert>
#include <cstddef>

namespace python {

class ProgressGuard {
 public:
#ifdef NDEBUG
  void check(std::size_t /*position*/) {}
#else
  void check(std::size_t position) {
    assert((!checked_ || position > last_) && "parser loop made no progress");
    checked_ = true;
    last_ = position;
  }

 private:
  std::size_t last_ = 0;
  bool checked_ = false;
#endif
};

}  // namespace python
