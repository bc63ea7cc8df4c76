#pragma once
// Failures of the system: a resource that it refused a call (a descriptor, memory, a thread). Such
// a failure is the error of the call that met it, in the system's own words (strerror's text, "Too
// many open files"), and never a fault of the library: the call fails, and the next one works once
// the resource is back. The library catches it where it makes the resource (an io_context and its
// reactor, a socket, a thread, a file) and turns it into the call's error value.
//
// Pure; callable from any thread.

#include <exception>
#include <optional>
#include <string>

namespace kavro::util {

// EMFILE and ENFILE (no descriptor), ENOMEM and ENOBUFS (no memory), EAGAIN (no thread: what
// pthread_create says when it cannot have one).
bool is_resource_errno(int error_number);

struct SystemFailure {
  int error_number = 0;  // errno
  std::string text;      // the system's text of it
};

// What `failure` says when it is a failure of the system: std::bad_alloc (ENOMEM), a
// std::system_error or boost::system::system_error whose code is the system's errno of a resource
// (is_resource_errno), or OpenSSL's malloc failure as Asio's TLS layer throws it (ENOMEM). Nothing
// for any other exception, or none.
std::optional<SystemFailure> system_failure(const std::exception_ptr& failure);

// The system's text of `failure` when it is a failure of the system (system_failure), else nothing.
std::optional<std::string> system_failure_text(const std::exception_ptr& failure);

// Whether `failure` is a failure of the system, as system_failure tells, without making its text:
// allocates nothing, for the paths that must settle what a failure left before anything else.
bool is_system_failure(const std::exception_ptr& failure) noexcept;

}  // namespace kavro::util
