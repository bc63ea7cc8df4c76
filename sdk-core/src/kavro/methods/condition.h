#pragma once
// The smart-order command: the submissions of condition, stop, time-slice, day-trade and
// trailing-profit orders and their cancellation go out as "AtxXBFTXORD" on "LTWVESQAL", always
// marked signed (signed when a certificate is loaded). The order path
// (kavro/kavro_sdk/order_command.h) prepares the command without any lock, hands it over under the
// connector mutex and waits for the reply without it.

#include <cstdint>
#include <optional>
#include <string>

#include "kavro/methods/frame.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/common.h"
#include "util/record.h"

namespace kavro::methods {

// The outer form of a condition-order command: the service function, the JSON text of its
// parameter object (sent as a string) and an optional market code.
struct ConditionSet {
  std::string webapi;
  std::string request;
  std::optional<std::string> lino;
};

// The smart-order command: account part, common part, the ConditionSet, `_json`.
struct ConditionCommand {
  std::optional<models::auth::Account> account;
  std::optional<models::StockCommon> stock_common;
  ConditionSet data;
  std::int32_t is_json = 1;
};

inline constexpr RequestType kConditionCommand{
    .operation = "AtxXBFTXORD", .interface = "LTWVESQAL", .is_signed = true, .changes_state = true};

// Prepares the command (writing and, with a certificate, signing it); no connector mutex needed.
PreparedRequest prepare_condition_command(const ConditionCommand& command,
                                          const CertificateSlot& certificate);

}  // namespace kavro::methods

namespace kavro::util {

template <>
inline constexpr auto kRecord<methods::ConditionSet> = RecordInfo{"ConditionSet"};
template <>
inline constexpr auto kFields<methods::ConditionSet> = FieldList{
    field("webapi", "webapi", &methods::ConditionSet::webapi),
    field("request", "request", &methods::ConditionSet::request),
    field("lino", "lino", &methods::ConditionSet::lino, kOptional),
};

template <>
inline constexpr auto kRecord<methods::ConditionCommand> = RecordInfo{"Command"};
template <>
inline constexpr auto kFields<methods::ConditionCommand> = FieldList{
    field("", "account", &methods::ConditionCommand::account, kOptional).flattened(),
    field("", "stock_common", &methods::ConditionCommand::stock_common, kOptional).flattened(),
    field("", "data", &methods::ConditionCommand::data).flattened(),
    field("_json", "is_json", &methods::ConditionCommand::is_json),
};

}  // namespace kavro::util
