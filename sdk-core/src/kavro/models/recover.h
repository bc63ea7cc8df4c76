#pragma once
// Event recovery: the request that asks the gateway which pushed notices it holds for the
// logged-in user, the reply records, and the `Recover` record (one per account and notice kind,
// with the number of notices) that the user receives.
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavro/models/auth/account.h"
#include "kavro/models/common.h"
#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::models {

// The parameter object of "XCPRecover": the optional account part, the optional common part and
// `_json`. Its text form is its name alone.
struct RecoverEvent {
  std::optional<auth::Account> account;
  std::optional<models::StockCommon> stock_common;
  std::int32_t is_json = 1;
};

// The reply body: the list sits one level down, at "/RECs" inside `RECs`.
struct RecoverResponse {
  std::optional<util::Json> recs;
};

// The wire values of a recovery record that are not shown as read: the account number (moved into
// place), the domain and subject its kinds come from, and the mode (required, otherwise unused).
// Empty once the record is read.
struct RecoverSources {
  std::string ptid;
  std::int32_t domn = 0;
  std::int32_t mode = 0;
  std::string subj;
  bool operator==(const RecoverSources&) const = default;
};

struct Recover {
  std::string branch_no;     // a JSON number on the wire, kept as its decimal text
  std::string account;       // ptid
  std::string account_type;  // "stock" (domn 1), "futopt" (domn 2), else empty
  std::string recover_type;  // "order" (subj "XBFTXORD"), "filled" (subj "XBFTXFIL"), else empty
  std::int64_t recover_count = 0;
  RecoverSources sources{};
  bool operator==(const Recover&) const = default;
};

// Works out the account and kinds of a freshly read record and drops its sources.
void finish(Recover& recover);

// The reply body as the list of Recover records: an empty list when the body does not read as
// RecoverResponse; EmptyTargetResponseError ("查無資料") when there is no list; ResponseParseError
// for the first element that does not read (or a list that is not an array).
std::expected<std::vector<Recover>, GeneralError> recovers_from_reply(const util::Json& body);

}  // namespace kavro::models

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::RecoverEvent> = RecordInfo{"RecoverEvent"};
template <>
inline constexpr auto kFields<models::RecoverEvent> = FieldList{
    field("", "account", &models::RecoverEvent::account, kOptional).flattened().printed(Print::Hidden),
    field("", "stock_common", &models::RecoverEvent::stock_common, kOptional)
        .flattened()
        .printed(Print::Hidden),
    field("_json", "is_json", &models::RecoverEvent::is_json).printed(Print::Hidden),
};

template <>
inline constexpr auto kRecord<models::RecoverResponse> =
    RecordInfo{"RecoverResponse", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<models::RecoverResponse> = FieldList{
    field("RECs", "recs", &models::RecoverResponse::recs, kOptional),
};

// Read as "RecoverInner" (in the reader's messages) by key or as an array of its 6 values in the
// gateway's order: ptid, comp, domn, mode, subj, count. The account number comes before the branch
// on the wire and after it when shown, so it is read as an input and moved into place by finish().
template <>
inline constexpr auto kRecord<models::Recover> =
    RecordInfo{"Recover", OptionalStyle::Wrapped, RepeatedKeys::LastWins, "RecoverInner"};
template <>
inline constexpr auto kFields<models::Recover> = FieldList{
    input("ptid", &models::Recover::sources, &models::RecoverSources::ptid, kRequired),
    field("comp", "branch_no", &models::Recover::branch_no).read_with(&models::number_to_string),
    attr("account", &models::Recover::account),
    input("domn", &models::Recover::sources, &models::RecoverSources::domn, kRequired),
    attr("account_type", &models::Recover::account_type),
    input("mode", &models::Recover::sources, &models::RecoverSources::mode, kRequired),
    input("subj", &models::Recover::sources, &models::RecoverSources::subj, kRequired),
    attr("recover_type", &models::Recover::recover_type),
    field("count", "recover_count", &models::Recover::recover_count),
};

}  // namespace kavro::util
