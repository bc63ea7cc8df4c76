#pragma once
// The parameter object of a catalogue request: the optional account part ("comp", "sett"), the
// optional common part `StockCommon`, the request's own record and "_json", flattened into one
// object in that order, so that a key the record writes replaces a common part's key of the same
// name. The object is written with its keys in byte order whatever the order of writing.
//
//   Command<models::stock::Order>{account, common, order}
//     -> {"_json":1,"_oxtp":"0","clerk":"32800","comp":"1234","domn":"1",...,"txsh":1000,"txtr":"0"}
//
// Text form (logs only): Command { account: Some(Account { ... }), stock_common: ..., data: <the
// record's own form>, is_json: 1 }.

#include <cstdint>
#include <optional>

#include "kavro/methods/frame.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/common.h"
#include "util/record.h"

namespace kavro::methods {

// The signed single-order commands (place, cancel, change price, change quantity or lots), stock
// and futures/options alike: send-only "SetXBFTXOrd" at "ICPXBF".
inline constexpr RequestType kOrderCommand{
    .operation = "SetXBFTXOrd", .interface = "ICPXBF", .is_signed = true, .changes_state = true};

template <typename Data>
struct Command {
  std::optional<models::auth::Account> account;
  std::optional<models::StockCommon> stock_common;
  Data data;
  std::int32_t is_json = 1;
};

template <typename Data>
inline constexpr const RequestType& kRequestType<Command<Data>> = kRequestType<Data>;

}  // namespace kavro::methods

namespace kavro::util {

template <typename Data>
inline constexpr auto kRecord<methods::Command<Data>> = RecordInfo{"Command"};
template <typename Data>
inline constexpr auto kFields<methods::Command<Data>> = FieldList{
    field("", "account", &methods::Command<Data>::account, kOptional).flattened(),
    field("", "stock_common", &methods::Command<Data>::stock_common, kOptional).flattened(),
    field("", "data", &methods::Command<Data>::data).flattened(),
    field("_json", "is_json", &methods::Command<Data>::is_json),
};

}  // namespace kavro::util
