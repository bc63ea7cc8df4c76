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
    const auto& category = e.code().category();
    return of_code(e.code().value(),
                   category == std::generic_category() || category == std::system_category(),
                   e.code().message());
  } catch (const boost::system::system_error& e) {
    const auto& category = e.code().category();
    return of_code(
        e.code().value(),
        category == boost::system::generic_category() || category == boost::system::system_category(),
        e.code().message());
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
