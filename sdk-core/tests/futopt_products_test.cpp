// Futures/options products: the product lists and the maps they fill (rules, loads against the
// fake gateway, failures that leave the maps alone, look-ups during loads), symbol conversion with
// its year rules, the contract symbol text, and the estimated margin (reply, request, query).

#include <allocation_count.h>

#include <fake_gateway.h>
#include <fmt/format.h>
#include <golden.h>
#include <gtest/gtest.h>
#include <logged_in_sdk.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "kavro/kavro_sdk/futopt/futopt_result.h"
#include "kavro/kavro_sdk/futopt/order.h"
#include "kavro/kavro_sdk/futopt/symbol_maps.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/models/futopt/contract_symbol.h"
#include "kavro/models/futopt/estimate_margin.h"
#include "kavro/models/futopt/futopt_info.h"
#include "logging/log.h"
#include "util/dates.h"
#include "util/text_form.h"

namespace kavro {
namespace {

using kavro_sdk::FutureCodeBySymbol;
using kavro_sdk::FutureSymbolByCode;
using kavro_sdk::OptionCodeBySymbol;
using kavro_sdk::OptionMultiplierBySymbol;
using kavro_sdk::OptionProduct;
using models::auth::Account;
using models::futopt::FutOptSymbolMeta;
using util::Json;
using namespace std::chrono;
using namespace std::chrono_literals;

// The hour is counted in UTC. The guard is built directly in the caller's variable, and callers
// keep it as a local for as long as they need the fixed time.
util::ScopedClock clock_at(sys_days day, hours hour) {
  return util::ScopedClock(sys_time<nanoseconds>(day + hour));
}

// Reads one of the four recorded lists: "1" and "31" are the day and night futures, "2" and "32"
// the day and night options. A list that does not read is reported here and comes back empty, so
// the caller can go on and fail on its contents.
std::vector<FutOptSymbolMeta> golden_list(const char* lino) {
  auto list =
      models::futopt::future_option_mapping_from_reply(testing::golden_reply("futopt/product_lists")[lino]);
  EXPECT_TRUE(list.has_value()) << lino;
  return list ? *list : std::vector<FutOptSymbolMeta>{};
}

template <typename V>
std::string value_text(const V& v) {
  // An option product prints as code and multiplier, so "TXO*10" covers both members in one
  // comparison, and an empty code still shows as "*10".
  if constexpr (std::is_same_v<V, OptionProduct>) {
    return v.code + "*" + std::to_string(v.multiplier);
  } else {
    return fmt::format("{}", v);
  }
}

// "key=value" in key order, for comparing whole maps (single-threaded use only).
template <typename V>
std::string dump(const kavro_sdk::ProductMap<V>& map) {
  // Sorting makes the text independent of the order in which the product map stores its entries.
  std::map<std::string, std::string> sorted;
  for (const auto& [k, v] : map.loader_view()) sorted[k] = value_text(v);
  std::string out;
  for (const auto& [k, v] : sorted) out += k + "=" + v + ";";
  return out;
}

// Entries is a nested type and plays no part in deducing V, so callers can pass a braced list. It
// is taken by value to give swap_entries a named object to work on.
template <typename V>
void fill(kavro_sdk::ProductMap<V>& map, typename kavro_sdk::ProductMap<V>::Entries entries) {
  map.swap_entries(entries);
}

// The four maps as the golden lists fill them.
struct GoldenMaps {
  FutureCodeBySymbol future_code_by_symbol;
  FutureSymbolByCode future_symbol_by_code;
  OptionCodeBySymbol option_code_by_symbol;
  OptionMultiplierBySymbol option_multiplier_by_symbol;
  GoldenMaps() {
    FutureCodeBySymbol::Entries codes;
    FutureSymbolByCode::Entries symbols;
    OptionCodeBySymbol::Entries options;
    OptionMultiplierBySymbol::Entries multipliers;
    auto futures = golden_list("1");
    // The night records go behind the day records. As the first entry wins, this order is what
    // gives the day list precedence for a symbol found in both.
    for (auto& r : golden_list("31")) futures.push_back(r);
    auto option_records = golden_list("2");
    for (auto& r : golden_list("32")) option_records.push_back(r);
    // One pass over the futures fills both directions, code by symbol and symbol by code, and the
    // options call likewise fills products and multipliers together.
    kavro_sdk::futopt::add_future_products(futures, codes, symbols);
    kavro_sdk::futopt::add_option_products(option_records, options, multipliers);
    fill(future_code_by_symbol, std::move(codes));
    fill(future_symbol_by_code, std::move(symbols));
    fill(option_code_by_symbol, std::move(options));
    fill(option_multiplier_by_symbol, std::move(multipliers));
  }
};

// What the golden lists leave in the four maps: first entry wins within and across the lists;
// an empty code of type 1 derives the code from the symbol without "FI"; multipliers default to
// 10; only options whose orsy is present and empty get a multiplier entry.
constexpr const char* kGoldenFutureCodes = "ABC=;FI=;FIGDF=;FIMTX=MXF;FITX=TXF;GBF=;";
// Not a mirror of the map above: TXF and TXN both lead to FITX here, while FITX leads back to TXF
// alone. First entry wins separately in each map, by that map's own key.
constexpr const char* kGoldenFutureSymbols = "=ABC;GBF=GBF;GDF=FIGDF;MXF=FIMTX;TXF=FITX;TXN=FITX;";
constexpr const char* kGoldenOptionCodes = "CAO=CAO*1000;FIXO=*10;TEO=TEO*1000;TGO=TGO*1000;TXO=TXO*10;";
// TEO is among the option codes but not here, because its orsy is "M" in the recorded list. FIXO
// has no multiplier in its record and so gets the default of 10.
constexpr const char* kGoldenMultipliers = "FIXO=10;TGO=1000;TXO=10;";

// ---- the product lists

TEST(ProductLists, Reading) {
  struct Case {
    const char* name;
    Json reply;
    std::string expected;  // the records as "txsy/symb/sptp/orsy/type;", or the error's text
  };
  // The records sit two levels deep under the same key, as in the gateway's replies.
  const auto list = [](Json records) { return Json{{"NFOMACOMS", {{"NFOMACOMS", std::move(records)}}}}; };
  // Starts from a record that reads and overrides or adds the given fields, so each case shows the
  // effect of what it changes and nothing else.
  const auto one = [&](Json fields) {
    Json record = {{"txsy", "TXF"}, {"symb", "FITX"}, {"type", 1}};
    record.update(fields);
    return list(Json::array({record}));
  };
  // A null or absent multiplier or marker reads as absent. The type may be null but must be there:
  // without the key the reading fails. A record may also be an array in the order txsy, symb,
  // sptp, orsy, type. The multiplier has to fit 32 signed bits, and 2147483648 is one more than
  // the largest such value.
  const std::vector<Case> cases = {
      {"golden night options", testing::golden_reply("futopt/product_lists")["32"],
       "TXO/TXO/99//2;/FIXO/-//2;TEO/TEO/1000/M/2;"},
      {"null multiplier and root marker", one({{"sptp", nullptr}, {"orsy", nullptr}}), "TXF/FITX/-/-/1;"},
      {"fractional type", one({{"type", 2.5}}), "TXF/FITX/-/-/2.5;"},
      {"null type", one({{"type", nullptr}}), "TXF/FITX/-/-/;"},
      {"positional record", list(Json::array({Json::array({"TXF", "FITX", 10, "", 1})})), "TXF/FITX/10//1;"},
      {"empty list", list(Json::array()), ""},
      {"type as text", one({{"type", "1"}}), "invalid type: string \"1\", expected f64"},
      {"null trading code", one({{"txsy", nullptr}}), "invalid type: null, expected a string"},
      {"multiplier beyond 32 bits", one({{"sptp", 2147483648LL}}),
       "invalid value: integer `2147483648`, expected i32"},
      {"root marker of another kind", one({{"orsy", 1}}), "invalid type: integer `1`, expected a string"},
      {"missing type", list(Json::array({Json{{"txsy", "TXF"}, {"symb", "FITX"}}})), "missing field `type`"},
      {"no list", Json{{"NFOMACOMS", Json::object()}}, "查無資料"},
      {"list of another kind", list(Json::object()), "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading is all or nothing: a single bad record makes the whole list an error, so no partial
    // list reaches the maps.
    auto records = models::futopt::future_option_mapping_from_reply(c.reply);
    std::string got;
    if (!records) {
      got = records.error().display();
    } else {
      for (const auto& r : *records) {
        got += fmt::format("{}/{}/{}/{}/{};", r.txsy, r.symb, r.sptp ? std::to_string(*r.sptp) : "-",
                           r.orsy.value_or("-"), r.type);
      }
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ProductMaps, FilledByTheRulesOfTheLists) {
  // Fills the maps directly, without a gateway. The same four constants are compared again after
  // real loads in ProductsTest, which ties both paths to one result.
  GoldenMaps maps;
  EXPECT_EQ(dump(maps.future_code_by_symbol), kGoldenFutureCodes);
  EXPECT_EQ(dump(maps.future_symbol_by_code), kGoldenFutureSymbols);
  EXPECT_EQ(dump(maps.option_code_by_symbol), kGoldenOptionCodes);
  EXPECT_EQ(dump(maps.option_multiplier_by_symbol), kGoldenMultipliers);
}

TEST(ProductMaps, LookUpAllocatesNothing) {
  FutureSymbolByCode map;
  fill(map, {{"A-PRODUCT-CODE-LONGER-THAN-ANY-SHORT-STRING", "FITX"}});
  // The key is too long for the small buffer inside a std::string, so a look-up that copied it
  // into a string would allocate and be counted.
  const std::string key = "A-PRODUCT-CODE-LONGER-THAN-ANY-SHORT-STRING";
  std::string out;
  // Room is reserved before counting starts, so the assignment inside the visit does not add an
  // allocation of its own.
  out.reserve(16);
  // Both flags start with the value the test does not expect, so a visit has to set them.
  bool found = false, missing = true;
  const int allocations = kavro::testing::allocations_during([&] {
    found = map.visit(key, [&](const std::string& symbol) { out.assign(symbol); });
    // Dropping the first character of a view gives an unknown key without allocating.
    missing = map.visit(std::string_view(key).substr(1), [&](const std::string&) {});
  });
  EXPECT_TRUE(found);
  EXPECT_FALSE(missing);
  EXPECT_EQ(out, "FITX");
  EXPECT_EQ(allocations, 0);
}

// Readers never see a half-built map while loads swap new contents in.
TEST(ProductMaps, ReadersDuringSwaps) {
  FutureCodeBySymbol codes;
  FutureSymbolByCode symbols;
  // Held by the loading thread from the copy to the swap. The readers do not take it; they go
  // through visit alone, which is what the test puts under load.
  std::mutex load_mutex;
  constexpr int kKeys = 200;
  std::atomic<bool> done = false;
  // Counted across threads and judged once after the join, instead of failing inside the reader
  // threads.
  std::atomic<int> wrong = 0;
  std::vector<std::jthread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      int i = t;
      while (!done.load()) {
        const std::string key = "S" + std::to_string(i % kKeys);
        // A key that is not loaded yet is fine, since the visit then calls nothing. When it is
        // found, the value must match the key: "S17" has to give "C17".
        codes.visit(key, [&](const std::string& code) {
          if (code != "C" + key.substr(1)) ++wrong;
        });
        ++i;
      }
    });
  }
  for (int k = 0; k < kKeys; ++k) {
    std::lock_guard load(load_mutex);
    // Works on a copy. The readers keep seeing the old contents while products are added and
    // switch over at the swap.
    auto next_codes = codes.loader_view();
    auto next_symbols = symbols.loader_view();
    kavro_sdk::add_absent<std::string>(next_codes, "S" + std::to_string(k), "C" + std::to_string(k));
    // S0 is present from the first round on, so this must change nothing. If it did, the readers
    // would find "changed" in place of "C0" and count it as wrong.
    kavro_sdk::add_absent<std::string>(next_codes, "S0", std::string("changed"));  // never replaces
    kavro_sdk::add_absent<std::string>(next_symbols, "C" + std::to_string(k), "S" + std::to_string(k));
    // The second swap runs inside the first one's callback, so one call replaces both maps.
    codes.swap_entries(next_codes, [&] { symbols.swap_entries(next_symbols); });
  }
  done = true;
  // Destroying the threads joins them. The flag must be set first: the readers watch nothing else,
  // and the join would wait forever.
  readers.clear();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(kKeys));
  EXPECT_EQ(symbols.size(), static_cast<std::size_t>(kKeys));
}

// ---- symbol conversion

TEST(ConvertSymbol, Cases) {
  GoldenMaps maps;
  // In March 2026 the years 2026 and 2027 are accepted. Just the year is compared, so 202601
  // converts although January has passed, while 202512 and 202801 are refused.
  auto clock = clock_at(2026y / March / 10, 12h);
  struct Case {
    const char* symbol;
    const char* expiry;
    std::optional<double> strike;
    std::optional<CallPut> side;
    std::string expected;
  };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // For an option the strike times the multiplier is cut to a whole number and padded to five
  // places: 123.5 at 10 gives 1235, written 01235. A minus sign takes one of the places, so -1.5
  // gives -0015. Calls use the letters from A and puts those from M, so January is A or M, and an
  // undefined side uses the call letter. FIXO has no code of its own and becomes XO. NaN gives 0,
  // and a huge price stops at the largest 64-bit integer.
  const std::vector<Case> cases = {
      {"FITX", "202601", {}, {}, "TXFA6"},
      {"FITX", "202712", {}, {}, "TXFL7"},   // December of next year
      {"FIGDF", "202603", {}, {}, "GDFC6"},  // empty code: the symbol without "FI"
      {"ABC", "202603", {}, {}, "ABCC6"},    // empty code, no "FI" to remove
      {"TXO", "202601", 1800, CallPut::Call, "TXO18000A6"},
      {"TXO", "202601", 1800, CallPut::Put, "TXO18000M6"},
      {"TXO", "202612", 123.5, CallPut::Put, "TXO01235X6"},
      {"TXO", "202603", 1800, CallPut::UnDefined, "TXO18000C6"},
      {"TGO", "202603", 6.5, CallPut::Call, "TGO06500C6"},   // multiplier 1000
      {"CAO", "202603", 100, CallPut::Call, "CAO100000C6"},  // wider than five digits
      {"TXO", "202603", -1.5, CallPut::Call, "TXO-0015C6"},
      {"TXO", "202603", 1.99, CallPut::Call, "TXO00019C6"},  // truncated toward zero
      {"FIXO", "202603", 180, CallPut::Call, "XO01800C6"},
      {"TXO", "202603", kNaN, CallPut::Call, "TXO00000C6"},
      {"TXO", "202603", 1e300, CallPut::Call, "TXO9223372036854775807C6"},
      {"FITX", "202603", 100, {}, "TXFC6"},                       // a strike alone: futures
      {"FITX", "202603", {}, CallPut::Put, "TXFC6"},              // a side alone: futures
      {"TXO", "202603", {}, CallPut::Call, "Symbol Name error"},  // not a futures product
      {"ZZZ", "202603", 100, CallPut::Call, "Symbol Name error"},
      {"fitx", "202603", {}, {}, "Symbol Name error"},  // keys are exact
      {"FITX", "202801", {}, {}, "expiry_date"},
      {"FITX", "202512", {}, {}, "expiry_date"},
      {"FITX", "2026-03", {}, {}, "expiry_date format error, should be YYYYMM"},
      {"FITX", "20260315", {}, {}, "expiry_date format error, should be YYYYMM"},
      {"FITX", "202613", {}, {}, "expiry_date format error, should be YYYYMM"},
      {"FITX", "2026", {}, {}, "expiry_date format error, should be YYYYMM"},
      {"FITX", "+202603", {}, {}, "expiry_date format error, should be YYYYMM"},
      {"FITX", "", {}, {}, "expiry_date format error, should be YYYYMM"},
  };
  for (const auto& c : cases) {
    // A case without a strike shows as -0 in the trace, which keeps it apart from a real strike.
    SCOPED_TRACE(fmt::format("{} {} {}", c.symbol, c.expiry, c.strike ? *c.strike : -0.0));
    // Both maps are passed. The option map is used when strike and side are both given, otherwise
    // the futures map, which is why TXO with a side alone is an unknown name.
    auto symbol = kavro_sdk::futopt::convert_symbol(maps.future_code_by_symbol, maps.option_code_by_symbol,
                                                    c.symbol, c.expiry, c.strike, c.side);
    EXPECT_EQ(symbol ? *symbol : symbol.error().display(), c.expected);
  }
}

TEST(ConvertSymbol, YearTurnsAtUtcPlus8) {
  GoldenMaps maps;
  struct Case {
    const char* name;
    hours hour;  // on 31 December 2025, UTC
    minutes minute;
    const char* expiry;
    std::string expected;
  };
  // 15:59 UTC is 23:59 at UTC+8, so the year is still 2025 and 2025 and 2026 are the years
  // allowed. One minute later it is 2026 there: 202701 becomes valid and 202512 stops being valid,
  // although UTC is still in 2025.
  const std::vector<Case> cases = {
      {"23:59 at UTC+8: still 2025", 15h, 59min, "202501", "TXFA5"},
      {"23:59 at UTC+8: 2027 too far", 15h, 59min, "202701", "expiry_date"},
      {"midnight at UTC+8: 2026", 16h, 0min, "202701", "TXFA7"},
      {"midnight at UTC+8: 2025 is past", 16h, 0min, "202512", "expiry_date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set inside the loop, so each case has its own instant and the fixed time ends with the case.
    util::ScopedClock clock(sys_time<nanoseconds>(sys_days{2025y / December / 31} + c.hour + c.minute));
    auto symbol = kavro_sdk::futopt::convert_symbol(maps.future_code_by_symbol, maps.option_code_by_symbol,
                                                    "FITX", c.expiry, std::nullopt, std::nullopt);
    EXPECT_EQ(symbol ? *symbol : symbol.error().display(), c.expected);
  }
}

// ---- option strikes

// One option product per multiplier a product list gives, named "P" and its multiplier.
struct StrikeMaps {
  // Powers of ten, as moved_point_text requires. The multiplier 3 is added on its own in the
  // constructor and tested with literal texts instead.
  static constexpr std::int32_t kMultipliers[] = {1, 10, 100, 1000};
  OptionCodeBySymbol codes;
  // Shared because FutOptSymbolMaps is given this pointer, while convert_symbol takes the code map
  // by reference.
  std::shared_ptr<OptionMultiplierBySymbol> multipliers = std::make_shared<OptionMultiplierBySymbol>();
  StrikeMaps() {
    OptionCodeBySymbol::Entries code_entries;
    OptionMultiplierBySymbol::Entries multiplier_entries;
    for (std::int32_t m : kMultipliers) {
      code_entries.emplace(product(m), OptionProduct{product(m), m});
      multiplier_entries.emplace(product(m), m);
    }
    // Goes into the multiplier map alone, so P3 can be used for the strikes that are sent but not
    // for symbol conversion.
    multiplier_entries.emplace("P3", 3);
    fill(codes, std::move(code_entries));
    fill(*multipliers, std::move(multiplier_entries));
  }
  static std::string product(std::int32_t multiplier) { return "P" + std::to_string(multiplier); }
};

// code * 10 / multiplier (a power of ten) written by moving the point among the digits of code * 10:
// no exponent, no trailing zero after the point, no point for a whole number.
std::string moved_point_text(std::int64_t code, std::int32_t multiplier) {
  // The number of zeros in the multiplier is the number of decimal places: 1000 gives 3.
  const std::size_t places = std::to_string(multiplier).size() - 1;
  // The code arrives as 64 bits, so negating the smallest 32-bit value and multiplying it by 10
  // cannot overflow. The sign is put back at the end.
  std::string digits = std::to_string(code < 0 ? -code * 10 : code * 10);
  // Makes sure one digit is left before the point. Code 1 over 1000 gives "10", padded to "0010",
  // which splits into "0" and "010" and ends as "0.01" once the trailing zero is gone.
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  const std::string whole = digits.substr(0, digits.size() - places);
  std::string fraction = digits.substr(digits.size() - places);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return (code < 0 ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
}

// The strike text an option order and the margin query send: the strike code over the multiplier,
// times 10, exactly; never the noise of a binary fraction ("43.600002" for 436 over 100).
TEST(OptionStrikes, SentAsExactDecimals) {
  StrikeMaps maps;
  // The futures map can be null here because an option request is resolved through the
  // multipliers.
  const kavro_sdk::futopt::FutOptSymbolMaps symbol_maps{nullptr, maps.multipliers};
  auto strike_of = [&](std::int32_t multiplier, std::int32_t code) {
    models::futopt::FutOptOrderRequest request;
    request.market_type = FutOptMarketType::Option;
    request.symbol = StrikeMaps::product(multiplier);
    request.strike = code;
    // The second leg repeats the first, so the comparison below shows that both legs are worked
    // out in the same way.
    request.second_symbol = StrikeMaps::product(multiplier);
    request.second_strike = code;
    auto ok = kavro_sdk::futopt::apply_futopt_symbol_maps(symbol_maps, request);
    if (!ok) return ok.error().display();
    EXPECT_EQ(request.second_exercise_price, request.exercise_price);
    // A missing price becomes a visible text, which no expected strike can equal.
    return request.exercise_price.value_or("<none>");
  };
  // Adds negative codes and both ends of the 32-bit range to the run from 0 to 20000, as
  // multiplying by 10 in 32 bits would overflow there.
  std::vector<std::int32_t> codes = {-1234, -1, std::numeric_limits<std::int32_t>::max(),
                                     std::numeric_limits<std::int32_t>::min()};
  for (std::int32_t code = 0; code <= 20000; ++code) codes.push_back(code);
  for (std::int32_t m : StrikeMaps::kMultipliers) {
    for (std::int32_t code : codes) {
      const std::string expected = moved_point_text(code, m);
      const std::string got = strike_of(m, code);
      // Compared by hand instead of with EXPECT_EQ, so that a systematic error gives one line per
      // multiplier and not thousands.
      if (got != expected) {
        ADD_FAILURE() << code << " over " << m << ": " << got << ", expected " << expected;
        break;  // one line per multiplier is enough
      }
    }
  }
  struct Case {
    std::int32_t multiplier;
    std::int32_t code;
    const char* expected;
  };
  // The text is code times 10 over multiplier: 650 over 1000 gives 6.5, 436 over 100 gives 43.6,
  // and 18000 over 1 gives 180000. Whole results have no point. With 3, the code 2 gives 20/3,
  // rounded at the ninth place to 6.666666667.
  const Case cases[] = {
      {10, 18000, "18000"},      {1000, 650, "6.5"}, {1, 18000, "180000"}, {100, 436, "43.6"},
      {1000, 1, "0.01"},         {100, 1, "0.1"},    {1000, -5, "-0.05"},  {10, 0, "0"},
      {3, 100, "333.333333333"},  // no finite decimal: nine places, the last one rounded
      {3, 2, "6.666666667"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} over {}", c.code, c.multiplier));
    EXPECT_EQ(strike_of(c.multiplier, c.code), c.expected);
  }
}

// The strike code of a converted option symbol is the price times the multiplier; a price that
// names a whole code (4.35 at 100) gives that code, though its binary product falls just short.
TEST(OptionStrikes, ConvertSymbolKeepsTheCodeAPriceNames) {
  StrikeMaps maps;
  auto clock = clock_at(2026y / March / 10, 12h);
  // Left empty: with strike and side both given, the conversion must not need the futures map.
  const FutureCodeBySymbol no_futures;
  auto symbol_of = [&](std::int32_t multiplier, double price) {
    auto symbol = kavro_sdk::futopt::convert_symbol(no_futures, maps.codes, StrikeMaps::product(multiplier),
                                                    "202603", price, CallPut::Call);
    return symbol ? *symbol : symbol.error().display();
  };
  for (std::int32_t m : StrikeMaps::kMultipliers) {
    for (std::int32_t code = 1; code <= 20000; ++code) {
      const std::string expected = fmt::format("{}{:05}C6", StrikeMaps::product(m), code);
      // Dividing gives the double nearest to the price the code stands for. Multiplying back may
      // land just below the code, as 4.35 times 100 does, and a plain cut would then give 434 in
      // place of 435.
      const std::string got = symbol_of(m, static_cast<double>(code) / m);
      if (got != expected) {
        ADD_FAILURE() << code << "/" << m << ": " << got << ", expected " << expected;
        break;
      }
    }
  }
  struct Case {
    std::int32_t multiplier;
    double price;
    const char* expected;
  };
  // Read a text as product, five places of strike, then month and year: "P10000435C6" is P100,
  // 00435, C6. Just a product within rounding noise of a whole code is lifted to it. A true
  // fraction is still cut, so 1.99 at 10 gives 19, and 0.0004 at 1000 gives 0.
  const Case cases[] = {
      {100, 4.35, "P10000435C6"},    {100, 1.15, "P10000115C6"},
      {1000, 1.005, "P100001005C6"}, {100, 4.355, "P10000435C6"},  // 435.5: the fraction is cut toward zero
      {10, 1.99, "P1000019C6"},      {10, -1.55, "P10-0015C6"},
      {1, 2.5, "P100002C6"},         {1000, 0.0004, "P100000000C6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} at {}", c.price, c.multiplier));
    EXPECT_EQ(symbol_of(c.multiplier, c.price), c.expected);
  }
}

// ---- the contract symbol text

TEST(ContractSymbol, ProductCodes) {
  // The look-up takes an exact product code of three characters in capitals. A lower-case, empty
  // or longer text gives no value, and so does MX3 although MX1 is known.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"TXF", "FITX"},       {"MXF", "FIMTX"},   {"MX1", "FIMT1"},
      {"CPF", "FICP"},       {"T5F", "FIT5"},    {"MX3", std::nullopt},
      {"txf", std::nullopt}, {"", std::nullopt}, {"TXFX", std::nullopt},
  };
  for (const auto& [symbol, code] : cases) {
    SCOPED_TRACE(symbol);
    EXPECT_EQ(models::futopt::futopt_product_code_map(symbol), code);
  }
}

TEST(ContractSymbol, Cases) {
  auto clock = clock_at(2026y / June / 15, 12h);  // 2026 in every time zone
  // A short symbol gets its product code and its expiry replaced: F6 is June 2026. The two steps
  // are independent: ABC is no known product but its expiry is still written out, while TXFF5,
  // with a past year, and TXFM6, with no futures month, just get the product code. Of the longer
  // texts, the ten-character MXF1234567 gets its product code replaced and the nine-character
  // TXF202606 stays as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TXFF6", "FITX202606"},
      {"MXFA7", "FIMTX202701"},
      {"TXFL6", "FITX202612"},
      {"TXFF5", "FITXF5"},
      {"TXFM6", "FITXM6"},
      {"ABCF6", "ABC202606"},
      {"TXO20000F6", "TXO20000F6"},
      {"TXF202606", "TXF202606"},
      {"MXF1234567", "FIMTX1234567"},
      {"T", "T"},
      {"", ""},
      {"TX台", "TX台"},  // cut inside a character
  };
  for (const auto& [symbol, expected] : cases) {
    SCOPED_TRACE(symbol);
    // The function has no error result: what it cannot convert comes back as given, down to an
    // empty text.
    EXPECT_EQ(models::futopt::contract_symbol_expiry(symbol), expected);
  }
}

// ---- the estimated margin

TEST(EstimateMarginReply, Reading) {
  struct Case {
    const char* name;
    Json reply;
    std::string expected;  // "date/currency/amount", or the error's text
  };
  // Wraps the record under the key the reader looks for. The "no record" case leaves the wrapper
  // out on purpose.
  const auto with = [](Json record) { return Json{{"XBFTXACC", std::move(record)}}; };
  // The amount is joco500 minus jodo500, and an absent or null one counts as 0: 900 and 120 give
  // 780, 120 alone as the deduction gives -120. Date and currency must be there and be strings. A
  // record given as an array needs exactly four elements, in the order date, currency, joco500,
  // jodo500.
  const std::vector<Case> cases = {
      {"golden", testing::golden_reply("futopt/estimate_margin"), "20250310/TWD/780"},
      {"only the deduction", with({{"date", "d"}, {"curr", "c"}, {"jodo500", 120}}), "d/c/-120"},
      {"neither amount", with({{"date", "d"}, {"curr", "c"}}), "d/c/0"},
      {"null amount", with({{"date", "d"}, {"curr", "c"}, {"joco500", nullptr}, {"jodo500", 0.5}}),
       "d/c/-0.5"},
      {"positional", with(Json::array({"d", "c", 900, 120})), "d/c/780"},
      {"no record", Json{{"TAStatus", Json::object()}}, "查無資料"},
      {"missing date", with({{"curr", "c"}}), "missing field `date`"},
      {"currency as a number", with({{"date", "d"}, {"curr", 1}}),
       "invalid type: integer `1`, expected a string"},
      {"amount as text", with({{"date", "d"}, {"curr", "c"}, {"joco500", "9"}}),
       "invalid type: string \"9\", expected f64"},
      {"short list", with(Json::array({"d", "c", 1})),
       "invalid length 3, expected struct EstimateMarginInner with 4 elements"},
      {"long list", with(Json::array({"d", "c", 1, 2, 3})),
       "invalid length 5, expected fewer elements in array"},
      {"neither object nor list", with(1), "invalid type: integer `1`, expected struct EstimateMarginInner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto margin = models::futopt::parse_estimate_margin(c.reply);
    EXPECT_EQ(margin ? fmt::format("{}/{}/{}", margin->date, margin->currency, margin->estimate_margin)
                     : margin.error().display(),
              c.expected);
  }
  // The quote inside the currency must come out escaped, and the whole number 1234 must be written
  // as 1234.0 because the member is a floating-point value.
  const models::futopt::EstimateMargin margin{"20250310", "T\"W", 1234};
  EXPECT_EQ(util::multi_line(margin),
            "EstimateMargin {\n    date: \"20250310\",\n    currency: \"T\\\"W\",\n    estimate_margin: "
            "1234.0,\n}");
}

// ---- against the fake gateway

class ProductsTest : public testing::LoggedInSdkTest {
 protected:
  // The standing answer to the product list of `lino`.
  static void script_list(const char* lino, Json action) {
    // Matching on lino lets the four lists have separate answers, though they use the same
    // operation. Scripting the same lino again takes the place of the earlier answer, which the
    // tests below rely on.
    action["match"] = {{"lino", lino}};
    gw().reply("GetNFOMacomExt", action);
  }
  static void script_golden_lists() {
    // Read once for the four answers. The bodies are the same recordings that GoldenMaps uses, so
    // both must lead to the same maps.
    const Json lists = testing::golden_reply("futopt/product_lists");
    for (const char* lino : {"1", "2", "31", "32"})
      script_list(lino, {{"status", Json::object()}, {"body", lists[lino]}});
  }

  // One text for the four maps, in the order in which the golden constants are joined, so a single
  // comparison shows whether a load touched something.
  std::string maps_text() {
    return dump(*sdk_->future_code_by_symbol()) + "|" + dump(*sdk_->future_symbol_by_code()) + "|" +
           dump(*sdk_->option_code_by_symbol()) + "|" + dump(*sdk_->option_multiplier_by_symbol());
  }

  std::vector<std::string> lines_of(std::string_view target) {
    std::vector<std::string> out;
    for (const auto& line : capture_.sink().lines()) {
      if (line.target == target) out.push_back(line.message);
    }
    return out;
  }
};

TEST_F(ProductsTest, LoadsAskTheFourListsAndFillTheMaps) {
  script_golden_lists();
  // Options are loaded first on purpose: the order of these two calls decides the order of the
  // frames and log lines checked below.
  ASSERT_TRUE(kavro_sdk::futopt::load_option_symbol_maps(*sdk_).has_value());
  ASSERT_TRUE(kavro_sdk::futopt::load_future_symbol_maps(*sdk_).has_value());
  EXPECT_EQ(maps_text(), fmt::format("{}|{}|{}|{}", kGoldenFutureCodes, kGoldenFutureSymbols,
                                     kGoldenOptionCodes, kGoldenMultipliers));
  const auto frames = gw().frames({{"oprn", "GetNFOMacomExt"}});
  ASSERT_EQ(frames.size(), 4u);
  // Each load asks for its day list before its night list, options first as called above.
  const char* linos[] = {"2", "32", "1", "31"};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(linos[i]);
    // Request ids are taken from the frame itself, so the text is exact without depending on how
    // many requests the login used. Doubled braces stand for single ones in the format string.
    EXPECT_EQ(frames[i].data,
              fmt::format(R"({{"_intf":"TAOBOConMgmt","_oprn":"GetNFOMacomExt","_requestID":"{}"}})"
                          R"({{"_json":1,"lino":"{}","mark":"TAIMEX"}})",
                          frames[i].request_id, linos[i]));
  }
  const auto debug = lines_of("sdk_core::kavro::kavro_sdk::stock::stock_info");
  EXPECT_EQ(debug, (std::vector<std::string>{
                       "[future_option_mapping] Option", "[future_option_mapping] OptionNight",
                       "[future_option_mapping] Future", "[future_option_mapping] FutureNight"}));
  const auto timing = lines_of("client");
  // One timing line per request. An ASSERT, because the first line is read by index next.
  ASSERT_EQ(timing.size(), 4u);
  EXPECT_TRUE(timing[0].starts_with("[future_option_mapping]: ")) << timing[0];

  // A later load adds new products only: a changed trading code keeps the old one.
  script_list("1", {{"status", Json::object()},
                    {"body",
                     {{"NFOMACOMS",
                       {{"NFOMACOMS",
                         {{{"txsy", "TXF9"}, {"symb", "FITX"}, {"type", 1}},
                          {{"txsy", "ZZF"}, {"symb", "FIZZ"}, {"type", 1}}}}}}}}});
  // The night list still gives its recorded answer. FITX now arrives with TXF9 but keeps TXF,
  // while FIZZ is new and is added.
  ASSERT_TRUE(kavro_sdk::futopt::load_future_symbol_maps(*sdk_).has_value());
  EXPECT_EQ(dump(*sdk_->future_code_by_symbol()), "ABC=;FI=;FIGDF=;FIMTX=MXF;FITX=TXF;FIZZ=ZZF;GBF=;");
}

TEST_F(ProductsTest, FailedLoadsLeaveTheMapsAsTheyWere) {
  script_golden_lists();
  ASSERT_TRUE(kavro_sdk::futopt::load_option_symbol_maps(*sdk_).has_value());
  ASSERT_TRUE(kavro_sdk::futopt::load_future_symbol_maps(*sdk_).has_value());
  const std::string loaded = maps_text();
  // One product that is new to the maps and reads in the options lists as well as in the futures
  // lists. If a failing load kept part of what it had read, FINEW would show up.
  const Json fresh_products = {
      {"NFOMACOMS", {{"NFOMACOMS", {{{"txsy", "NEW"}, {"symb", "FINEW"}, {"orsy", ""}, {"type", 1}}}}}}};
  struct Case {
    const char* name;
    const char* failing_lino;  // nullptr: not logged in
    bool options_fail;         // else the futures load fails
    Json action;
    std::string expected;
    // Counts both loads together. A failing day list stops its load before the night list is asked
    // for: with list "1" refused there are two option requests and one for futures, which makes 3.
    // After the dropped connection the futures load cannot send at all, which leaves 1.
    std::size_t frames;  // product requests sent by the two loads
  };
  const std::vector<Case> cases = {
      {"night list with a record that does not read",
       "31",
       false,
       {{"status", Json::object()},
        {"body", {{"NFOMACOMS", {{"NFOMACOMS", {{{"txsy", "X"}, {"symb", "X"}, {"type", "1"}}}}}}}}},
       "invalid type: string \"1\", expected f64",
       4},
      {"night list without records", "32", true, {{"status", Json::object()}}, "查無資料", 4},
      {"day list refused", "1", false, {{"status", {{"code", 5}, {"cause", "系統忙碌"}}}}, "系統忙碌", 3},
      {"connection dropped",
       "2",
       true,
       {{"withhold", true}, {"then", "reset"}},
       "Unable to make method calls because underlying connection is closed",
       1},
      {"not logged in", nullptr, true, nullptr, "Not Login Error", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* lino : {"1", "2", "31", "32"}) {
      // Each list first answers with the new product, then one of them is overridden to fail. The
      // list read before the failure thus holds something that must not be kept.
      script_list(lino, {{"status", Json::object()}, {"body", fresh_products}});
    }
    if (c.failing_lino != nullptr) {
      script_list(c.failing_lino, c.action);
    } else {
      sdk_->set_logged_in(false);
    }
    // Remembers how many frames came before, so that the loads made while preparing the case are
    // not counted.
    const auto since = gw().frames().size();
    auto options = kavro_sdk::futopt::load_option_symbol_maps(*sdk_);
    auto futures = kavro_sdk::futopt::load_future_symbol_maps(*sdk_);
    const auto& failed = c.options_fail ? options : futures;
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().display(), c.expected);
    EXPECT_EQ(gw().frames({{"oprn", "GetNFOMacomExt"}, {"since", since}}).size(), c.frames);
    // The failed group keeps what it held; a failed option load does not stop the futures load.
    if (c.options_fail) {
      // The day list has already delivered FINEW when the night list fails. The maps still hold
      // the recorded products, so a load swaps in its result just after both lists were read.
      EXPECT_EQ(dump(*sdk_->option_code_by_symbol()), kGoldenOptionCodes);
      EXPECT_EQ(dump(*sdk_->option_multiplier_by_symbol()), kGoldenMultipliers);
    } else {
      EXPECT_EQ(dump(*sdk_->future_code_by_symbol()), kGoldenFutureCodes);
      EXPECT_EQ(dump(*sdk_->future_symbol_by_code()), kGoldenFutureSymbols);
    }
    // More than one frame means that the connection survived the failed option load. Just then can
    // the futures load go through and add FINEW.
    if (c.failing_lino != nullptr && c.options_fail && c.frames > 1) {
      EXPECT_EQ(dump(*sdk_->future_code_by_symbol()), "ABC=;FI=;FIGDF=;FIMTX=MXF;FINEW=NEW;FITX=TXF;GBF=;");
    }
    if (c.failing_lino == nullptr) {
      EXPECT_EQ(maps_text(), loaded);
    }
    // The case may have closed the connection, logged out or changed the futures maps, so the
    // fixture is taken down and set up again by hand, and the recorded lists are loaded anew
    // before the next case.
    TearDown();
    SetUp();
    script_golden_lists();
    ASSERT_TRUE(kavro_sdk::futopt::load_option_symbol_maps(*sdk_).has_value());
    ASSERT_TRUE(kavro_sdk::futopt::load_future_symbol_maps(*sdk_).has_value());
  }
}

TEST_F(ProductsTest, EstimateMarginQuery) {
  script_golden_lists();
  ASSERT_TRUE(kavro_sdk::futopt::load_option_symbol_maps(*sdk_).has_value());
  ASSERT_TRUE(kavro_sdk::futopt::load_future_symbol_maps(*sdk_).has_value());
  // Four o'clock UTC is noon at UTC+8 on 10 March 2025, so the year digit 5 in the symbols below
  // is valid.
  auto clock = clock_at(2025y / March / 10, 4h);
  const auto order = [](FutOptMarketType market, std::string symbol, FutOptPriceType price_type,
                        std::optional<std::string> price, std::optional<std::int64_t> lot) {
    auto o = models::futopt::new_futopt_order(
        market, price_type, TimeInForce::ROD, FutOptOrderType::Auto, BSAction::Sell, std::move(symbol),
        std::nullopt, std::nullopt, lot, std::move(price), "a_b");  // invalid user_def: ignored here
    return o;
  };
  // Stays in place for the whole loop, so a case that is refused is refused by the SDK's own
  // checks and not for want of an answer.
  gw().reply("WktXBFTXAcc",
             {{"status", Json::object()}, {"body", testing::golden_reply("futopt/estimate_margin")}});
  struct Case {
    const char* name;
    models::futopt::FutOptOrder order;
    Account account;
    std::string expected;  // the parameters sent, or the refusal (then nothing is sent)
  };
  // The night markets are asked for with the codes of the day lists, "1" and "2", unlike the
  // orders, where night futures send "31". No price is sent, yet a limit order without one is
  // still refused. TGO00650O5 is a March put: 650 times 10 over 1000 gives the strike 6.5.
  const std::vector<Case> cases = {
      {"night future, market order without a lot",
       order(FutOptMarketType::FutureNight, "TXFC5", FutOptPriceType::Market, std::nullopt, std::nullopt),
       kFutopt,
       R"({"_json":1,"_oxtp":"600","clerk":"32801","comp":"6461","domn":"2","exdt":"202503","lino":"1","losh":"2",)"
       R"("mark":"TAIMEX","sbdm":"0","sett":"1234567","symb":"FITX","txsh":null})"},
      {"night option", order(FutOptMarketType::OptionNight, "TGO00650O5", FutOptPriceType::Limit, "12", 2),
       kFutopt,
       R"({"_json":1,"_oxtp":"600","capu":"2","clerk":"32801","comp":"6461","domn":"2","exdt":"202503","lino":"2",)"
       R"("losh":"2","mark":"TAIMEX","sbdm":"0","sett":"1234567","stpr":"6.5","symb":"TGO","txsh":2})"},
      {"stock account", order(FutOptMarketType::Future, "TXFC5", FutOptPriceType::Limit, "1", 1), kStock,
       "帳號類別錯誤"},
      {"limit order without a price", order(FutOptMarketType::Future, "TXFC5", FutOptPriceType::Limit, {}, 1),
       kFutopt, "Must Provide Price"},
      {"unknown product", order(FutOptMarketType::Future, "ZZFC5", FutOptPriceType::Limit, "1", 1), kFutopt,
       "Symbol Name error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto since = gw().frames().size();
    // Removes the lines of earlier cases, because exactly one query line and one timing line are
    // expected below.
    capture_.sink().clear();
    auto margin = kavro_sdk::futopt::query_estimate_margin(*sdk_, c.account, c.order);
    const auto frames = gw().frames({{"oprn", "WktXBFTXAcc"}, {"since", since}});
    if (!margin) {
      EXPECT_EQ(margin.error().display(), c.expected);
      // A refusal has to come before sending, so no frame may have reached the gateway.
      EXPECT_TRUE(frames.empty());
      continue;
    }
    EXPECT_EQ(margin->estimate_margin, 780.0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(
        frames[0].header.dump(),
        fmt::format(R"({{"_intf":"ICPXBF","_oprn":"WktXBFTXAcc","_requestID":"{}"}})", frames[0].request_id));
    EXPECT_EQ(frames[0].params.dump(), c.expected);
    EXPECT_EQ(lines_of(kFutoptResultTarget), std::vector<std::string>{"[query estimate margin]"});
    const auto timing = lines_of("client");
    ASSERT_EQ(timing.size(), 1u);
    // The doubled brackets are expected: the query's label already has a pair, and the timing line
    // adds another.
    EXPECT_TRUE(timing[0].starts_with("[[query estimate margin]]: ")) << timing[0];
  }
  // The body holds a record under a different key, so the reply arrives without the one that is
  // looked for. The query must give the "no data" error and not a margin of 0.
  gw().reply("WktXBFTXAcc", {{"status", Json::object()}, {"body", {{"XBFTXACX", Json::object()}}}});
  auto missing = kavro_sdk::futopt::query_estimate_margin(
      *sdk_, kFutopt, order(FutOptMarketType::Future, "TXFC5", FutOptPriceType::Market, {}, 1));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "查無資料");
}

}  // namespace
}  // namespace kavro
