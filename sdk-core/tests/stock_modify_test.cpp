// Modifications and cancels of a working stock order: the builders from an OrderResult, their
// checks, and the bodies they send.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kavro/models/stock/cancel_order.h"
#include "kavro/models/stock/modify_price.h"
#include "kavro/models/stock/modify_quantity.h"
#include "sdk_rigs.h"
#include "util/text_form.h"

namespace {

using kavro::KavroError;
using kavro::MarketType;
using kavro::OrderCheckError;
using kavro::PriceType;
using kavro::models::stock::ModifyPrice;
using kavro::models::stock::ModifyQuantity;
using kavro::models::stock::OrderResult;
using kavro::util::dump_json;
using kavro::util::write_record;

constexpr const char* kCannotModify = "此單無法進行刪改，請使用委託查詢此單狀態";

OrderResult working_order() {
  return kavro::testing::working_stock_order("2025/01/02");
}

TEST(StockModify, BuildersTakeTheOrderAndRefuseWithoutStockNo) {
  OrderResult order = working_order();
  auto price = kavro::models::stock::make_modify_price_from_result(order, "66.5", std::nullopt);
  ASSERT_TRUE(price);
  EXPECT_EQ(*price, (ModifyPrice{"00000000007", "x0001", "2025/01/02", "1", PriceType::Limit, "2881", "66.5",
                                 PriceType::Limit, MarketType::Common}));

  auto quantity = kavro::models::stock::make_modify_quantity_from_result(order, 3000);
  ASSERT_TRUE(quantity);
  EXPECT_EQ(*quantity,
            (ModifyQuantity{"00000000007", "x0001", "2025/01/02", "1", MarketType::Common, "2881", 3000}));

  OrderResult no_order_no = working_order();
  no_order_no.order_no.reset();
  EXPECT_EQ(kavro::models::stock::make_modify_price_from_result(no_order_no, "1", std::nullopt)->order_no,
            "");
  EXPECT_EQ(kavro::models::stock::make_modify_quantity_from_result(no_order_no, 1000)->order_no, "");
  EXPECT_EQ(kavro::models::stock::make_cancel_from_result(no_order_no)->order_no, "");

  OrderResult no_stock = working_order();
  no_stock.stock_no.reset();
  EXPECT_EQ(
      kavro::models::stock::make_modify_price_from_result(no_stock, "1", std::nullopt).error().display(),
      kCannotModify);
  EXPECT_EQ(kavro::models::stock::make_modify_quantity_from_result(no_stock, 1000).error().display(),
            kCannotModify);
  auto cancel = kavro::models::stock::make_cancel_from_result(no_stock);
  ASSERT_FALSE(cancel);
  EXPECT_TRUE(cancel.error().kavro_error()->is<KavroError::CanNotModifyError>());

  // Without a price type only the price change is refused.
  OrderResult no_price_type = working_order();
  no_price_type.price_type.reset();
  EXPECT_EQ(
      kavro::models::stock::make_modify_price_from_result(no_price_type, "1", std::nullopt).error().display(),
      kCannotModify);
  EXPECT_TRUE(kavro::models::stock::make_modify_quantity_from_result(no_price_type, 1000));
  EXPECT_TRUE(kavro::models::stock::make_cancel_from_result(no_price_type));
}

TEST(StockModify, NewPriceTypeDefaultsToLimitOnlyWithAPrice) {
  OrderResult order = working_order();
  auto only_type =
      kavro::models::stock::make_modify_price_from_result(order, std::nullopt, PriceType::LimitUp);
  EXPECT_EQ(only_type->new_price, std::nullopt);
  EXPECT_EQ(only_type->new_price_type, PriceType::LimitUp);
  auto neither = kavro::models::stock::make_modify_price_from_result(order, std::nullopt, std::nullopt);
  ASSERT_TRUE(neither);
  EXPECT_EQ(neither->new_price_type, std::nullopt);
  // The builder accepts what the check then refuses.
  EXPECT_EQ(kavro::models::stock::validate_modify_price(*neither).error().display(),
            "Not enough parameter to modify price");
}

TEST(StockModify, ValidateModifyPriceTable) {
  struct Case {
    const char* name;
    std::optional<std::string> new_price;
    std::optional<PriceType> new_price_type;
    PriceType current;
    std::string expected;  // "" passes
  };
  const std::vector<Case> cases = {
      {"no price, limit", std::nullopt, PriceType::Limit, PriceType::Limit, "Must Provide Price"},
      {"no price, market", std::nullopt, PriceType::Market, PriceType::Limit,
       "MarketPrice cannot change from others"},
      {"no price, market from market", std::nullopt, PriceType::Market, PriceType::Market,
       "MarketPrice cannot change from others"},
      {"no price, limit up", std::nullopt, PriceType::LimitUp, PriceType::Limit, ""},
      {"no price, limit down", std::nullopt, PriceType::LimitDown, PriceType::Market, ""},
      {"no price, reference", std::nullopt, PriceType::Reference, PriceType::Limit, ""},
      {"no price, unsupported", std::nullopt, PriceType::UnSupported, PriceType::Limit,
       "No UnSupported or UnDefined type"},
      {"nothing", std::nullopt, std::nullopt, PriceType::Limit, "Not enough parameter to modify price"},
      {"price only, unchecked text", "abc", std::nullopt, PriceType::Limit, ""},
      {"price, undefined", "10", PriceType::UnDefined, PriceType::Limit, "No UnSupported or UnDefined type"},
      {"price, market", "10", PriceType::Market, PriceType::Limit, "Price should be empty"},
      {"price, reference", "10", PriceType::Reference, PriceType::Limit, "Price should be empty"},
      {"limit from market", "10", PriceType::Limit, PriceType::Market, "MarketPrice cannot change to others"},
      {"limit", "10.55", PriceType::Limit, PriceType::Limit, ""},
      {"limit, bad text", "10a", PriceType::Limit, PriceType::Limit,
       "Price should be numbers with up to 2 decimal places, input is 10a"},
      {"limit, empty text", "", PriceType::Limit, PriceType::LimitUp,
       "Price should be numbers with up to 2 decimal places, input is "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModifyPrice modify{"1",         "x0001",          "20250102",        "1", c.current, "2881",
                       c.new_price, c.new_price_type, MarketType::Common};
    auto ok = kavro::models::stock::validate_modify_price(modify);
    if (c.expected.empty()) {
      EXPECT_TRUE(ok);
    } else {
      ASSERT_FALSE(ok);
      EXPECT_TRUE(ok.error().is<OrderCheckError>());
      EXPECT_EQ(ok.error().display(), c.expected);
    }
  }
}

TEST(StockModify, QuantityRuleTable) {
  struct Case {
    MarketType market;
    std::int64_t quantity;
    std::string expected;  // "" passes
  };
  const std::vector<Case> cases = {
      {MarketType::Odd, 999, ""},
      {MarketType::Odd, 1000, "Quantity must < 1000, input is 1000"},
      {MarketType::IntradayOdd, -5, ""},
      {MarketType::EmgOdd, 1000, "Quantity must < 1000, input is 1000"},
      {MarketType::Emg, 999, ""},
      {MarketType::Emg, 1000, ""},
      {MarketType::Emg, 2000, ""},
      {MarketType::Emg, 1500, "Quantity must be multiply of 1000, input is 1500"},
      {MarketType::Emg, 600000, ""},  // no upper bound here
      {MarketType::Common, 1500, "Quantity must be multiply of 1000, input is 1500"},
      {MarketType::Common, 0, ""},
      {MarketType::Common, -3000, ""},
      {MarketType::Common, 999, "Quantity must be multiply of 1000, input is 999"},
      {MarketType::Fixing, -1, "Quantity must be multiply of 1000, input is -1"},
      {MarketType::UnDefined, 2000, ""},
      {MarketType::UnSupported, 10, "Quantity must be multiply of 1000, input is 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kavro::member_name(c.market)) + " " + std::to_string(c.quantity));
    ModifyQuantity modify{"1", "x0001", "20250102", "1", c.market, "2881", c.quantity};
    auto ok = kavro::models::stock::check_modify_quantity(modify);
    EXPECT_EQ(ok ? "" : ok.error().display(), c.expected);
  }
}

TEST(StockModify, BodiesAreByteExact) {
  OrderResult order = working_order();
  order.market_type = MarketType::IntradayOdd;

  auto cancel = kavro::models::stock::make_cancel_from_result(order);
  EXPECT_EQ(dump_json(write_record(*cancel)),
            R"({"_oxtp":"30","asty":"1","comm":"x0001","date":"2025/01/02","lino":"20","symb":"2881",)"
            R"("txse":"00000000007"})");

  auto price = kavro::models::stock::make_modify_price_from_result(order, "66.5", std::nullopt);
  EXPECT_EQ(
      dump_json(write_record(*price)),
      R"({"asty":"1","comm":"x0001","date":"2025/01/02","lino":"20","symb":"2881","ttpt":"0","ttra":"66.5",)"
      R"("txse":"00000000007"})");
  auto type_only =
      kavro::models::stock::make_modify_price_from_result(order, std::nullopt, PriceType::LimitDown);
  EXPECT_EQ(dump_json(write_record(*type_only)),
            R"({"asty":"1","comm":"x0001","date":"2025/01/02","lino":"20","symb":"2881","ttpt":"2",)"
            R"("txse":"00000000007"})");
  ModifyPrice price_without_type = *price;
  price_without_type.new_price_type.reset();
  EXPECT_FALSE(write_record(price_without_type).contains("ttpt"));

  auto quantity = kavro::models::stock::make_modify_quantity_from_result(order, 300);
  EXPECT_EQ(dump_json(write_record(*quantity)),
            R"({"asty":"1","comm":"x0001","date":"2025/01/02","lino":"20","symb":"2881","ttva":300,)"
            R"("txse":"00000000007"})");
}

TEST(StockModify, TextFormsForTheLogLines) {
  ModifyPrice modify{"7",    "x0001",          "20250102",        "1", PriceType::Limit, "2881",
                     "10.5", PriceType::Limit, MarketType::Common};
  EXPECT_EQ(
      kavro::util::single_line(modify),
      "ModifyPrice { txse: \"7\", order_no: \"x0001\", date: \"20250102\", asty: \"1\", price_type: Limit, "
      "stock_no: \"2881\", new_price: Some(\"10.5\"), new_price_type: Some(Limit), market_type: Common }");
  ModifyQuantity quantity{"7", "", "20250102", "1", MarketType::Odd, "2881", 200};
  EXPECT_EQ(
      kavro::util::single_line(quantity),
      "ModifyQuantity { txse: \"7\", order_no: \"\", date: \"20250102\", asty: \"1\", market_type: Odd, "
      "stock_no: \"2881\", new_quantity: 200 }");
}

}  // namespace
