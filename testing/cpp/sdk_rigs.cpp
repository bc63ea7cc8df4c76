/*
 * Builds the fixtures that tests use to drive a connector or an order context. A connector rig
 * creates both channels first, then hands their sending ends to the connector and keeps the
 * receiving ends for the test to read. The futures/options rig fills its product maps on top of
 * the base rig's context, and the order builders return plain values that tests can alter.
 */
#include "sdk_rigs.h"

#include <gtest/gtest.h>

#include <utility>

namespace kavro::testing {

ConnectorRig::ConnectorRig(const std::string& url, std::optional<std::uint64_t> pong_interval_s,
                           std::optional<std::int64_t> missed_count) {
  auto [callback_sender, callback_receiver] = make_channel<CallbackMessage>();
  auto [event_sender, event_receiver] = make_channel<SdkEvent>();
  callbacks = std::move(callback_receiver);
  events = std::move(event_receiver);
  connector = ws_connector_new(url, std::nullopt, kSdkCallTimeout, std::move(callback_sender),
                               std::move(event_sender), pong_interval_s, missed_count);
  // Taken from the finished connector, so it has to follow the assignment above.
  shared = connector->shared();
}

std::unique_ptr<ConnectorRig> connected_rig(FakeGateway& gateway) {
  if (!gateway.reset()) return nullptr;  // the failure is reported by reset()
  // Comes before the connector is made and connects, since the wss URL means a TLS handshake with
  // the gateway's test certificate.
  gateway.trust_test_ca();
  auto rig = std::make_unique<ConnectorRig>(gateway.wss_url());
  // ADD_FAILURE records the failure but does not leave the function, hence the explicit null
  // return; callers must check for null before using the rig.
  if (auto ok = ws_connect(*rig->connector); !ok) {
    ADD_FAILURE() << ok.error().display();
    return nullptr;
  }
  return rig;
}

FutOptOrderContextRig::FutOptOrderContextRig() : OrderContextRig(models::futopt_contract_defaults()) {
  context.maps.future_symbol_by_code = std::make_shared<kavro_sdk::FutureSymbolByCode>();
  kavro_sdk::FutureSymbolByCode::Entries futures{{"TXF", "FITX"}, {"MXF", "FIMTX"}};
  context.maps.future_symbol_by_code->swap_entries(futures);
  context.maps.option_multiplier_by_symbol = std::make_shared<kavro_sdk::OptionMultiplierBySymbol>();
  // TZO is present with multiplier 0, a different case from a symbol the map lacks.
  kavro_sdk::OptionMultiplierBySymbol::Entries options{{"TXO", 10}, {"TEO", 1000}, {"TZO", 0}};
  context.maps.option_multiplier_by_symbol->swap_entries(options);
}

// Only the date varies; fields not assigned here stay as default construction leaves them.
models::stock::OrderResult working_stock_order(std::string date) {
  models::stock::OrderResult order;
  order.date = std::move(date);
  order.seq_no = "00000000007";
  order.branch_no = "6460";
  order.account = "26";
  order.order_no = "x0001";
  order.market_type = MarketType::Common;
  order.stock_no = "2881";
  order.price_type = PriceType::Limit;
  return order;
}

// Here the date is fixed and the sequence number varies, so one test can hold several distinct
// orders.
models::futopt::FutOptOrderResult working_futopt_order(std::string seq_no) {
  models::futopt::FutOptOrderResult order;
  order.date = "2025/03/10";
  order.seq_no = std::move(seq_no);
  order.branch_no = "6460";
  order.account = "7654321";
  order.order_no = "C0001";
  order.market_type = FutOptMarketType::Future;
  order.symbol = "FITX";
  order.price_type = FutOptPriceType::Limit;
  return order;
}

}  // namespace kavro::testing
