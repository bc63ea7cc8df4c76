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

#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::models::futopt {

// The two amounts the estimate comes from; empty once the record is read.
struct EstimateMarginSources {
  std::optional<double> joco500;
  std::optional<double> jodo500;
  bool operator==(const EstimateMarginSources&) const = default;
};

struct EstimateMargin {
  std::string date;
  std::string currency;
  double estimate_margin = 0.0;  // joco500 - jodo500, an absent amount counting 0
  EstimateMarginSources sources{};
  bool operator==(const EstimateMargin&) const = default;
};

// Works out the estimate of a freshly read record and drops its sources.
void finish(EstimateMargin& margin);

// Nothing at "/XBFTXACC": EmptyTargetResponseError ("查無資料"); a record that does not read:
// OtherError with the reader's message.
std::expected<EstimateMargin, KavroError> parse_estimate_margin(const util::Json& reply);

}  // namespace kavro::models::futopt

namespace kavro::util {

// Read as "EstimateMarginInner" (in the reader's messages) by key or as an array of its 4 values.
template <>
inline constexpr auto kRecord<models::futopt::EstimateMargin> =
    RecordInfo{"EstimateMargin", OptionalStyle::Wrapped, RepeatedKeys::LastWins, "EstimateMarginInner"};
template <>
inline constexpr auto kFields<models::futopt::EstimateMargin> = FieldList{
    field("date", "date", &models::futopt::EstimateMargin::date),
    field("curr", "currency", &models::futopt::EstimateMargin::currency),
    input("joco500", &models::futopt::EstimateMargin::sources,
          &models::futopt::EstimateMarginSources::joco500)
        .read_with(&models::optional_number_to_f64),
    input("jodo500", &models::futopt::EstimateMargin::sources,
          &models::futopt::EstimateMarginSources::jodo500)
        .read_with(&models::optional_number_to_f64),
    attr("estimate_margin", &models::futopt::EstimateMargin::estimate_margin),
};

}  // namespace kavro::util
