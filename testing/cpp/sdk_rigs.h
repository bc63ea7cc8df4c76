#pragma once
// Rigs the C++ suites share around the SDK's pieces:
//   - ConnectorRig: a gateway connector with the receiving ends of its callback and event
//     channels, and a mutex standing for the SDK's connector mutex; connected_rig() connects one
//     to the fake gateway process.
//   - OrderContextRig: an order context as the SDK object gives it after a login (a copy of the
//     default common part with clerk "32800", an account check that answers `refusal` and records
//     the accounts it was asked about, an SDK event channel), without an SDK object or a
//     connection; FutOptOrderContextRig adds product maps.
//   - working orders: the order results the modification builders start from.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_gateway.h"
#include "kavro/kavro_sdk/futopt/order.h"
#include "kavro/kavro_sdk/order_command.h"
#include "kavro/models/futopt/order_result.h"
#include "kavro/models/stock/order_result.h"
#include "kavro/ws_connector.h"
#include "util/channel.h"

namespace kavro::testing {

struct ConnectorRig {
  // A connector to `url` (not connected) with the SDK's call timeout; pong interval and missed-pong
  // count as ws_connector_new takes them.
  explicit ConnectorRig(const std::string& url, std::optional<std::uint64_t> pong_interval_s = std::nullopt,
                        std::optional<std::int64_t> missed_count = std::nullopt);
  ConnectorRig(const ConnectorRig&) = delete;
  ConnectorRig& operator=(const ConnectorRig&) = delete;

  std::timed_mutex mutex;  // held around sends, as the SDK object holds its connector mutex
  Receiver<CallbackMessage> callbacks;
  Receiver<SdkEvent> events;
  std::unique_ptr<WsConnector> connector;  // destroyed before the receivers its threads send to
  std::shared_ptr<ConnectorShared> shared;
};

// Resets the gateway, trusts its test CA and connects a rig to it; none after a test failure that
// says why.
std::unique_ptr<ConnectorRig> connected_rig(FakeGateway& gateway);

template <typename Context>
struct OrderContextRig {
  explicit OrderContextRig(models::StockCommon common) {
    auto [sender, receiver] = make_channel<SdkEvent>();
    events = std::move(receiver);
    context.events = std::move(sender);
    context.default_stock_common = std::move(common);
    context.default_stock_common.clerk = "32800";
    context.check_account =
        [this](const models::auth::Account& account) -> std::expected<void, GeneralError> {
      checked.push_back(account.branch_no + "-" + account.account);
      if (refusal) return std::unexpected(*refusal);
      return {};
    };
  }
  // The check refers to this rig: it stays where it was made.
  OrderContextRig(const OrderContextRig&) = delete;
  OrderContextRig& operator=(const OrderContextRig&) = delete;

  // Sends through `connector` under its mutex, as the SDK object's guard would.
  void send_through(ConnectorRig& connector) {
    context.connector = connector.connector.get();
    context.connector_mutex = &connector.mutex;
  }

  // The SDK events sent so far (and taken off the channel).
  std::vector<SdkEvent> drained() {
    auto all = events.drain();
    return {all.begin(), all.end()};
  }

  std::optional<GeneralError> refusal;  // what the account and permission check answers
  std::vector<std::string> checked;     // "<branch>-<account>" of every account checked
  Receiver<SdkEvent> events;
  Context context;
};

struct StockOrderContextRig : OrderContextRig<kavro_sdk::OrderContext> {
  StockOrderContextRig() : OrderContextRig(models::stock_contract_defaults()) {}
};

// The futures/options context with the futures map {TXF: FITX, MXF: FIMTX} and the option
// multipliers {TXO: 10, TEO: 1000, TZO: 0}.
struct FutOptOrderContextRig : OrderContextRig<kavro_sdk::futopt::FutOptOrderContext> {
  FutOptOrderContextRig();
};

// A working stock order of account 6460-26: order x0001 (seq_no 00000000007) dated `date`, a limit
// order of 2881 on the common market.
models::stock::OrderResult working_stock_order(std::string date);
// A working futures/options order of account 6460-7654321: order C0001 dated 2025/03/10, a limit
// order of FITX.
models::futopt::FutOptOrderResult working_futopt_order(std::string seq_no = "00000000007");

}  // namespace kavro::testing
