#pragma once
// The estimated margin of a futures/options order, read from the reply of the margin query: the
// record at "/XBFTXACC" with its date, its currency and the two amounts whose difference is the
// estimate.
//
//   {"XBFTXACC":{"date":"20250310","curr":"TWD","joco500":900,"jodo500":120}}  -> 780.0
//
// Pure values and functions; callable from any thread.

#include <expected>
#include <optional>
#include <string>
#include <tuple>

#include "kavro/error.h"
#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"

namespace kavro::models::futopt {

// The wire record.
struct EstimateMarginInner {
  std::string date;
  std::string curr;
  std::optional<double> joco500;
  std::optional<double> jodo500;
};

struct EstimateMargin {
  std::string date;
  std::string currency;
  double estimate_margin = 0.0;  // joco500 - jodo500, an absent amount counting 0
  bool operator==(const EstimateMargin&) const = default;
};

// Nothing at "/XBFTXACC": EmptyTargetResponseError ("查無資料"); a record that does not read:
// OtherError with the reader's message.
std::expected<EstimateMargin, KavroError> parse_estimate_margin(const util::Json& reply);

}  // namespace kavro::models::futopt

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::futopt::EstimateMarginInner> = RecordInfo{"EstimateMarginInner"};
template <>
inline constexpr auto kFields<models::futopt::EstimateMarginInner> = std::tuple{
    field("date", "date", &models::futopt::EstimateMarginInner::date),
    field("curr", "curr", &models::futopt::EstimateMarginInner::curr),
    field("joco500", "joco500", &models::futopt::EstimateMarginInner::joco500, kOptional)
        .read_with(&models::optional_number_to_f64),
    field("jodo500", "jodo500", &models::futopt::EstimateMarginInner::jodo500, kOptional)
        .read_with(&models::optional_number_to_f64),
};

template <>
inline constexpr auto kRecord<models::futopt::EstimateMargin> = RecordInfo{"EstimateMargin"};
template <>
inline constexpr auto kFields<models::futopt::EstimateMargin> = std::tuple{
    attr("date", &models::futopt::EstimateMargin::date),
    attr("currency", &models::futopt::EstimateMargin::currency),
    attr("estimate_margin", &models::futopt::EstimateMargin::estimate_margin),
};

}  // namespace kavro::util
