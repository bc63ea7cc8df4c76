#include "vocabulary/error.h"

#include "util/dates.h"
#include "util/text.h"
#include "vocabulary/board_lot.h"

#include <type_traits>

namespace kavro {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Builds the debug form "Name { a: 1, b: \"x\" }" one field at a time.
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name) : out_(name) {}
  DebugStruct& field(std::string_view name, std::string_view text) {
    begin(name);
    util::append_quoted(out_, text);
    return *this;
  }
  DebugStruct& field(std::string_view name, const std::string& text) {
    return field(name, std::string_view(text));
  }
  DebugStruct& field(std::string_view name, const std::optional<std::string>& text) {
    begin(name);
    if (text) {
      out_ += "Some(";
      util::append_quoted(out_, *text);
      out_ += ')';
    } else {
      out_ += "None";
    }
    return *this;
  }
  template <typename I>
    requires std::is_integral_v<I>
  DebugStruct& field(std::string_view name, I value) {
    begin(name);
    out_ += std::to_string(value);
    return *this;
  }
  DebugStruct& raw_field(std::string_view name, std::string_view raw) {
    begin(name);
    out_ += raw;
    return *this;
  }
  std::string finish() {
    if (!first_) out_ += " }";
    return std::move(out_);
  }

 private:
  void begin(std::string_view name) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
  }
  std::string out_;
  bool first_ = true;
};

std::string tuple_debug(std::string_view name, std::string_view inner) {
  std::string out(name);
  out += '(';
  out += inner;
  out += ')';
  return out;
}

std::string tuple_debug_text(std::string_view name, std::string_view text) {
  std::string out(name);
  out += '(';
  util::append_quoted(out, text);
  out += ')';
  return out;
}

}  // namespace

std::string_view permission_module_name(PermissionModule m) {
  switch (m) {
    case PermissionModule::StockTrading:
      return "StockTrading";
    case PermissionModule::StockAccounting:
      return "StockAccounting";
    case PermissionModule::FutoptTrading:
      return "FutoptTrading";
    case PermissionModule::FutoptAccounting:
      return "FutoptAccounting";
    case PermissionModule::MarketData:
      return "MarketData";
  }
  return "MarketData";
}

// ---- CertError

std::string CertError::display() const {
  return std::visit(
      Overloaded{
          [](const CertFileOpenFail& v) { return "The cert file location my be wrong " + v.text; },
          [](const CertFileReadError&) -> std::string { return "cert file read error"; },
          [](const KeyError&) -> std::string { return "certificate key error"; },
          [](const PasswordError&) -> std::string { return "certificate password wrong"; },
          [](const PrivateKeyGenerateError&) -> std::string { return "Private Key Error"; },
          [](const CertExpiredError&) -> std::string { return "Cert Expired"; },
          [](const SubjectNotMatchError&) -> std::string { return "Cert Subject and ID error"; },
      },
      value_);
}

std::string CertError::debug() const {
  return std::visit(
      Overloaded{
          [](const CertFileOpenFail& v) { return tuple_debug_text("CertFileOpenFail", v.text); },
          [](const CertFileReadError&) -> std::string { return "CertFileReadError"; },
          [](const KeyError&) -> std::string { return "KeyError"; },
          [](const PasswordError&) -> std::string { return "PasswordError"; },
          [](const PrivateKeyGenerateError&) -> std::string { return "PrivateKeyGenerateError"; },
          [](const CertExpiredError& v) {
            return DebugStruct("CertExpiredError").field("date", v.date).finish();
          },
          [](const SubjectNotMatchError&) -> std::string { return "SubjectNotMatchError"; },
      },
      value_);
}

// ---- DmaError

std::string DmaError::display() const {
  return std::visit(
      Overloaded{
          [](const FileOpenFail& v) { return "The DMA settint file location my be wrong " + v.path; },
          [](const DmaFileReadError&) -> std::string { return "Cert file read error"; },
          [](const SubjectNotMatchError&) -> std::string { return "Cert Subject and ID error"; },
      },
      value_);
}

std::string DmaError::debug() const {
  return std::visit(Overloaded{
                        [](const FileOpenFail& v) { return tuple_debug_text("FileOpenFail", v.path); },
                        [](const DmaFileReadError&) -> std::string { return "DmaFileReadError"; },
                        [](const SubjectNotMatchError&) -> std::string { return "SubjectNotMatchError"; },
                    },
                    value_);
}

// ---- OrderCheckError

std::string OrderCheckError::display() const {
  return std::visit(
      Overloaded{
          [](const ParamError& v) { return "Parameter " + v.value + " error, please check document"; },
          [](const DateFormatError&) -> std::string { return "日期格式錯誤"; },
          [](const DateRangeError&) -> std::string {
            return "Maximum query period is 30 days. Please adjust the parameters.";
          },
          [](const PriceFormatError& v) {
            return "Price should be numbers with up to 2 decimal places, input is " + v.value;
          },
          [](const QuantityLessThan1Error& v) {
            return "Quantity must >= 1, input is " + std::to_string(v.value);
          },
          [](const OddQuantityGreaterThan999Error& v) {
            return "Quantity must < " + std::to_string(kBoardLotShares) + ", input is " +
                   std::to_string(v.value);
          },
          [](const QuantityUnitError& v) {
            return "Quantity must be multiply of " + std::to_string(kBoardLotShares) + ", input is " +
                   std::to_string(v.value);
          },
          [](const QuantityExceedMax& v) {
            return "Quantity must small or equal to " + std::to_string(kMaxBoardLotOrderShares) +
                   ", input is " + std::to_string(v.value);
          },
          [](const NoPriceError&) -> std::string { return "Must Provide Price"; },
          [](const HavePriceError&) -> std::string { return "Price should be empty"; },
          [](const ModifyPricePriceFlagMarketChangeToOtherError&) -> std::string {
            return "MarketPrice cannot change to others";
          },
          [](const ModifyPricePriceFlagOtherChangeToMarketError&) -> std::string {
            return "MarketPrice cannot change from others";
          },
          [](const ModifyPriceParamError&) -> std::string { return "Not enough parameter to modify price"; },
          [](const UnsupportedUndefinedError&) -> std::string { return "No UnSupported or UnDefined type"; },
          [](const FieldEmptyError&) -> std::string {
            return "Symbol should not be null and empty. Please recheck the symbol input.";
          },
          [](const BatchOrderLengthTooLong& v) {
            return "Exceeded the maximum limit for batch orders per order. Please reduce the number of "
                   "orders in "
                   "the batch order. Max of " +
                   std::to_string(v.value) + " orders.";
          },
          [](const NightOrderNotSupportTimeConditionError&) -> std::string {
            return "Time Condition Not Support FutureNight or OptionNight";
          },
      },
      value_);
}

std::string OrderCheckError::debug() const {
  return std::visit(
      Overloaded{
          [](const ParamError& v) { return DebugStruct("ParamError").field("value", v.value).finish(); },
          [](const DateFormatError&) -> std::string { return "DateFormatError"; },
          [](const DateRangeError&) -> std::string { return "DateRangeError"; },
          [](const PriceFormatError& v) {
            return DebugStruct("PriceFormatError").field("value", v.value).finish();
          },
          [](const QuantityLessThan1Error& v) {
            return DebugStruct("QuantityLessThan1Error").field("value", v.value).finish();
          },
          [](const OddQuantityGreaterThan999Error& v) {
            return DebugStruct("OddQuantityGreaterThan999Error").field("value", v.value).finish();
          },
          [](const QuantityUnitError& v) {
            return DebugStruct("QuantityUnitError").field("value", v.value).finish();
          },
          [](const QuantityExceedMax& v) {
            return DebugStruct("QuantityExceedMax").field("value", v.value).finish();
          },
          [](const NoPriceError&) -> std::string { return "NoPriceError"; },
          [](const HavePriceError&) -> std::string { return "HavePriceError"; },
          [](const ModifyPricePriceFlagMarketChangeToOtherError&) -> std::string {
            return "ModifyPricePriceFlagMarketChangeToOtherError";
          },
          [](const ModifyPricePriceFlagOtherChangeToMarketError&) -> std::string {
            return "ModifyPricePriceFlagOtherChangeToMarketError";
          },
          [](const ModifyPriceParamError&) -> std::string { return "ModifyPriceParamError"; },
          [](const UnsupportedUndefinedError&) -> std::string { return "UnsupportedUndefinedError"; },
          [](const FieldEmptyError& v) {
            return DebugStruct("FieldEmptyError").field("field_name", v.field_name).finish();
          },
          [](const BatchOrderLengthTooLong& v) {
            return DebugStruct("BatchOrderLengthTooLong").field("value", v.value).finish();
          },
          [](const NightOrderNotSupportTimeConditionError&) -> std::string {
            return "NightOrderNotSupportTimeConditionError";
          },
      },
      value_);
}

// ---- ContractError

std::string ContractError::display() const {
  return std::visit(
      Overloaded{
          [](const DateFormatError&) -> std::string { return "日期格式錯誤"; },
          [](const DateOutOfRangeError& v) {
            return v.name + " only support " + v.range + "-day validity period.";
          },
          [](const OrderTypeNotMatchForContractError&) -> std::string {
            return "智慧單僅接受 Stock、Margin、Short OrderType，請重新檢視輸入";
          },
          [](const FutOptOrderTypeNotMatchForContractError&) -> std::string {
            return "智慧單僅接受 New, Close OrderType，請重新檢視輸入";
          },
          [](const PriceTypeNotMatchForContractError&) -> std::string {
            return "PriceType 只支援 Limit, Market, LimitUp, LimitDown, Reference";
          },
          [](const FutOptPriceTypeNotMatchForContractError&) -> std::string {
            return "PriceType 只支援 Limit, Market, RangeMarket, Reference";
          },
          [](const MultiConditionSymbolError&) -> std::string { return "多條件的 symbol 要相同"; },
          [](const NotSupportSpreadOrderError&) -> std::string {
            return "期貨智慧下單不支援複式委託，請重新輸入委託內容";
          },
          [](const NeedTPSLOrderTypeError&) -> std::string { return "現貨請填 ConditionOrderType"; },
          [](const FutOptTPSLOrderTypeError&) -> std::string { return "期貨 ConditionOrderType 請填 Close"; },
          [](const WrongTPSLPriceType&) -> std::string { return "ConditionPriceType 錯誤"; },
          [](const WrongTPSLPrice&) -> std::string { return "PriceType 是 Limit 的時候, price 要有值"; },
          [](const WrongTPSLTrigger&) -> std::string {
            return "TPSLOrder TriggerContent Only Support  BidPirce , AskPrice, MatchPrice";
          },
          [](const PriceFormatError& v) {
            return "Price should be numbers with up to 2 decimal places, input is " + v.value;
          },
          [](const UnsupportedUndefinedError&) -> std::string { return "No UnSupported or UnDefined type"; },
          [](const TPSLBothNullError&) -> std::string { return "TP / SL 物件不得皆為空值，請檢查輸入參數"; },
      },
      value_);
}

std::string ContractError::debug() const {
  return std::visit(
      Overloaded{
          [](const DateFormatError&) -> std::string { return "DateFormatError"; },
          [](const DateOutOfRangeError& v) {
            return DebugStruct("DateOutOfRangeError").field("name", v.name).field("range", v.range).finish();
          },
          [](const OrderTypeNotMatchForContractError&) -> std::string {
            return "OrderTypeNotMatchForContractError";
          },
          [](const FutOptOrderTypeNotMatchForContractError&) -> std::string {
            return "FutOptOrderTypeNotMatchForContractError";
          },
          [](const PriceTypeNotMatchForContractError&) -> std::string {
            return "PriceTypeNotMatchForContractError";
          },
          [](const FutOptPriceTypeNotMatchForContractError&) -> std::string {
            return "FutOptPriceTypeNotMatchForContractError";
          },
          [](const MultiConditionSymbolError&) -> std::string { return "MultiConditionSymbolError"; },
          [](const NotSupportSpreadOrderError&) -> std::string { return "NotSupportSpreadOrderError"; },
          [](const NeedTPSLOrderTypeError&) -> std::string { return "NeedTPSLOrderTypeError"; },
          [](const FutOptTPSLOrderTypeError&) -> std::string { return "FutOptTPSLOrderTypeError"; },
          [](const WrongTPSLPriceType&) -> std::string { return "WrongTPSLPriceType"; },
          [](const WrongTPSLPrice&) -> std::string { return "WrongTPSLPrice"; },
          [](const WrongTPSLTrigger&) -> std::string { return "WrongTPSLTrigger"; },
          [](const PriceFormatError& v) {
            return DebugStruct("PriceFormatError").field("value", v.value).finish();
          },
          [](const UnsupportedUndefinedError&) -> std::string { return "UnsupportedUndefinedError"; },
          [](const TPSLBothNullError&) -> std::string { return "TPSLBothNullError"; },
      },
      value_);
}

// ---- FutOptSymbolError

std::string FutOptSymbolError::display() const {
  return std::visit(
      Overloaded{
          [](const OptYearError& v) { return "Year value error, input is " + v.value; },
          [](const SymbolLengthError&) -> std::string { return "Symbol length is not long enough"; },
          [](const OptMonthError&) -> std::string { return "Symbol month part error"; },
          [](const SymbolNameError&) -> std::string { return "Symbol Name error"; },
          [](const ExpiryDateFormatError&) -> std::string {
            return "expiry_date format error, should be YYYYMM";
          },
          [](const ExpiryDateError&) -> std::string { return "expiry_date"; },
          [](const OptWeekCodeError& v) { return "Week code error, input is " + v.value; },
      },
      value_);
}

std::string FutOptSymbolError::debug() const {
  return std::visit(
      Overloaded{
          [](const OptYearError& v) { return DebugStruct("OptYearError").field("value", v.value).finish(); },
          [](const SymbolLengthError&) -> std::string { return "SymbolLengthError"; },
          [](const OptMonthError&) -> std::string { return "OptMonthError"; },
          [](const SymbolNameError&) -> std::string { return "SymbolNameError"; },
          [](const ExpiryDateFormatError&) -> std::string { return "ExpiryDateFormatError"; },
          [](const ExpiryDateError&) -> std::string { return "ExpiryDateError"; },
          [](const OptWeekCodeError& v) {
            return DebugStruct("OptWeekCodeError").field("value", v.value).finish();
          },
      },
      value_);
}

// ---- KavroError

std::string KavroError::display() const {
  return std::visit(
      Overloaded{
          [](const AccountTypeError&) -> std::string { return "帳號類別錯誤"; },
          [](const ConfigUrlError& v) { return "ConfigUrl error, " + v.err; },
          [](const EmptyTargetResponseError&) -> std::string { return "查無資料"; },
          [](const EmptyDataError&) -> std::string { return "無資料"; },
          [](const ResponseParseError& v) { return "回傳格式解析失敗: 原因 " + v.err + " 請洽所屬營業員"; },
          [](const ResponseFormatError& v) { return v.err; },
          [](const ResponseError& v) { return v.err; },
          [](const NoDataResponse& v) { return v.err; },
          [](const ResponseProtocalError&) -> std::string { return "call id"; },
          [](const LoginError2& v) { return "Login Error, " + v.err; },
          [](const LoginError&) -> std::string { return "Login Error"; },
          [](const NotLoginError&) -> std::string { return "Not Login Error"; },
          [](const NoTradeAccountError&) -> std::string {
            return "身分驗證成功。若您已簽署API風險聲明書，權限將於隔日自動開通。（若尚未簽署，請先簽署後再重"
                   "新連線測試，"
                   "完成後次日開通。）";
          },
          [](const NoDmaIpError&) -> std::string { return "您無申請DMA權限或與申請IP不符，請與營業員聯絡"; },
          [](const RealtimeError& v) { return "Realtime Token error, " + v.err; },
          [](const NonceError& v) { return "Nonce 驗證失敗 [" + std::to_string(v.code) + "] " + v.err; },
          [](const CertError& v) { return v.error.display(); },
          [](const OrderCheckError& v) { return v.error.display(); },
          [](const DmaError& v) { return v.error.display(); },
          [](const ContractError& v) { return v.error.display(); },
          [](const MaintenanceDataFormatError&) -> std::string { return "Maintenance Data Format Error"; },
          [](const CanNotModifyError&) -> std::string { return "此單無法進行刪改，請使用委託查詢此單狀態"; },
          [](const SettlementBankNotSupportedError&) -> std::string {
            return "此帳戶之交割銀行不在銀行餘額查詢支援範圍，目前支援範圍請參閱官方文件或洽營業員";
          },
          [](const PermissionDenied&) -> std::string { return "此 API KEY 未授權該功能"; },
          [](const InvalidScopeFormat&) -> std::string { return "無效的權限格式"; },
          [](const OtherError& v) { return v.err; },
      },
      value_);
}

std::string KavroError::debug() const {
  return std::visit(
      Overloaded{
          [](const AccountTypeError&) -> std::string { return "AccountTypeError"; },
          [](const ConfigUrlError& v) { return DebugStruct("ConfigUrlError").field("err", v.err).finish(); },
          [](const EmptyTargetResponseError&) -> std::string { return "EmptyTargetResponseError"; },
          [](const EmptyDataError&) -> std::string { return "EmptyDataError"; },
          [](const ResponseParseError& v) {
            return DebugStruct("ResponseParseError").field("err", v.err).field("call_id", v.call_id).finish();
          },
          [](const ResponseFormatError& v) {
            return DebugStruct("ResponseFormatError").field("err", v.err).finish();
          },
          [](const ResponseError& v) { return DebugStruct("ResponseError").field("err", v.err).finish(); },
          [](const NoDataResponse& v) { return DebugStruct("NoDataResponse").field("err", v.err).finish(); },
          [](const ResponseProtocalError& v) {
            return DebugStruct("ResponseProtocalError").field("call_id", v.call_id).finish();
          },
          [](const LoginError2& v) { return DebugStruct("LoginError2").field("err", v.err).finish(); },
          [](const LoginError&) -> std::string { return "LoginError"; },
          [](const NotLoginError&) -> std::string { return "NotLoginError"; },
          [](const NoTradeAccountError&) -> std::string { return "NoTradeAccountError"; },
          [](const NoDmaIpError&) -> std::string { return "NoDmaIpError"; },
          [](const RealtimeError& v) { return DebugStruct("RealtimeError").field("err", v.err).finish(); },
          [](const NonceError& v) {
            return DebugStruct("NonceError").field("code", v.code).field("err", v.err).finish();
          },
          [](const CertError& v) { return tuple_debug("CertError", v.error.debug()); },
          [](const OrderCheckError& v) { return tuple_debug("OrderCheckError", v.error.debug()); },
          [](const DmaError& v) { return tuple_debug("DmaError", v.error.debug()); },
          [](const ContractError& v) { return tuple_debug("ContractError", v.error.debug()); },
          [](const MaintenanceDataFormatError&) -> std::string { return "MaintenanceDataFormatError"; },
          [](const CanNotModifyError&) -> std::string { return "CanNotModifyError"; },
          [](const SettlementBankNotSupportedError&) -> std::string {
            return "SettlementBankNotSupportedError";
          },
          [](const PermissionDenied& v) {
            return DebugStruct("PermissionDenied")
                .raw_field("required", permission_module_name(v.required))
                .finish();
          },
          [](const InvalidScopeFormat&) -> std::string { return "InvalidScopeFormat"; },
          [](const OtherError& v) { return DebugStruct("OtherError").field("err", v.err).finish(); },
      },
      value_);
}

// ---- unit errors and GeneralError

std::string ConnectionClosed::display() const {
  std::string text = "Unable to make method calls because underlying connection is closed";
  if (request_sent) {
    text += "; ";
    text += kOutcomeUnknownText;
  }
  return text;
}
std::string ConnectionClosed::debug() const {
  return request_sent ? "ConnectionClosed { request_sent: true }" : "ConnectionClosed";
}

std::string Interrupted::display() const {
  std::string text = "The wait was interrupted";
  if (request_sent) {
    text += "; ";
    text += kOutcomeUnknownText;
  }
  return text;
}
std::string Interrupted::debug() const {
  return request_sent ? "Interrupted { request_sent: true }" : "Interrupted";
}

std::string Timeout::display() const {
  return "The event waited for never came";
}
std::string Timeout::debug() const {
  return "Timeout";
}

std::optional<KavroError> GeneralError::kavro_error() const {
  if (const auto* k = std::get_if<KavroError>(&value_)) return *k;
  return std::nullopt;
}

std::string GeneralError::display() const {
  return std::visit([](const auto& e) { return e.display(); }, value_);
}

KavroError to_kavro_error(GeneralError error) {
  if (auto* k = error.get_if<KavroError>()) return std::move(*k);
  return KavroError::other_error(error.display());
}

ContractError contract_error(const util::DateError& error) {
  if (error.kind == util::DateError::Kind::OutOfRange) {
    return ContractError(ContractError::DateOutOfRangeError{error.name, std::to_string(error.days)});
  }
  return ContractError(ContractError::DateFormatError{});
}

GeneralError query_date_error(const util::DateError& error) {
  if (error.kind == util::DateError::Kind::Range) return OrderCheckError(OrderCheckError::DateRangeError{});
  return OrderCheckError(OrderCheckError::DateFormatError{});
}

#define KAVRO_ERROR_VALUE_DEFINITIONS(Name)         \
  Name::Name(const Name&) = default;                \
  Name::Name(Name&&) noexcept = default;            \
  Name& Name::operator=(const Name&) = default;     \
  Name& Name::operator=(Name&&) noexcept = default; \
  Name::~Name() = default;

KAVRO_ERROR_VALUE_DEFINITIONS(CertError)
KAVRO_ERROR_VALUE_DEFINITIONS(DmaError)
KAVRO_ERROR_VALUE_DEFINITIONS(OrderCheckError)
KAVRO_ERROR_VALUE_DEFINITIONS(ContractError)
KAVRO_ERROR_VALUE_DEFINITIONS(FutOptSymbolError)
KAVRO_ERROR_VALUE_DEFINITIONS(KavroError)
KAVRO_ERROR_VALUE_DEFINITIONS(GeneralError)

}  // namespace kavro
