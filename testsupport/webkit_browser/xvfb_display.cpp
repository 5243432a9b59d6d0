#include "testsupport/webkit_browser/xvfb_display.hpp"

namespace zentova::testsupport {

Result<std::unique_ptr<XvfbDisplay>, std::string> XvfbDisplay::start() {
  core::ProcessSpec spec;
  spec.program = "Xvfb";
  spec.args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
  spec.die_with_parent = true;
  spec.stdin_mode = core::Stdio::Null;
  spec.stderr_mode = core::Stdio::Null;
  auto child = core::ChildProcess::spawn(spec);
  if (!child) return tl::make_unexpected("cannot start Xvfb: " + child.error());
  auto line = child->read_line(core::Stream::Stdout, {}, std::chrono::seconds(20));
  if (!line || !*line || (*line)->empty()) {
    child->kill();
    return tl::make_unexpected(std::string("Xvfb did not report its display"));
  }
  return std::unique_ptr<XvfbDisplay>(new XvfbDisplay(std::move(*child), ":" + **line));
}

XvfbDisplay::~XvfbDisplay() { child_.terminate(); }

}  // namespace zentova::testsupport
