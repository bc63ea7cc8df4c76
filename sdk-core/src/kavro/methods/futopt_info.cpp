/*
 * Turns a futures/options order body into a margin query by copying the fields both share;
 * operation code and market keep the record's defaults.
 */
#include "kavro/methods/futopt_info.h"

namespace kavro::methods {

EstimateMarginRequest to_estimate_margin_request(const models::futopt::FutOptOrderRequest& body) {
  EstimateMarginRequest out;
  out.market_type = body.market_type;
  out.buy_sell = body.buy_sell;
  out.symbol = body.symbol;
  out.expired_date = body.expired_date;
  // When empty, still written, as null; the other optional keys are left out.
  out.lot = body.lot;
  out.call_put = body.call_put;
  out.exercise_price = body.exercise_price;
  out.second_symbol = body.second_symbol;
  out.second_call_put = body.second_call_put;
  out.second_exercise_price = body.second_exercise_price;
  out.second_expired_date = body.second_expired_date;
  out.second_buy_sell = body.second_buy_sell;
  return out;
}

}  // namespace kavro::methods
