/*
 * Tells a shortage of system resources from other exceptions by rethrowing the stored one and
 * sorting it by type, then by error category and number. system_failure builds the errno and its
 * text, and system_failure_text keeps only that text. is_system_failure repeats the same tests
 * without building a message, so a change to what counts in one must be made in the other.
 */
#include "util/system_failure.h"

#include <openssl/err.h>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <new>
#include <string_view>
#include <system_error>

namespace kavro::util {

namespace {

std::optional<SystemFailure> of_code(int value, bool errno_category, std::string text) {
  // The number is an errno only in the generic or system category: a value equal to EMFILE in
  // another category is some other error and gives nothing.
  if (!errno_category || !is_resource_errno(value)) return std::nullopt;
  return SystemFailure{value, std::move(text)};
}

// OpenSSL's own "malloc failure", as Asio's TLS layer throws it (its error category "asio.ssl"
// carries OpenSSL's error code): no memory, as a std::bad_alloc is.
bool is_openssl_malloc_failure(const boost::system::error_code& code) noexcept {
  // Only the reason is compared, because the packed code also holds the OpenSSL library that
  // raised it.
  return std::string_view(code.category().name()) == "asio.ssl" &&
         ERR_GET_REASON(static_cast<unsigned long>(code.value())) == ERR_GET_REASON(ERR_R_MALLOC_FAILURE);
}

}  // namespace

bool is_resource_errno(int error_number) {
  switch (error_number) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

std::optional<SystemFailure> system_failure(const std::exception_ptr& failure) {
  // std::rethrow_exception needs a non-null pointer, so an empty one is answered first.
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return SystemFailure{ENOMEM, std::generic_category().message(ENOMEM)};
  } catch (const std::system_error& e) {
    // The code by value: a reference into the temporary that code() returns would dangle.
    const std::error_code code = e.code();
    return of_code(code.value(),
                   code.category() == std::generic_category() || code.category() == std::system_category(),
                   code.message());
  } catch (const boost::system::system_error& e) {
    const boost::system::error_code code = e.code();
    // Tested before of_code, which would refuse this code for its category.
    if (is_openssl_malloc_failure(code))
      return SystemFailure{ENOMEM, std::generic_category().message(ENOMEM)};
    return of_code(code.value(),
                   code.category() == boost::system::generic_category() ||
                       code.category() == boost::system::system_category(),
                   code.message());
  } catch (...) {
    return std::nullopt;
  }
}

bool is_system_failure(const std::exception_ptr& failure) noexcept {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::system_error& e) {
    const std::error_code code = e.code();
    // The same test as in of_code, whose callers build the message first: that may allocate, and
    // an exception leaving this noexcept function would end the process.
    return (code.category() == std::generic_category() || code.category() == std::system_category()) &&
           is_resource_errno(code.value());
  } catch (const boost::system::system_error& e) {
    const boost::system::error_code code = e.code();
    return is_openssl_malloc_failure(code) || ((code.category() == boost::system::generic_category() ||
                                                code.category() == boost::system::system_category()) &&
                                               is_resource_errno(code.value()));
  } catch (...) {
    return false;
  }
}

std::optional<std::string> system_failure_text(const std::exception_ptr& failure) {
  auto found = system_failure(failure);
  if (!found) return std::nullopt;
  return std::move(found->text);
}

}  // namespace kavro::util
