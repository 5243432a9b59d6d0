#pragma once

#include <memory>
#include <string>

#include "core/error/domain_error.hpp"
#include "core/process/process.hpp"

namespace zentova::testsupport {

// An Xvfb server on a display number it picks itself (-displayfd), stopped on destruction.
class XvfbDisplay {
 public:
  static Result<std::unique_ptr<XvfbDisplay>, std::string> start();
  ~XvfbDisplay();
  // ":N"
  const std::string& display() const { return display_; }

 private:
  XvfbDisplay(core::ChildProcess child, std::string display)
      : child_(std::move(child)), display_(std::move(display)) {}
  core::ChildProcess child_;
  std::string display_;
};

}  // namespace zentova::testsupport
