#pragma once
// Every log target of the library. A record's target names the part of the library it comes from
// (a module path such as "sdk_core::kavro::ws_connector"), and two targets also pick a file of
// their own: "client" records go to client.log as well, "notify" records to notify.log only
// (logging/setup.h). A source file logs under the target of its part; one that logs under a
// single target names it kTarget for itself.
//
// In namespace kavro, so that the code of every layer names them unqualified.

#include <string_view>

namespace kavro {

// Targets the log tree routes by name.
inline constexpr std::string_view kClientTarget = "client";
inline constexpr std::string_view kNotifyTarget = "notify";
// Held to warn (verbosity 0) or info (verbosity 1), with the module paths below it.
inline constexpr std::string_view kOverlyVerboseTarget = "overly-verbose-target";

// The logger itself (the records it could not queue).
inline constexpr std::string_view kLogTarget = "sdk_core::logging::setup";

// The connection.
inline constexpr std::string_view kWebSocketTarget = "sdk_core::transport::websocket_connection";
inline constexpr std::string_view kCallRegistryTarget = "sdk_core::transport::waiting_call_registry";

// The records.
inline constexpr std::string_view kModelUtilsTarget = "sdk_core::kavro::models::utils";
inline constexpr std::string_view kStockOrderResultTarget = "sdk_core::kavro::models::stock::order_result";
inline constexpr std::string_view kFutOptOrderResultTarget = "sdk_core::kavro::models::futopt::order_result";

// The connector, the incoming messages and the method call.
inline constexpr std::string_view kWsConnectorTarget = "sdk_core::kavro::ws_connector";

// The SDK object and its operations.
inline constexpr std::string_view kKavroSdkTarget = "sdk_core::kavro::kavro_sdk";
inline constexpr std::string_view kEventTarget = "sdk_core::kavro::kavro_sdk::event";
inline constexpr std::string_view kAuthTarget = "sdk_core::kavro::kavro_sdk::auth::auth";
inline constexpr std::string_view kDmaAuthTarget = "sdk_core::kavro::kavro_sdk::auth::dma_auth";
inline constexpr std::string_view kApiKeyAuthTarget =
    "sdk_core::kavro::kavro_sdk::auth::apikey_auth::apikey_auth";
inline constexpr std::string_view kStockBatchTarget = "sdk_core::kavro::kavro_sdk::stock::batch";
inline constexpr std::string_view kStockInfoTarget = "sdk_core::kavro::kavro_sdk::stock::stock_info";
inline constexpr std::string_view kFutoptBatchTarget = "sdk_core::kavro::kavro_sdk::futopt::futopt_batch";
inline constexpr std::string_view kFutoptInventoryTarget =
    "sdk_core::kavro::kavro_sdk::futopt::futopt_inventory";
inline constexpr std::string_view kFutoptResultTarget = "sdk_core::kavro::kavro_sdk::futopt::futopt_result";

// The Python module.
inline constexpr std::string_view kPythonModuleTarget = "kavro_oqa";
inline constexpr std::string_view kCallbackTarget = "kavro_oqa::callback";

}  // namespace kavro
