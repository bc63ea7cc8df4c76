#pragma once
// The two rules every order placement applies to the user's own tag `user_def` before it is
// sent, stock and futures/options alike. Both change the field in place and tell the caller what
// they did, so that it can warn the user; neither fails.
//
// Pure functions; callable from any thread.

#include <optional>
#include <string>

namespace kavro::models {

// When `user_def` holds any character other than an ASCII letter or digit, removes it (absent,
// not emptied) and returns those characters in order, repeats kept; otherwise nothing.
std::optional<std::string> strip_invalid_user_def(std::optional<std::string>& user_def);

// When `user_def` is longer than 10 UTF-8 bytes, cuts it to its longest prefix of whole
// characters within 10 bytes and returns the text as it was; otherwise nothing.
std::optional<std::string> truncate_user_def(std::optional<std::string>& user_def);

}  // namespace kavro::models
