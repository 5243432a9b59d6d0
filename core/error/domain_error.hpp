#pragma once

#include <ostream>
#include <string>

#include <tl/expected.hpp>

namespace zentova::core {

// The one error type of services, repositories and command handlers. It becomes its
// display text at the IPC and command-line boundaries.
class DomainError {
 public:
  enum class Kind {
    SessionNotFound,
    NotFound,
    NoGitProject,
    FileSystemError,
    CommandExecution,
    DangerousCommand,
    EmptyCliResponse,
    InvalidInput,
  };

  static DomainError session_not_found(std::string detail) {
    return {Kind::SessionNotFound, std::move(detail)};
  }
  static DomainError not_found(std::string detail) { return {Kind::NotFound, std::move(detail)}; }
  static DomainError no_git_project(std::string folder) {
    return {Kind::NoGitProject, std::move(folder)};
  }
  static DomainError file_system(std::string detail) {
    return {Kind::FileSystemError, std::move(detail)};
  }
  static DomainError command_execution(std::string detail) {
    return {Kind::CommandExecution, std::move(detail)};
  }
  static DomainError dangerous_command(std::string pattern) {
    return {Kind::DangerousCommand, std::move(pattern)};
  }
  static DomainError empty_cli_response() { return {Kind::EmptyCliResponse, {}}; }
  static DomainError invalid_input(std::string detail) {
    return {Kind::InvalidInput, std::move(detail)};
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

  // The display text: a fixed prefix per kind followed by the detail as stored.
  std::string to_string() const;

  bool operator==(const DomainError&) const = default;

 private:
  DomainError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

std::ostream& operator<<(std::ostream& out, const DomainError& error);

// Every fallible operation returns its value or an error; exceptions never cross a
// library, thread, IPC or command-line boundary.
template <class T, class E = DomainError>
using Result = tl::expected<T, E>;

template <class E>
tl::unexpected<std::decay_t<E>> fail(E&& error) {
  return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace zentova::core

namespace zentova {
using core::DomainError;
using core::fail;
using core::Result;
}  // namespace zentova
