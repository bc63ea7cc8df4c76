#pragma once
// What the stock and the futures/options batch commands share on their way to the order path
// (kavro/kavro_sdk/order_command.h): the command of a list, its two log lines, and its signed
// form, which refuses a list its body would not write.
//
// Called under the SDK mutex, like the operations' other `make` steps; the log lines are info.

#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/kavro_sdk/order_command.h"
#include "kavro/methods/batch.h"
#include "kavro/methods/command.h"
#include "kavro/models/auth/account.h"
#include "logging/log.h"
#include "util/json.h"
#include "util/text_form.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {

template <typename Entry>
using BatchCommand = methods::Command<methods::BatchBody<Entry>>;

// The command of a list: the account part, the context's common part unchanged (a batch has no
// unblock mode), the entries in list order.
template <typename Entry>
BatchCommand<Entry> batch_command_of(const OrderContext& context, const models::auth::Account& account,
                                     std::vector<Entry> entries) {
  return order_command_of(account, context.default_stock_common,
                          methods::BatchBody<Entry>{std::move(entries)});
}

// "<tag> account=<account>, order_array=<entries>", target "client".
void log_batch_arguments(std::string_view tag, const models::auth::Account& account, const auto& entries) {
  KLOG_INFO(kClientTarget, "{} account={}, order_array={}", tag, util::one_line(account),
            util::one_line(entries));
}

// "[batch order] condition=<entries>", under the operation's own module target.
void log_batch_condition(std::string_view target, const auto& entries) {
  KLOG_INFO(target, "[batch order] condition={}", util::one_line(entries));
}

// The signed command of a made batch, with the reader of its reply's order list; a reply without
// any order record and with a failing status is the command's failure
// (methods::check_batch_command_reply) before the reader sees it.
template <typename Result, typename Entry>
std::expected<OrderCommand<Result>, GeneralError> signed_batch(
    std::expected<BatchCommand<Entry>, GeneralError> made,
    std::expected<Result, GeneralError> (*read)(util::Json)) {
  if (!made) return std::unexpected(std::move(made.error()));
  // The body's own guard: never sign what it would refuse to write.
  if (auto ok = methods::batch_body_refusal(made->data); !ok) return std::unexpected(std::move(ok.error()));
  OrderCommand<Result> command = signed_command(methods::kBatchOrderCommand, std::move(*made), read);
  command.read = [read](util::Json reply) -> std::expected<Result, GeneralError> {
    const util::ReleaseAtEnd release(reply);
    if (auto ok = methods::check_batch_command_reply(reply); !ok)
      return std::unexpected(std::move(ok.error()));
    return read(std::move(reply));
  };
  return command;
}

}  // namespace kavro::kavro_sdk
