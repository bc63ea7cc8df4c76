/*
 * Builds the text of an outgoing request: a header object with the operation and request id, then
 * the parameter object. The prepare functions sign first, write the parameter text next and mask
 * secrets last, so the text to send keeps the real values and the log copy does not. The id joins
 * only when the frame is put together, so nothing prepared depends on it. A prepared request
 * points to its RequestType, which must outlive it.
 */
#include "kavro/methods/frame.h"

#include <algorithm>
#include <utility>

#include "util/text.h"

namespace kavro::methods {

std::string build_method_call(const MethodCallHeader& header) {
  std::string out;
  // The fixed text with an interface takes 39 characters, so 48 leaves 9 for escapes before the
  // string has to grow.
  out.reserve(48 + header.operation.size() + header.interface.size() + header.request_id.size());
  out += '{';
  if (!header.interface.empty()) {
    out += "\"_intf\":";
    util::append_json_string(out, header.interface);
    out += ',';
  }
  out += "\"_oprn\":";
  util::append_json_string(out, header.operation);
  out += ",\"_requestID\":";
  util::append_json_string(out, header.request_id);
  out += '}';
  return out;
}

void mask_keys(util::Json& params, std::span<const std::string_view> keys) {
  if (!params.is_object()) return;
  for (std::string_view key : keys) {
    auto it = params.find(key);
    if (it != params.end()) *it = std::string(util::kMask);
  }
}

PreparedRequest prepare_params(const RequestType& type, util::Json params, const CertificateSlot& certificate,
                               std::optional<std::string> text_form) {
  const util::ReleaseAtEnd release(params);
  PreparedRequest out;
  out.type = &type;
  if (type.is_signed && certificate) {
    if (auto signed_ok = sign_request(certificate, params); !signed_ok) {
      out.signing_failure = std::move(signed_ok.error());
      return out;
    }
  }
  // Written before masking, because mask_keys overwrites this same document.
  out.params_text = util::dump_json(params);
  if (!type.secret_keys.empty() && log::enabled(log::Level::Debug)) {
    mask_keys(params, type.secret_keys);
    out.masked_params_text = util::dump_json(params);
  }
  out.text_form = std::move(text_form);
  return out;
}

std::expected<void, GeneralError> sign_members(const RequestType& type, util::MemberList& members,
                                               const CertificateSlot& certificate,
                                               SignatureFields& signature) {
  // Success does not mean signed: an unsigned type or an empty certificate slot also ends here,
  // with list and signature untouched.
  if (!type.is_signed || !certificate) return {};
  auto fields = request_signature(*certificate, members);
  if (!fields) return std::unexpected(std::move(fields.error()));
  signature = std::move(*fields);
  add_signature(members, signature);
  return {};
}

PreparedRequest prepare_members(const RequestType& type, util::MemberList& members,
                                const CertificateSlot& certificate) {
  // Must outlive both json_text calls below: once signed, the list refers to these fields.
  SignatureFields signature;
  PreparedRequest out;
  out.type = &type;
  if (auto signed_ok = sign_members(type, members, certificate, signature); !signed_ok) {
    out.signing_failure = std::move(signed_ok.error());
    return out;
  }
  out.params_text = members.json_text();
  if (!type.secret_keys.empty() && log::enabled(log::Level::Debug)) {
    static const std::string* const mask = new std::string(util::kMask);  // never destroyed
    for (std::string_view key : type.secret_keys) {
      // Checked first so that a secret the record left out does not turn up in the log copy.
      const bool present =
          std::ranges::any_of(members.members(), [&](const util::MemberSlot& m) { return m.key == key; });
      if (present) members.put({key, mask, &util::append_member<std::string>});
    }
    out.masked_params_text = members.json_text();
  }
  return out;
}

std::string frame_text(const PreparedRequest& request, std::string_view request_id) {
  std::string out = build_method_call({request_id, request.type->operation, request.type->interface});
  // No separator between the two objects: id 7 with parameters {"lino":0} ends in
  // "_requestID":"7"}{"lino":0}.
  out += request.params_text;
  return out;
}

std::string frame_log_text(const PreparedRequest& request, std::string_view request_id) {
  if (request.type->secret_keys.empty()) return frame_text(request, request_id);
  std::string out = build_method_call({request_id, request.type->operation, request.type->interface});
  if (request.masked_params_text) {
    out += *request.masked_params_text;
  } else {
    // Prepared while the debug level was off: mask now rather than show the secrets.
    auto params = util::parse_json(request.params_text);
    if (params) {
      mask_keys(*params, request.type->secret_keys);
      out += util::dump_json(*params);
    } else {
      // Text that does not parse cannot be masked key by key, so the mask replaces the whole
      // parameter object.
      out += util::kMask;
    }
  }
  return out;
}

}  // namespace kavro::methods
