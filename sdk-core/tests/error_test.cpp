/*
 * Pins the texts and conversions of the error family. One hand-written table pairs errors with the
 * message a user sees, and two tests walk it: one compares the texts and sends each error through
 * to_kavro_error, the other counts the distinct variants, so table and counts have to change
 * together. GeneralError can hold a KavroError or a companion error directly, and KavroError can
 * carry companions as well; which of the two happened decides whether the type survives
 * to_kavro_error or only the text does. The remaining tests cover the debug forms and that
 * difference.
 */
#include "vocabulary/error.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace {

using kavro::CertError;
using kavro::ConnectionClosed;
using kavro::ContractError;
using kavro::DmaError;
using kavro::EndedByFork;
using kavro::FutOptSymbolError;
using kavro::GeneralError;
using kavro::Interrupted;
using kavro::KavroError;
using kavro::OrderCheckError;
using kavro::PermissionModule;
using kavro::Timeout;

// The conversions the operations rely on when they return errors.
static_assert(std::is_convertible_v<KavroError::LoginError, GeneralError>);
// An operation can return one of these where a GeneralError is declared, without naming the
// wrapper. If the conversion became explicit, the build would stop here.
static_assert(std::is_convertible_v<ConnectionClosed, GeneralError>);
static_assert(std::is_convertible_v<CertError, GeneralError>);
// CertError has two ways in: straight into GeneralError, or into KavroError first. The results
// differ, because only the second yields a value from kavro_error().
static_assert(std::is_convertible_v<CertError, KavroError>);
// Lets a function that returns std::expected with a GeneralError pass on a KavroError through
// std::unexpected, with the error converted on the way.
static_assert(std::is_convertible_v<std::unexpected<KavroError>, std::expected<int, GeneralError>>);

struct Golden {
  // Rows give a KavroError, a companion error or a plain struct such as Timeout; each becomes a
  // GeneralError when the row is built, and that wrapping decides the branch taken in the boundary
  // check.
  GeneralError error;
  std::string display;
};

// Every variant of the family with the exact text a user sees (typos are the product's own).
std::vector<Golden> golden_table() {
  using K = KavroError;
  using C = CertError;
  using D = DmaError;
  using O = OrderCheckError;
  using T = ContractError;
  using F = FutOptSymbolError;
  // Not every argument reaches the text, so these rows also fix what is left out:
  // response_parse_error drops the call id id-7, CertExpiredError drops its date, and
  // FieldEmptyError drops its argument. A companion error carried by a KavroError shows its own
  // text with nothing added: CertError's PasswordError reads the same wrapped and on its own. The
  // structs with request_sent add the unknown-outcome warning when it is true.
  return {
      {K(K::AccountTypeError{}), "帳號類別錯誤"},
      {K::config_url_error("relative URL without a base"), "ConfigUrl error, relative URL without a base"},
      {K(K::EmptyTargetResponseError{}), "查無資料"},
      {K(K::EmptyDataError{}), "無資料"},
      {K::response_parse_error("missing field `x`", "id-7"),
       "回傳格式解析失敗: 原因 missing field `x` 請洽所屬營業員"},
      {K::response_format_error(""), ""},
      {K::response_error("gateway says no"), "gateway says no"},
      {K::no_data_response(""), ""},
      {K::response_protocal_error("secret-id"), "call id"},
      {K::login_error2("您的登入IP不符，請聯絡營業員"), "Login Error, 您的登入IP不符，請聯絡營業員"},
      {K(K::LoginError{}), "Login Error"},
      {K(K::NotLoginError{}), "Not Login Error"},
      {K(K::NoTradeAccountError{}),
       "身分驗證成功。若您已簽署API風險聲明書，權限將於隔日自動開通。（若尚未簽署，請先簽署後再重新連線測試，"
       "完成後次日開通。）"},
      {K(K::NoDmaIpError{}), "您無申請DMA權限或與申請IP不符，請與營業員聯絡"},
      {K::realtime_error("missing XPSAUTHN/auth in response"),
       "Realtime Token error, missing XPSAUTHN/auth in response"},
      {K::nonce_error(-1, "x"), "Nonce 驗證失敗 [-1] x"},
      {K(C(C::PasswordError{})), "certificate password wrong"},
      {K(O(O::QuantityUnitError{1500})), "Quantity must be multiply of 1000, input is 1500"},
      {K(D(D::DmaFileReadError{})), "Cert file read error"},
      {K(T(T::MultiConditionSymbolError{})), "多條件的 symbol 要相同"},
      {K(K::MaintenanceDataFormatError{}), "Maintenance Data Format Error"},
      {K(K::CanNotModifyError{}), "此單無法進行刪改，請使用委託查詢此單狀態"},
      {K(K::SettlementBankNotSupportedError{}),
       "此帳戶之交割銀行不在銀行餘額查詢支援範圍，目前支援範圍請參閱官方文件或洽營業員"},
      {K::permission_denied(PermissionModule::MarketData), "此 API KEY 未授權該功能"},
      {K::permission_denied(PermissionModule::StockTrading), "此 API KEY 未授權該功能"},
      {K(K::InvalidScopeFormat{}), "無效的權限格式"},
      {K::other_error(""), ""},

      {C(C::CertFileOpenFail{"file missing"}), "The cert file location my be wrong file missing"},
      {C(C::CertFileReadError{}), "cert file read error"},
      {C(C::KeyError{}), "certificate key error"},
      {C(C::PasswordError{}), "certificate password wrong"},
      {C(C::PrivateKeyGenerateError{}), "Private Key Error"},
      {C(C::CertExpiredError{"2025-03-01 08:00:00 +08:00"}), "Cert Expired"},
      {C(C::SubjectNotMatchError{}), "Cert Subject and ID error"},

      {D(D::FileOpenFail{"./dma_setting.json"}),
       "The DMA settint file location my be wrong ./dma_setting.json"},
      {D(D::DmaFileReadError{}), "Cert file read error"},
      {D(D::SubjectNotMatchError{}), "Cert Subject and ID error"},

      {O(O::ParamError{"qty"}), "Parameter qty error, please check document"},
      {O(O::DateFormatError{}), "日期格式錯誤"},
      {O(O::DateRangeError{}), "Maximum query period is 30 days. Please adjust the parameters."},
      {O(O::PriceFormatError{"1.234"}),
       "Price should be numbers with up to 2 decimal places, input is 1.234"},
      {O(O::QuantityLessThan1Error{-5}), "Quantity must >= 1, input is -5"},
      {O(O::OddQuantityGreaterThan999Error{1000}), "Quantity must < 1000, input is 1000"},
      {O(O::QuantityUnitError{1}), "Quantity must be multiply of 1000, input is 1"},
      {O(O::QuantityExceedMax{500000}), "Quantity must small or equal to 499000, input is 500000"},
      {O(O::NoPriceError{}), "Must Provide Price"},
      {O(O::HavePriceError{}), "Price should be empty"},
      {O(O::ModifyPricePriceFlagMarketChangeToOtherError{}), "MarketPrice cannot change to others"},
      {O(O::ModifyPricePriceFlagOtherChangeToMarketError{}), "MarketPrice cannot change from others"},
      {O(O::ModifyPriceParamError{}), "Not enough parameter to modify price"},
      {O(O::UnsupportedUndefinedError{}), "No UnSupported or UnDefined type"},
      {O(O::FieldEmptyError{"anything"}),
       "Symbol should not be null and empty. Please recheck the symbol input."},
      {O(O::BatchOrderLengthTooLong{30}),
       "Exceeded the maximum limit for batch orders per order. Please reduce the number of orders in the "
       "batch "
       "order. Max of 30 orders."},
      {O(O::NightOrderNotSupportTimeConditionError{}),
       "Time Condition Not Support FutureNight or OptionNight"},

      {T(T::DateFormatError{}), "日期格式錯誤"},
      {T(T::DateOutOfRangeError{"Conditional orders", "90"}),
       "Conditional orders only support 90-day validity period."},
      {T(T::OrderTypeNotMatchForContractError{}),
       "智慧單僅接受 Stock、Margin、Short OrderType，請重新檢視輸入"},
      {T(T::FutOptOrderTypeNotMatchForContractError{}), "智慧單僅接受 New, Close OrderType，請重新檢視輸入"},
      {T(T::PriceTypeNotMatchForContractError{}),
       "PriceType 只支援 Limit, Market, LimitUp, LimitDown, Reference"},
      {T(T::FutOptPriceTypeNotMatchForContractError{}),
       "PriceType 只支援 Limit, Market, RangeMarket, Reference"},
      {T(T::MultiConditionSymbolError{}), "多條件的 symbol 要相同"},
      {T(T::NotSupportSpreadOrderError{}), "期貨智慧下單不支援複式委託，請重新輸入委託內容"},
      {T(T::NeedTPSLOrderTypeError{}), "現貨請填 ConditionOrderType"},
      {T(T::FutOptTPSLOrderTypeError{}), "期貨 ConditionOrderType 請填 Close"},
      {T(T::WrongTPSLPriceType{}), "ConditionPriceType 錯誤"},
      {T(T::WrongTPSLPrice{}), "PriceType 是 Limit 的時候, price 要有值"},
      {T(T::WrongTPSLTrigger{}), "TPSLOrder TriggerContent Only Support  BidPirce , AskPrice, MatchPrice"},
      {T(T::PriceFormatError{"abc"}), "Price should be numbers with up to 2 decimal places, input is abc"},
      {T(T::UnsupportedUndefinedError{}), "No UnSupported or UnDefined type"},
      {T(T::TPSLBothNullError{}), "TP / SL 物件不得皆為空值，請檢查輸入參數"},

      {F(F::OptYearError{"7"}), "Year value error, input is 7"},
      {F(F::SymbolLengthError{}), "Symbol length is not long enough"},
      {F(F::OptMonthError{}), "Symbol month part error"},
      {F(F::SymbolNameError{}), "Symbol Name error"},
      {F(F::ExpiryDateFormatError{}), "expiry_date format error, should be YYYYMM"},
      {F(F::ExpiryDateError{}), "expiry_date"},
      {F(F::OptWeekCodeError{"Z"}), "Week code error, input is Z"},

      {ConnectionClosed{}, "Unable to make method calls because underlying connection is closed"},
      {ConnectionClosed{.request_sent = true},
       "Unable to make method calls because underlying connection is closed; the request was sent and its "
       "outcome is unknown: check the order results before sending it again"},
      // A call that a fork ended reads as one whose connection closed.
      {EndedByFork{}, "Unable to make method calls because underlying connection is closed"},
      {EndedByFork{.request_sent = true},
       "Unable to make method calls because underlying connection is closed; the request was sent and its "
       "outcome is unknown: check the order results before sending it again"},
      {Interrupted{}, "The wait was interrupted"},
      {Interrupted{.request_sent = true},
       "The wait was interrupted; the request was sent and its outcome is unknown: check the order results "
       "before sending it again"},
      {Timeout{}, "The event waited for never came"},
      {GeneralError::websocket("IO error: broken pipe"), "IO error: broken pipe"},
  };
}

TEST(Error, DisplayTextsAndPythonBoundaryConversion) {
  for (const auto& g : golden_table()) {
    SCOPED_TRACE(g.display);
    EXPECT_EQ(g.error.display(), g.display);
    EXPECT_EQ(g.error.debug(), g.display);  // a GeneralError's plain debug form is its text
    // Whatever travelled, the user sees the same message after the boundary conversion.
    KavroError shown = kavro::to_kavro_error(g.error);
    EXPECT_EQ(shown.display(), g.display);
    // kavro_error() holds a value if a KavroError went in, and then the conversion returns that
    // error with its variant and fields. For a companion or a plain struct such as Timeout there
    // is none, and an other_error built from the text is expected, which keeps the message and
    // loses the type.
    if (auto held = g.error.kavro_error()) {
      EXPECT_EQ(shown, *held);  // taken out unchanged
    } else {
      EXPECT_EQ(shown, KavroError::other_error(g.display));
    }
  }
}

// Counts distinct variant indices and not rows, so a repeated variant counts once: the table has
// 27 KavroError rows, but the MarketData and StockTrading ones are both PermissionDenied, which
// leaves 26. A companion wrapped in KavroError counts there by its carrying variant, so it needs
// an unwrapped row as well.
TEST(Error, EveryVariantIsInTheGoldenTable) {
  std::unordered_set<std::size_t> kavro_seen, cert_seen, dma_seen, check_seen, contract_seen, symbol_seen;
  for (const auto& g : golden_table()) {
    // A row adds to a set only if its GeneralError holds that type directly; ConnectionClosed,
    // EndedByFork, Interrupted and Timeout rows add to none of them.
    if (auto* k = g.error.get_if<KavroError>()) kavro_seen.insert(k->index());
    if (auto* e = g.error.get_if<CertError>()) cert_seen.insert(e->index());
    if (auto* e = g.error.get_if<DmaError>()) dma_seen.insert(e->index());
    if (auto* e = g.error.get_if<OrderCheckError>()) check_seen.insert(e->index());
    if (auto* e = g.error.get_if<ContractError>()) contract_seen.insert(e->index());
    if (auto* e = g.error.get_if<FutOptSymbolError>()) symbol_seen.insert(e->index());
  }
  // These totals are written by hand: a new variant needs a row in the table and a higher number
  // here.
  EXPECT_EQ(kavro_seen.size(), 26u);
  EXPECT_EQ(cert_seen.size(), 7u);
  EXPECT_EQ(dma_seen.size(), 3u);
  EXPECT_EQ(check_seen.size(), 17u);
  EXPECT_EQ(contract_seen.size(), 16u);
  EXPECT_EQ(symbol_seen.size(), 7u);
}

// Debug text names the variant and can show fields that the display text leaves out, such as
// call_id. A variant without data is its bare name, unnamed data goes in parentheses, named fields
// go in braces, and an optional reads None or Some with its value.
TEST(Error, DebugForms) {
  using K = KavroError;
  struct Case {
    std::string debug;
    std::string expected;
  };
  // Text inside a debug form is quoted and escaped, so the quote marks and the line break given to
  // nonce_error come out as backslash sequences. The carrying variant is printed around the
  // companion: PasswordError inside a KavroError gives CertError(PasswordError), while a DmaError
  // on its own gives only FileOpenFail with its path. ConnectionClosed with request_sent left
  // false is a bare name.
  const Case cases[] = {
      {K(CertError(CertError::PasswordError{})).debug(), "CertError(PasswordError)"},
      {K::permission_denied(PermissionModule::MarketData).debug(),
       "PermissionDenied { required: MarketData }"},
      {K::nonce_error(-1, "bad \"nonce\"\n").debug(), R"(NonceError { code: -1, err: "bad \"nonce\"\n" })"},
      {K::response_parse_error("e").debug(), R"(ResponseParseError { err: "e", call_id: None })"},
      {K::response_parse_error("e", "7").debug(), R"(ResponseParseError { err: "e", call_id: Some("7") })"},
      {K(K::LoginError{}).debug(), "LoginError"},
      {K(CertError(CertError::CertFileOpenFail{"no such file"})).debug(),
       R"(CertError(CertFileOpenFail("no such file")))"},
      {K(OrderCheckError(OrderCheckError::BatchOrderLengthTooLong{30})).debug(),
       "OrderCheckError(BatchOrderLengthTooLong { value: 30 })"},
      {K(ContractError(ContractError::DateOutOfRangeError{"Conditional orders", "90"})).debug(),
       R"(ContractError(DateOutOfRangeError { name: "Conditional orders", range: "90" }))"},
      {DmaError(DmaError::FileOpenFail{"./dma_setting.json"}).debug(),
       R"(FileOpenFail("./dma_setting.json"))"},
      {ConnectionClosed{}.debug(), "ConnectionClosed"},
      {EndedByFork{.request_sent = true}.debug(), "EndedByFork { request_sent: true }"},
      {Interrupted{.request_sent = true}.debug(), "Interrupted { request_sent: true }"},
      {Timeout{}.debug(), "Timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.debug, c.expected);
  }
}

TEST(Error, TakingOutTheKavroError) {
  GeneralError held = KavroError(KavroError::LoginError{});
  // Has to be fatal, because the next line dereferences the optional.
  ASSERT_TRUE(held.kavro_error().has_value());
  EXPECT_TRUE(held.kavro_error()->is<KavroError::LoginError>());
  EXPECT_EQ(kavro::to_kavro_error(held), KavroError(KavroError::LoginError{}));

  // No KavroError is involved here: the implicit conversion puts the CertError straight into the
  // GeneralError.
  GeneralError direct = CertError(CertError::PasswordError{});
  EXPECT_FALSE(direct.kavro_error().has_value());
  // The variant is lost although KavroError has one that can carry a CertError; a caller that
  // needs it kept must build the KavroError before the GeneralError.
  EXPECT_EQ(kavro::to_kavro_error(direct), KavroError::other_error("certificate password wrong"));
  // A companion error given to KavroError lands in its carrying variant.
  EXPECT_TRUE(KavroError(ContractError(ContractError::TPSLBothNullError{})).is<KavroError::ContractError>());
  // Permission modules go into hash sets.
  std::unordered_set<PermissionModule> set{PermissionModule::MarketData, PermissionModule::MarketData};
  // Two equal values collapse into one, which needs the hash and the equality to agree.
  EXPECT_EQ(set.size(), 1u);
}

}  // namespace
