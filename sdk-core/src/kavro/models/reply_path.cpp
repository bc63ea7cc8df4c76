/*
 * Walks a JSON pointer one token at a time, each step returning a pointer into the caller's value
 * or nullptr, which ends the walk. The result is valid only as long as that value lives unchanged.
 */
#include "kavro/models/reply_path.h"

#include <charconv>
#include <cstddef>
#include <string>

namespace kavro::models {

namespace {

std::string unescape_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    // One left-to-right pass keeps "~01" as "~1" instead of turning it into "/"; a "~" before
    // anything else is copied as it is.
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out += token[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      out += token[i];
    }
  }
  return out;
}

const util::Json* step(const util::Json& value, std::string_view token) {
  if (value.is_object()) {
    const auto& object = value.get_ref<const util::Json::object_t&>();
    auto it = object.find(unescape_token(token));
    return it == object.end() ? nullptr : &it->second;
  }
  if (value.is_array()) {
    // "0" is a valid index, while "01" and the empty token are not.
    if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
    // Parsing stops at the first non-digit, so "1x" is caught by the end check and an index too
    // large by the error code.
    if (ec != std::errc() || end != token.data() + token.size()) return nullptr;
    const auto& array = value.get_ref<const util::Json::array_t&>();
    return index < array.size() ? &array[index] : nullptr;
  }
  return nullptr;
}

}  // namespace

const util::Json* json_at(const util::Json& value, std::string_view pointer) {
  if (pointer.empty()) return &value;
  if (pointer.front() != '/') return nullptr;
  const util::Json* current = &value;
  std::size_t pos = 1;
  while (current != nullptr) {
    std::size_t next = pointer.find('/', pos);
    // A trailing slash leaves an empty last token, which looks up the key "" in an object.
    current = step(*current, pointer.substr(pos, next == std::string_view::npos ? next : next - pos));
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return current;
}

}  // namespace kavro::models
