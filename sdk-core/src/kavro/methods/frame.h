#pragma once
// The request frame every gateway request travels in: the header object (`_intf` when the request
// has an interface name, `_oprn`, `_requestID`) immediately followed by the parameter object, both
// compact with their keys in byte order. This file holds everything of the frame that does not
// need the connection: the header writer, the request types' constants, and the preparation of a
// parameter object (writing, signing, the masked copy for the log).
//
// A request is prepared without the connector mutex: the parameter object and its signature do
// not depend on the request id, so any number of threads can sign at once and the connector mutex
// is held only for id, send and wait (kavro/methods/method_call.h).
//
// Pure functions apart from reading the log level; safe from any thread.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cert/cert.h"
#include "logging/log.h"
#include "logging/targets.h"
#include "util/json.h"
#include "util/record.h"
#include "util/record_writer.h"
#include "util/text_form.h"
#include "vocabulary/secret_keys.h"

namespace kavro::methods {

// The header of one call, in the order it is filled.
struct MethodCallHeader {
  std::string_view request_id;  // decimal text of the request id
  std::string_view operation;   // `_oprn`
  std::string_view interface;   // `_intf`; empty: the header has no `_intf`
};

// The compact header text: `_intf` (only when not empty), `_oprn`, `_requestID`, all strings.
std::string build_method_call(const MethodCallHeader& header);

// The fixed constants of one request type of the catalogue. Whether it waits for its reply is
// chosen by the call that sends it (call_method or start_call).
struct RequestType {
  std::string_view operation;
  std::string_view interface;  // empty for the logins, the token exchange and the event recovery
  bool is_signed = false;      // signed when the connector holds a certificate
  // Keys masked in the "[method call] = " line (kSecretKeys for the requests that carry secrets);
  // the request's text form masks the same secrets.
  std::span<const std::string_view> secret_keys = {};
  // The second login step: every error of the call also goes to send_disconnect_event.
  bool disconnect_on_error = false;
  // The request changes what the gateway holds (an order, a reservation, a transfer): a caller
  // told that it failed must also learn whether it had left (kavro/methods/method_call.h). Any
  // other request (a query, a login) can simply be asked again.
  bool changes_state = false;
};

// The request type of a catalogue record, declared beside the record's field table:
//   template <> inline constexpr const RequestType& kRequestType<InventoryRequest> = kInventoriesRequest;
// A command (kavro/methods/command.h) goes out as the type of its record. A record without one
// (kNoRequestType: no operation) is sent only by a call that names its type (the order commands,
// the order queries).
inline constexpr RequestType kNoRequestType{};
template <typename Record>
inline constexpr const RequestType& kRequestType = kNoRequestType;

// A request ready to go out: everything of the frame but the request id.
struct PreparedRequest {
  const RequestType* type = nullptr;
  std::string params_text;  // the parameter object, signature fields included when signed
  // The parameter object with the secret keys masked, for the debug line; only made when the
  // request has secrets and the debug level is on.
  std::optional<std::string> masked_params_text;
  // The request record's single-line text form, for the trace lines; only made when the trace
  // level is on.
  std::optional<std::string> text_form;
  // Why the request could not be signed (sign_base64): it is not sent, and the call fails with
  // this error. The other members are then empty.
  std::optional<GeneralError> signing_failure;
};

// Masks the values of `keys` in a parameter object (absent keys stay absent).
void mask_keys(util::Json& params, std::span<const std::string_view> keys);

// A request whose parameter object is given as a document: signs `params` when the type is signed
// and `certificate` holds one, writes it, and makes the masked copy when prepare_members would.
// `text_form` is the record's single-line text form when trace lines are wanted.
PreparedRequest prepare_params(const RequestType& type, util::Json params, const CertificateSlot& certificate,
                               std::optional<std::string> text_form);

// Signs `members` when the type is signed and `certificate` holds one: the signature, written to
// `signature`, joins the list, which refers to it from then on. A signature that fails (sign_base64)
// leaves the list as it was and is the error.
std::expected<void, GeneralError> sign_members(const RequestType& type, util::MemberList& members,
                                               const CertificateSlot& certificate,
                                               SignatureFields& signature);

// A request from a record's members, signed by sign_members: their text, and when the request has
// secrets and the debug level is on, the same text with the secrets' values masked (absent keys
// stay absent), which it writes by replacing those values in `members`.
PreparedRequest prepare_members(const RequestType& type, util::MemberList& members,
                                const CertificateSlot& certificate);

// The text of a record's parameter object, signed when the type is signed and `certificate`
// holds one: the bytes prepare_params gives for util::write_record(record), written straight from
// the field table. Fails as sign_members does.
template <util::Record R>
std::expected<std::string, GeneralError> params_text(const RequestType& type, const R& record,
                                                     const CertificateSlot& certificate) {
  util::RecordObject object(record);
  SignatureFields signature;
  if (auto signed_ok = sign_members(type, object.members(), certificate, signature); !signed_ok)
    return std::unexpected(std::move(signed_ok.error()));
  return object.members().json_text();
}

// The usual way in: the record written straight from its field table, whatever the log level.
template <util::Record R>
PreparedRequest prepare_request(const RequestType& type, const R& record,
                                const CertificateSlot& certificate) {
  util::RecordObject object(record);
  PreparedRequest out = prepare_members(type, object.members(), certificate);
  if (!out.signing_failure && log::enabled(log::Level::Trace)) out.text_form = util::single_line(record);
  return out;
}

// The whole frame for one request id: header text immediately followed by the parameter text.
std::string frame_text(const PreparedRequest& request, std::string_view request_id);

// The same frame as the "[method call] = " line shows it (secrets masked).
std::string frame_log_text(const PreparedRequest& request, std::string_view request_id);

}  // namespace kavro::methods
