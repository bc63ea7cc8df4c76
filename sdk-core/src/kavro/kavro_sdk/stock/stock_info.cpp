/*
 * Answers stock information queries and the futures/options product list by checking the account
 * or the login, sending one request through the timed senders and passing the JSON reply to a
 * reader. The margin and day-trade queries differ only in log tags and reader, so they share one
 * template. The quote and the snapshot build their own requests but share the step that turns a
 * market type into a name. Each step returns at the first error, and a reader's typed error is
 * reduced to its text on the way out.
 */
#include "kavro/kavro_sdk/stock/stock_info.h"

#include <type_traits>
#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/kavro_sdk/stock/query_frame.h"
#include "kavro/methods/accounting.h"
#include "kavro/methods/futopt_info.h"
#include "logging/log.h"
#include "util/text_form.h"

namespace kavro::kavro_sdk::stock {

using models::auth::Account;

namespace {

constexpr std::string_view kUnsupportedMarketType = "不支援此 MarketType";

// The stock information query behind both readers: account check, debug entry line, the timed
// call, then `read` (reply -> expected<T, KavroError>) with its failure reduced to its text.
template <typename Read>
auto stock_info_query(KavroSdk& sdk, const Account& account, std::string symbol, std::string_view entry_tag,
                      std::string_view timing_tag, Read&& read)
    -> std::expected<typename std::invoke_result_t<Read, const util::Json&>::value_type, GeneralError> {
  if (auto ok = sdk.check_account(account, AccountKind::Stock); !ok)
    return std::unexpected(std::move(ok.error()));
  KLOG_DEBUG(kStockInfoTarget, "{}", entry_tag);
  // No timing argument is passed, so the default TimingLine::Always applies and a failed call is
  // timed as well.
  auto reply =
      timed_account_call(sdk, account, timing_tag, methods::new_stock_info_request(std::move(symbol)));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Must stay below the test above: dereferencing an expected that holds an error is undefined
  // behaviour.
  const util::ReleaseAtEnd release_reply(*reply);
  auto record = read(*reply);
  if (!record) return std::unexpected(error_into_message_error(record.error()));
  // The reader's expected has KavroError as its error type and this function's has GeneralError,
  // so the value is moved out and wrapped again instead of returning `record` itself.
  return std::move(*record);
}

// The market-type name that the quote requests are built from, or the refusal.
std::expected<std::string_view, GeneralError> quote_market_name(
    const std::optional<MarketType>& market_type) {
  switch (market_type.value_or(MarketType::Common)) {
    case MarketType::Common:
      // The views returned here point at string literals, so callers may keep them past this call.
      return "Common";
    case MarketType::Fixing:
      return "Fixing";
    case MarketType::IntradayOdd:
      return "IntradayOdd";
    // A member added to MarketType later is refused here until it gets a case of its own; because
    // of this branch the compiler need not report the gap.
    default:
      return std::unexpected(
          GeneralError(FacilityError{FacilityError::Source::Other, std::string(kUnsupportedMarketType)}));
  }
}

}  // namespace

std::expected<models::stock::MarginShortQuota, GeneralError> margin_quota(KavroSdk& sdk, Account account,
                                                                          std::string symbol) {
  // The reader passed last also fixes the result type: the template takes T from the expected that
  // the reader returns, so changing the reader changes what this function must declare.
  return stock_info_query(sdk, account, std::move(symbol), "[margin_quota]",
                          "[margin loan quota]: ", &models::stock::read_margin_short_quota);
}

std::expected<models::stock::DayTradeStockInfo, GeneralError> daytrade_and_stock_info(KavroSdk& sdk,
                                                                                      Account account,
                                                                                      std::string symbol) {
  // No reply is kept between calls, so a caller that wants both the quotas and the day-trade data
  // sends the request twice.
  return stock_info_query(sdk, account, std::move(symbol), "[daytrade_and_stock_info]",
                          "[daytrade_and_stock_info]: ", &models::stock::read_day_trade_stock_info);
}

std::expected<models::stock::SymbolQuote, GeneralError> query_symbol_quote(
    KavroSdk& sdk, Account account, std::string symbol, std::optional<MarketType> market_type) {
  if (auto ok = sdk.check_account(account, AccountKind::Stock); !ok)
    return std::unexpected(std::move(ok.error()));
  // Has to come before the request is built, since `symbol` is moved into it below and would no
  // longer hold its text for the log.
  KLOG_DEBUG(kStockInfoTarget, "[query_symbol_quote] symbol: {}, market_type: {}", symbol,
             util::single_line(market_type));
  // Resolved after the entry line, so a refused market type can still be seen in the debug log,
  // while a refused account cannot.
  auto market = quote_market_name(market_type);
  if (!market) return std::unexpected(std::move(market.error()));
  auto reply = timed_account_call(
      sdk, account, "[query_symbol_quote]: ", methods::new_symbol_quote_request(std::move(symbol), *market));
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  auto quote = models::stock::read_symbol_quote(*reply);
  if (!quote) return std::unexpected(error_into_message_error(quote.error()));
  return std::move(*quote);
}

std::expected<std::vector<models::stock::SymbolQuote>, GeneralError> query_symbol_snapshot(
    KavroSdk& sdk, Account account, std::optional<MarketType> market_type,
    std::optional<std::vector<StockType>> stock_types) {
  if (auto ok = sdk.check_account(account, AccountKind::Stock); !ok)
    return std::unexpected(std::move(ok.error()));
  KLOG_DEBUG(kStockInfoTarget, "[query_symbol_snapshot] market_type: {}, stock_types: {}",
             util::single_line(market_type), util::single_line(stock_types));
  auto market = quote_market_name(market_type);
  if (!market) return std::unexpected(std::move(market.error()));
  std::vector<std::string> names;
  // value_or returns its vector by value and the loop keeps that temporary alive to the end. Order
  // and duplicates pass straight through: a list naming one type twice puts its name in `names`
  // twice.
  for (StockType type : stock_types.value_or(std::vector<StockType>{StockType::Stock})) {
    names.emplace_back(member_name(type));
  }
  auto body = methods::new_symbol_snapshot_request(*market, names);
  // Uses timed_call directly because timed_account_call would add the account and the SDK's stock
  // common part. `account` therefore serves only for the check at the top.
  auto reply = timed_call(sdk, std::nullopt, std::nullopt, "[query_symbol_snapshot]: ", std::move(body));
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  auto quotes = models::stock::read_symbol_snapshot(*reply);
  if (!quotes) return std::unexpected(error_into_message_error(quotes.error()));
  return std::move(*quotes);
}

std::expected<std::vector<models::futopt::FutOptSymbolMeta>, GeneralError> future_option_mapping(
    KavroSdk& sdk, FutOptMarketType market_type) {
  // A refusal here returns before the debug line and before timed_call, so a logged-out call
  // writes neither an entry line nor a timing line.
  if (auto ok = sdk.ensure_logged_in(); !ok) return std::unexpected(std::move(ok.error()));
  KLOG_DEBUG(kStockInfoTarget, "[future_option_mapping] {}", member_name(market_type));
  auto reply = timed_call(sdk, std::nullopt, std::nullopt,
                          "[future_option_mapping]: ", methods::FutOptItems{market_type});
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  auto list = models::futopt::future_option_mapping_from_reply(*reply);
  if (!list) return std::unexpected(error_into_message_error(list.error()));
  return std::move(*list);
}

}  // namespace kavro::kavro_sdk::stock
