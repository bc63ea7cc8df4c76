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

#include "kavro/error.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/common.h"
#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"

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

struct RecoverInner {
  std::string ptid;
  std::string comp;  // a JSON number on the wire, kept as its decimal text
  std::int32_t domn = 0;
  std::int32_t mode = 0;
  std::string subj;
  std::int64_t count = 0;
};

struct Recover {
  std::string branch_no;
  std::string account;
  std::string account_type;  // "stock" (domn 1), "futopt" (domn 2), else empty
  std::string recover_type;  // "order" (subj "XBFTXORD"), "filled" (subj "XBFTXFIL"), else empty
  std::int64_t recover_count = 0;
  bool operator==(const Recover&) const = default;
};

Recover recover_from_inner(const RecoverInner& inner);

// The reply body as the list of Recover records: an empty list when the body does not read as
// RecoverResponse; EmptyTargetResponseError ("查無資料") when there is no list; ResponseParseError
// for the first element that does not read (or a list that is not an array).
std::expected<std::vector<Recover>, GeneralError> recovers_from_reply(const util::Json& body);

}  // namespace kavro::models

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::RecoverEvent> = RecordInfo{"RecoverEvent"};
template <>
inline constexpr auto kFields<models::RecoverEvent> = std::tuple{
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
inline constexpr auto kFields<models::RecoverResponse> = std::tuple{
    field("RECs", "recs", &models::RecoverResponse::recs, kOptional),
};

template <>
inline constexpr auto kRecord<models::RecoverInner> = RecordInfo{"RecoverInner"};
template <>
inline constexpr auto kFields<models::RecoverInner> = std::tuple{
    field("ptid", "ptid", &models::RecoverInner::ptid),
    field("comp", "comp", &models::RecoverInner::comp).read_with(&models::number_to_string),
    field("domn", "domn", &models::RecoverInner::domn),
    field("mode", "mode", &models::RecoverInner::mode),
    field("subj", "subj", &models::RecoverInner::subj),
    field("count", "count", &models::RecoverInner::count),
};

template <>
inline constexpr auto kRecord<models::Recover> = RecordInfo{"Recover"};
template <>
inline constexpr auto kFields<models::Recover> = std::tuple{
    attr("branch_no", &models::Recover::branch_no),
    attr("account", &models::Recover::account),
    attr("account_type", &models::Recover::account_type),
    attr("recover_type", &models::Recover::recover_type),
    attr("recover_count", &models::Recover::recover_count),
};

}  // namespace kavro::util
