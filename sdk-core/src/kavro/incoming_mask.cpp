#include "kavro/incoming_mask.h"

#include <algorithm>
#include <utility>

#include "util/text_form.h"

namespace kavro {

namespace {

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Most messages carry neither member; they are logged as received without being parsed.
bool may_carry_secret(std::string_view text) {
  return contains(text, "TAPassport") || contains(text, "XPSAUTHN");
}

}  // namespace

void mask_incoming_body(util::Json& body) {
  if (!body.is_object()) return;
  static constexpr std::pair<std::string_view, std::string_view> kSecrets[] = {
      {"TAPassport", "nonce"},
      {"XPSAUTHN", "auth"},
  };
  for (const auto& [outer, inner] : kSecrets) {
    auto it = body.find(outer);
    if (it == body.end() || !it->is_object()) continue;
    auto secret = it->find(inner);
    if (secret != it->end()) *secret = std::string(util::kMask);
  }
}

std::string masked_incoming_text(std::string_view text) {
  if (!may_carry_secret(text)) return std::string(text);
  // A text that does not read is cut at the first secret-bearing member instead.
  auto cut = [&] {
    std::size_t at = std::min(text.find("TAPassport"), text.find("XPSAUTHN"));
    return std::string(text.substr(0, at)) + std::string(util::kMask);
  };
  std::size_t pos = 0;
  auto header = util::next_json_value(text, pos);
  if (!header || !*header) return cut();
  auto body = util::next_json_value(text, pos);
  if (!body || !*body) return cut();
  mask_incoming_body(**body);
  std::string out = util::dump_json(**header);
  out += util::dump_json(**body);
  out += text.substr(pos);
  return out;
}

std::string_view masked_incoming_view(std::string_view text, std::string& storage) {
  if (!may_carry_secret(text)) return text;
  storage = masked_incoming_text(text);
  return storage;
}

}  // namespace kavro
