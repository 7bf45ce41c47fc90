// TScopeExit: runs a function when the scope is left, by return or by
// exception ("undo on the way out").
#pragma once

#include <utility>

namespace rtl {

template <typename F>
class TScopeExit {
 public:
  explicit TScopeExit(F f) : f_(std::move(f)) {}
  ~TScopeExit() { f_(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace rtl
