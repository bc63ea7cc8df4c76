#pragma once
// The body of every order-changing method (Stock and Futopt: place_order, cancel_order,
// modify_price, modify_quantity / modify_lot). With the interpreter lock released:
//   1. under the SDK mutex: the context (kavro/kavro_sdk/order_command.h) and, from it, the
//      account and permission checks, the order rules and the command;
//   2. without any lock: the RSA signature of the command;
//   3. under the connector mutex only: request id and send;
//   4. without any lock: the wait for the reply and its status check; the "client" timing line;
//      the order record read from the reply.
// The interpreter lock comes back only to wrap the outcome into a CustomReturnType. So several
// Python threads placing orders on one CoreSDK sign at the same time and wait for their replies at
// the same time; only the checks and the sends take turns.
//
// Locks: a thread in an order-changing method never holds the SDK mutex or the connector mutex
// while it waits for the interpreter lock or for a reply, and never holds both mutexes at once.

#include "glue/gil.h"
#include "kavro/kavro_sdk/order_command.h"
#include "logging/log.h"
#include "shared_sdk.h"
#include "util/duration.h"

#include <chrono>
#include <expected>
#include <string_view>
#include <utility>

namespace kavro::py {

// Steps 1 to 4. `take_context(KavroSdk&)` gives the operation's context, `make(context)` builds
// the command from it, both under the SDK mutex; `read(reply)` takes the order record out of the
// judged reply. `tag` starts the timing line, which is written once the reply has passed its
// status check.
template <typename TakeContext, typename Make, typename Read>
auto change_order(SharedSdk& shared, std::string_view tag, TakeContext&& take_context, Make&& make, Read&& read)
    -> decltype(read(std::declval<util::Json>())) {
  using Outcome = decltype(read(std::declval<util::Json>()));
  return without_gil([&]() -> Outcome {
    const auto start = std::chrono::steady_clock::now();
    auto made = with_sdk(shared, [&](kavro_sdk::KavroSdk& sdk) {
      auto context = take_context(sdk);
      auto command = make(context);
      return std::pair{std::move(context), std::move(command)};
    });
    auto& [context, command] = made;
    if (!command) return std::unexpected(std::move(command.error()));
    auto sent = kavro_sdk::dispatch_order_command(context, std::move(*command));
    if (!sent) return std::unexpected(std::move(sent.error()));
    auto reply = kavro_sdk::wait_order_reply(sent->reply);
    if (!reply) return std::unexpected(std::move(reply.error()));
    KLOG_INFO(kavro_sdk::kClientTarget, "{}{}", tag, util::duration_text(std::chrono::steady_clock::now() - start));
    return read(std::move(*reply));
  });
}

}  // namespace kavro::py
