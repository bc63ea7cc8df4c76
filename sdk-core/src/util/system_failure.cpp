#include "util/system_failure.h"

#include <boost/system/system_error.hpp>

#include <cerrno>
#include <new>
#include <system_error>

namespace kavro::util {

namespace {

std::optional<SystemFailure> of_code(int value, bool errno_category, std::string text) {
  if (!errno_category || !is_resource_errno(value)) return std::nullopt;
  return SystemFailure{value, std::move(text)};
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
    return of_code(code.value(),
                   code.category() == boost::system::generic_category() ||
                       code.category() == boost::system::system_category(),
                   code.message());
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> system_failure_text(const std::exception_ptr& failure) {
  auto found = system_failure(failure);
  if (!found) return std::nullopt;
  return std::move(found->text);
}

}  // namespace kavro::util
