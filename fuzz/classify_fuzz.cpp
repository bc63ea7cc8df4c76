// Feeds arbitrary bytes, as one incoming gateway message, through classification and the reply
// check. Nothing may crash or throw, every reply body must come back from the reply check either
// unchanged or as an error, binary-to-text conversion must always yield valid UTF-8, and so must
// every error text (Python takes them as str).
#include "kavro/classify.h"
#include "kavro/reply_status.h"
#include "util/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require_utf8(const std::string& text) {
  if (!kavro::util::is_valid_utf8(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (!kavro::util::is_valid_utf8(kavro::util::utf8_lossy(text))) std::abort();

  auto message = kavro::classify_incoming_message(text);
  if (!message) {
    require_utf8(message.error().display());
    return 0;
  }
  if (message->kind == kavro::IncomingMessage::Kind::Response) {
    // A reply's body comes as checked text: it must parse.
    auto parsed = kavro::util::parse_json(message->body_text);
    if (!parsed) std::abort();
    message->body = std::move(*parsed);
  }
  (void)kavro::check_nonce_rejection(message->body);
  if (message->kind == kavro::IncomingMessage::Kind::Response) {
    auto copy = message->body;
    auto checked = kavro::parse_response(std::move(copy));
    if (checked && *checked != message->body) std::abort();
    if (!checked) require_utf8(checked.error().display());
  }
  if (message->body.is_object()) {
    if (auto status = message->body.find("TAStatus"); status != message->body.end()) {
      if (auto decoded = kavro::decode_ta_status(*status)) {
        if (auto verdict = kavro::status_verdict(*decoded)) require_utf8(verdict->display());
      }
    }
  }
  return 0;
}
