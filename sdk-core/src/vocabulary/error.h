#pragma once
// The error family of the SDK core. Every core operation returns its result or a GeneralError;
// nothing throws across a subsystem boundary.
//
// Each error type is a closed set of variants (one nested struct per variant, named as the
// gateway documentation names it) held in a std::variant. Every value has:
//  - display(): the text the user finally sees;
//  - debug():   the variant name, then "{ field: value, ... }" for named fields or "(value)" for
//               one carried value; texts in double quotes with escapes, optionals as None/Some(..).
// No error refers to another as its cause, so a display text never grows a chain.
//
// Values are plain owned data: copy, move and send them to any thread freely.
//
// To add a variant to a class: give its `<Class>Variants` a struct (the fields it carries and a
// defaulted operator==), list that struct in the class's ErrorEnum<...> here, and give it one
// branch in each of the class's display() and debug() in error.cpp (std::visit over Overloaded: a
// missing branch does not compile). A constructor function (KavroError::other_error) is optional.
// Then add its row to the golden table of sdk-core/tests/error_test.cpp, whose count per class fails
// until you do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kavro::util {
struct DateError;
}  // namespace kavro::util

namespace kavro {

// Copying, moving and destroying an error visits a variant of many alternatives: each error class
// declares them with this and defines them once in error.cpp (KAVRO_ERROR_VALUE_DEFINITIONS), so
// that the files that pass errors around call them instead of compiling them again.
#define KAVRO_ERROR_VALUE_MEMBERS(Name) \
  Name(const Name&);                    \
  Name(Name&&) noexcept;                \
  Name& operator=(const Name&);         \
  Name& operator=(Name&&) noexcept;     \
  ~Name()

namespace detail {
// Whether V is one of the variant type Variant's alternatives.
template <typename V, typename Variant>
inline constexpr bool kAlternativeOf = false;
template <typename V, typename... Vs>
inline constexpr bool kAlternativeOf<V, std::variant<Vs...>> = (std::is_same_v<V, Vs> || ...);
}  // namespace detail

// Shared plumbing of the error enumerations: the held variant, tests and access by variant type.
template <typename... Vs>
class ErrorEnum {
 public:
  using Value = std::variant<Vs...>;

  // A value of one of the alternatives is placed as that alternative; anything else that converts
  // to exactly one of them is converted as std::variant does. The first form is the usual one and
  // spares each use the variant's own overload search.
  template <typename V>
    requires(detail::kAlternativeOf<std::remove_cvref_t<V>, Value>)
  ErrorEnum(V&& v)  // NOLINT: implicit on purpose
      : value_(std::in_place_type<std::remove_cvref_t<V>>, std::forward<V>(v)) {}
  template <typename V>
    requires(!detail::kAlternativeOf<std::remove_cvref_t<V>, Value> && std::is_constructible_v<Value, V &&>)
  ErrorEnum(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT: implicit on purpose

  template <typename V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }
  template <typename V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }
  const Value& value() const { return value_; }
  std::size_t index() const { return value_.index(); }
  friend bool operator==(const ErrorEnum&, const ErrorEnum&) = default;

 protected:
  Value value_;
};

// API permissions an API-key login may grant. The text form is the name.
enum class PermissionModule : std::uint8_t {
  StockTrading,
  StockAccounting,
  FutoptTrading,
  FutoptAccounting,
  MarketData
};
std::string_view permission_module_name(PermissionModule m);

struct CertErrorVariants {
  struct CertFileOpenFail {
    std::string text;
    bool operator==(const CertFileOpenFail&) const = default;
  };
  struct CertFileReadError {
    bool operator==(const CertFileReadError&) const = default;
  };
  struct KeyError {
    bool operator==(const KeyError&) const = default;
  };
  struct PasswordError {
    bool operator==(const PasswordError&) const = default;
  };
  struct PrivateKeyGenerateError {
    bool operator==(const PrivateKeyGenerateError&) const = default;
  };
  struct CertExpiredError {
    std::string date;  // kept for diagnostics, never displayed
    bool operator==(const CertExpiredError&) const = default;
  };
  struct SubjectNotMatchError {
    bool operator==(const SubjectNotMatchError&) const = default;
  };
};

// Certificate loading and checking failures.
class CertError
    : public CertErrorVariants,
      public ErrorEnum<CertErrorVariants::CertFileOpenFail, CertErrorVariants::CertFileReadError,
                       CertErrorVariants::KeyError, CertErrorVariants::PasswordError,
                       CertErrorVariants::PrivateKeyGenerateError, CertErrorVariants::CertExpiredError,
                       CertErrorVariants::SubjectNotMatchError> {
 public:
  using ErrorEnum::ErrorEnum;
  KAVRO_ERROR_VALUE_MEMBERS(CertError);
  std::string display() const;
  std::string debug() const;
};

struct DmaErrorVariants {
  struct FileOpenFail {
    std::string path;
    bool operator==(const FileOpenFail&) const = default;
  };
  struct DmaFileReadError {
    bool operator==(const DmaFileReadError&) const = default;
  };
  struct SubjectNotMatchError {
    bool operator==(const SubjectNotMatchError&) const = default;
  };
};

// Failures of the DMA settings file check.
class DmaError : public DmaErrorVariants,
                 public ErrorEnum<DmaErrorVariants::FileOpenFail, DmaErrorVariants::DmaFileReadError,
                                  DmaErrorVariants::SubjectNotMatchError> {
 public:
  using ErrorEnum::ErrorEnum;
  KAVRO_ERROR_VALUE_MEMBERS(DmaError);
  std::string display() const;
  std::string debug() const;
};

struct OrderCheckErrorVariants {
  struct ParamError {
    std::string value;
    bool operator==(const ParamError&) const = default;
  };
  struct DateFormatError {
    bool operator==(const DateFormatError&) const = default;
  };
  struct DateRangeError {
    bool operator==(const DateRangeError&) const = default;
  };
  struct PriceFormatError {
    std::string value;
    bool operator==(const PriceFormatError&) const = default;
  };
  struct QuantityLessThan1Error {
    std::int64_t value = 0;
    bool operator==(const QuantityLessThan1Error&) const = default;
  };
  struct OddQuantityGreaterThan999Error {
    std::int64_t value = 0;
    bool operator==(const OddQuantityGreaterThan999Error&) const = default;
  };
  struct QuantityUnitError {
    std::int64_t value = 0;
    bool operator==(const QuantityUnitError&) const = default;
  };
  struct QuantityExceedMax {
    std::int64_t value = 0;
    bool operator==(const QuantityExceedMax&) const = default;
  };
  struct NoPriceError {
    bool operator==(const NoPriceError&) const = default;
  };
  struct HavePriceError {
    bool operator==(const HavePriceError&) const = default;
  };
  struct ModifyPricePriceFlagMarketChangeToOtherError {
    bool operator==(const ModifyPricePriceFlagMarketChangeToOtherError&) const = default;
  };
  struct ModifyPricePriceFlagOtherChangeToMarketError {
    bool operator==(const ModifyPricePriceFlagOtherChangeToMarketError&) const = default;
  };
  struct ModifyPriceParamError {
    bool operator==(const ModifyPriceParamError&) const = default;
  };
  struct UnsupportedUndefinedError {
    bool operator==(const UnsupportedUndefinedError&) const = default;
  };
  struct FieldEmptyError {
    std::string field_name;  // kept for diagnostics; the display text is the same for every field
    bool operator==(const FieldEmptyError&) const = default;
  };
  struct BatchOrderLengthTooLong {
    std::uint64_t value = 0;
    bool operator==(const BatchOrderLengthTooLong&) const = default;
  };
  struct NightOrderNotSupportTimeConditionError {
    bool operator==(const NightOrderNotSupportTimeConditionError&) const = default;
  };
};

// Input checks of the order, conditional-order and query operations.
class OrderCheckError
    : public OrderCheckErrorVariants,
      public ErrorEnum<
          OrderCheckErrorVariants::ParamError, OrderCheckErrorVariants::DateFormatError,
          OrderCheckErrorVariants::DateRangeError, OrderCheckErrorVariants::PriceFormatError,
          OrderCheckErrorVariants::QuantityLessThan1Error,
          OrderCheckErrorVariants::OddQuantityGreaterThan999Error, OrderCheckErrorVariants::QuantityUnitError,
          OrderCheckErrorVariants::QuantityExceedMax, OrderCheckErrorVariants::NoPriceError,
          OrderCheckErrorVariants::HavePriceError,
          OrderCheckErrorVariants::ModifyPricePriceFlagMarketChangeToOtherError,
          OrderCheckErrorVariants::ModifyPricePriceFlagOtherChangeToMarketError,
          OrderCheckErrorVariants::ModifyPriceParamError, OrderCheckErrorVariants::UnsupportedUndefinedError,
          OrderCheckErrorVariants::FieldEmptyError, OrderCheckErrorVariants::BatchOrderLengthTooLong,
          OrderCheckErrorVariants::NightOrderNotSupportTimeConditionError> {
 public:
  using ErrorEnum::ErrorEnum;
  KAVRO_ERROR_VALUE_MEMBERS(OrderCheckError);
  std::string display() const;
  std::string debug() const;
};

struct ContractErrorVariants {
  struct DateFormatError {
    bool operator==(const DateFormatError&) const = default;
  };
  struct DateOutOfRangeError {
    std::string name;   // the name of the date field, as the caller gives it
    std::string range;  // the window length in days, decimal digits
    bool operator==(const DateOutOfRangeError&) const = default;
  };
  struct OrderTypeNotMatchForContractError {
    bool operator==(const OrderTypeNotMatchForContractError&) const = default;
  };
  struct FutOptOrderTypeNotMatchForContractError {
    bool operator==(const FutOptOrderTypeNotMatchForContractError&) const = default;
  };
  struct PriceTypeNotMatchForContractError {
    bool operator==(const PriceTypeNotMatchForContractError&) const = default;
  };
  struct FutOptPriceTypeNotMatchForContractError {
    bool operator==(const FutOptPriceTypeNotMatchForContractError&) const = default;
  };
  struct MultiConditionSymbolError {
    bool operator==(const MultiConditionSymbolError&) const = default;
  };
  struct NotSupportSpreadOrderError {
    bool operator==(const NotSupportSpreadOrderError&) const = default;
  };
  struct NeedTPSLOrderTypeError {
    bool operator==(const NeedTPSLOrderTypeError&) const = default;
  };
  struct FutOptTPSLOrderTypeError {
    bool operator==(const FutOptTPSLOrderTypeError&) const = default;
  };
  struct WrongTPSLPriceType {
    bool operator==(const WrongTPSLPriceType&) const = default;
  };
  struct WrongTPSLPrice {
    bool operator==(const WrongTPSLPrice&) const = default;
  };
  struct WrongTPSLTrigger {
    bool operator==(const WrongTPSLTrigger&) const = default;
  };
  struct PriceFormatError {
    std::string value;
    bool operator==(const PriceFormatError&) const = default;
  };
  struct UnsupportedUndefinedError {
    bool operator==(const UnsupportedUndefinedError&) const = default;
  };
  struct TPSLBothNullError {
    bool operator==(const TPSLBothNullError&) const = default;
  };
};

// Input checks of the conditional, time-slice and trailing orders (and their date helpers).
class ContractError
    : public ContractErrorVariants,
      public ErrorEnum<
          ContractErrorVariants::DateFormatError, ContractErrorVariants::DateOutOfRangeError,
          ContractErrorVariants::OrderTypeNotMatchForContractError,
          ContractErrorVariants::FutOptOrderTypeNotMatchForContractError,
          ContractErrorVariants::PriceTypeNotMatchForContractError,
          ContractErrorVariants::FutOptPriceTypeNotMatchForContractError,
          ContractErrorVariants::MultiConditionSymbolError, ContractErrorVariants::NotSupportSpreadOrderError,
          ContractErrorVariants::NeedTPSLOrderTypeError, ContractErrorVariants::FutOptTPSLOrderTypeError,
          ContractErrorVariants::WrongTPSLPriceType, ContractErrorVariants::WrongTPSLPrice,
          ContractErrorVariants::WrongTPSLTrigger, ContractErrorVariants::PriceFormatError,
          ContractErrorVariants::UnsupportedUndefinedError, ContractErrorVariants::TPSLBothNullError> {
 public:
  using ErrorEnum::ErrorEnum;
  KAVRO_ERROR_VALUE_MEMBERS(ContractError);
  std::string display() const;
  std::string debug() const;
};

struct FutOptSymbolErrorVariants {
  struct OptYearError {
    std::string value;
    bool operator==(const OptYearError&) const = default;
  };
  struct SymbolLengthError {
    bool operator==(const SymbolLengthError&) const = default;
  };
  struct OptMonthError {
    bool operator==(const OptMonthError&) const = default;
  };
  struct SymbolNameError {
    bool operator==(const SymbolNameError&) const = default;
  };
  struct ExpiryDateFormatError {
    bool operator==(const ExpiryDateFormatError&) const = default;
  };
  struct ExpiryDateError {
    bool operator==(const ExpiryDateError&) const = default;
  };
  struct OptWeekCodeError {
    std::string value;
    bool operator==(const OptWeekCodeError&) const = default;
  };
};

// Futures/options symbol and expiry input failures.
class FutOptSymbolError
    : public FutOptSymbolErrorVariants,
      public ErrorEnum<FutOptSymbolErrorVariants::OptYearError, FutOptSymbolErrorVariants::SymbolLengthError,
                       FutOptSymbolErrorVariants::OptMonthError, FutOptSymbolErrorVariants::SymbolNameError,
                       FutOptSymbolErrorVariants::ExpiryDateFormatError,
                       FutOptSymbolErrorVariants::ExpiryDateError,
                       FutOptSymbolErrorVariants::OptWeekCodeError> {
 public:
  using ErrorEnum::ErrorEnum;
  KAVRO_ERROR_VALUE_MEMBERS(FutOptSymbolError);
  std::string display() const;
  std::string debug() const;
};

struct KavroErrorVariants {
  struct AccountTypeError {
    bool operator==(const AccountTypeError&) const = default;
  };
  struct ConfigUrlError {
    std::string err;
    bool operator==(const ConfigUrlError&) const = default;
  };
  struct EmptyTargetResponseError {
    bool operator==(const EmptyTargetResponseError&) const = default;
  };
  struct EmptyDataError {
    bool operator==(const EmptyDataError&) const = default;
  };
  struct ResponseParseError {
    std::string err;
    std::optional<std::string> call_id;  // never displayed
    bool operator==(const ResponseParseError&) const = default;
  };
  struct ResponseFormatError {
    std::string err;
    bool operator==(const ResponseFormatError&) const = default;
  };
  struct ResponseError {
    std::string err;
    bool operator==(const ResponseError&) const = default;
  };
  struct NoDataResponse {
    std::string err;
    bool operator==(const NoDataResponse&) const = default;
  };
  struct ResponseProtocalError {
    std::string call_id;  // never displayed
    bool operator==(const ResponseProtocalError&) const = default;
  };
  struct LoginError2 {
    std::string err;
    bool operator==(const LoginError2&) const = default;
  };
  struct LoginError {
    bool operator==(const LoginError&) const = default;
  };
  struct NotLoginError {
    bool operator==(const NotLoginError&) const = default;
  };
  struct NoTradeAccountError {
    bool operator==(const NoTradeAccountError&) const = default;
  };
  struct NoDmaIpError {
    bool operator==(const NoDmaIpError&) const = default;
  };
  struct RealtimeError {
    std::string err;
    bool operator==(const RealtimeError&) const = default;
  };
  struct NonceError {
    std::int64_t code = 0;
    std::string err;
    bool operator==(const NonceError&) const = default;
  };
  struct CertError {
    ::kavro::CertError error;
    bool operator==(const CertError&) const = default;
  };
  struct OrderCheckError {
    ::kavro::OrderCheckError error;
    bool operator==(const OrderCheckError&) const = default;
  };
  struct DmaError {
    ::kavro::DmaError error;
    bool operator==(const DmaError&) const = default;
  };
  struct ContractError {
    ::kavro::ContractError error;
    bool operator==(const ContractError&) const = default;
  };
  struct MaintenanceDataFormatError {
    bool operator==(const MaintenanceDataFormatError&) const = default;
  };
  struct CanNotModifyError {
    bool operator==(const CanNotModifyError&) const = default;
  };
  struct SettlementBankNotSupportedError {
    bool operator==(const SettlementBankNotSupportedError&) const = default;
  };
  struct PermissionDenied {
    PermissionModule required = PermissionModule::StockTrading;  // never displayed
    bool operator==(const PermissionDenied&) const = default;
  };
  struct InvalidScopeFormat {
    bool operator==(const InvalidScopeFormat&) const = default;
  };
  struct OtherError {
    std::string err;
    bool operator==(const OtherError&) const = default;
  };
};

// The SDK's own error: the only error whose text the Python layer shows.
class KavroError
    : public KavroErrorVariants,
      public ErrorEnum<KavroErrorVariants::AccountTypeError, KavroErrorVariants::ConfigUrlError,
                       KavroErrorVariants::EmptyTargetResponseError, KavroErrorVariants::EmptyDataError,
                       KavroErrorVariants::ResponseParseError, KavroErrorVariants::ResponseFormatError,
                       KavroErrorVariants::ResponseError, KavroErrorVariants::NoDataResponse,
                       KavroErrorVariants::ResponseProtocalError, KavroErrorVariants::LoginError2,
                       KavroErrorVariants::LoginError, KavroErrorVariants::NotLoginError,
                       KavroErrorVariants::NoTradeAccountError, KavroErrorVariants::NoDmaIpError,
                       KavroErrorVariants::RealtimeError, KavroErrorVariants::NonceError,
                       KavroErrorVariants::CertError, KavroErrorVariants::OrderCheckError,
                       KavroErrorVariants::DmaError, KavroErrorVariants::ContractError,
                       KavroErrorVariants::MaintenanceDataFormatError, KavroErrorVariants::CanNotModifyError,
                       KavroErrorVariants::SettlementBankNotSupportedError,
                       KavroErrorVariants::PermissionDenied, KavroErrorVariants::InvalidScopeFormat,
                       KavroErrorVariants::OtherError> {
 public:
  using ErrorEnum::ErrorEnum;
  KAVRO_ERROR_VALUE_MEMBERS(KavroError);
  // The companion errors become the variant that carries them.
  KavroError(::kavro::CertError e) : ErrorEnum(CertError{std::move(e)}) {}
  KavroError(::kavro::OrderCheckError e) : ErrorEnum(OrderCheckError{std::move(e)}) {}
  KavroError(::kavro::DmaError e) : ErrorEnum(DmaError{std::move(e)}) {}
  KavroError(::kavro::ContractError e) : ErrorEnum(ContractError{std::move(e)}) {}

  static KavroError config_url_error(std::string err) { return ConfigUrlError{std::move(err)}; }
  static KavroError response_parse_error(std::string err, std::optional<std::string> call_id = std::nullopt) {
    return ResponseParseError{std::move(err), std::move(call_id)};
  }
  static KavroError response_format_error(std::string err) { return ResponseFormatError{std::move(err)}; }
  static KavroError response_error(std::string err) { return ResponseError{std::move(err)}; }
  static KavroError no_data_response(std::string err) { return NoDataResponse{std::move(err)}; }
  static KavroError response_protocal_error(std::string call_id) {
    return ResponseProtocalError{std::move(call_id)};
  }
  static KavroError login_error2(std::string err) { return LoginError2{std::move(err)}; }
  static KavroError realtime_error(std::string err) { return RealtimeError{std::move(err)}; }
  static KavroError nonce_error(std::int64_t code, std::string err) {
    return NonceError{code, std::move(err)};
  }
  static KavroError permission_denied(PermissionModule required) { return PermissionDenied{required}; }
  static KavroError other_error(std::string err) { return OtherError{std::move(err)}; }

  std::string display() const;
  std::string debug() const;
};

// What an order-changing call says when its request went out and no answer came: the gateway may
// have carried it out.
inline constexpr std::string_view kOutcomeUnknownText =
    "the request was sent and its outcome is unknown: check the order results before sending it again";

// The waiting call's connection ended (or was never there). `request_sent`: the call's request
// had been written to the connection before it ended, so the gateway may have acted on it (an
// order-changing call says so in its text; its caller must look before sending it again).
struct ConnectionClosed {
  bool request_sent = false;
  bool operator==(const ConnectionClosed&) const = default;
  std::string display() const;
  std::string debug() const;
};

// The caller ended its wait (a Ctrl-C on the Python main thread). `request_sent`: the call's
// request had begun to go out, so the gateway may act on it.
struct Interrupted {
  bool request_sent = false;
  bool operator==(const Interrupted&) const = default;
  std::string display() const;
  std::string debug() const;
};

// A wait passed its deadline.
struct Timeout {
  bool operator==(const Timeout&) const = default;
  std::string display() const;
  std::string debug() const;
};

// An error reported by a general facility; its text is the facility's own message.
struct FacilityError {
  enum class Source : std::uint8_t { Json, WebSocket, Io, Http, Other };
  Source source = Source::Other;
  std::string text;
  bool operator==(const FacilityError&) const = default;
  std::string display() const { return text; }
  std::string debug() const { return text; }
};

// The error value of every core operation: exactly one error of the family or of a facility.
// Its display text, and its plain debug form, are the held error's display text unchanged.
class GeneralError {
 public:
  using Value = std::variant<KavroError, CertError, DmaError, OrderCheckError, ContractError,
                             FutOptSymbolError, ConnectionClosed, Interrupted, Timeout, FacilityError>;

  template <typename E>
    requires(detail::kAlternativeOf<std::remove_cvref_t<E>, Value>)
  GeneralError(E&& e)  // NOLINT: implicit on purpose
      : value_(std::in_place_type<std::remove_cvref_t<E>>, std::forward<E>(e)) {}
  template <typename E>
    requires(!detail::kAlternativeOf<std::remove_cvref_t<E>, Value> && std::is_constructible_v<Value, E &&>)
  GeneralError(E&& e) : value_(std::forward<E>(e)) {}  // NOLINT: implicit on purpose
  KAVRO_ERROR_VALUE_MEMBERS(GeneralError);

  static GeneralError json(std::string text) {
    return FacilityError{FacilityError::Source::Json, std::move(text)};
  }
  static GeneralError websocket(std::string text) {
    return FacilityError{FacilityError::Source::WebSocket, std::move(text)};
  }
  static GeneralError io(std::string text) {
    return FacilityError{FacilityError::Source::Io, std::move(text)};
  }
  static GeneralError http(std::string text) {
    return FacilityError{FacilityError::Source::Http, std::move(text)};
  }

  template <typename E>
  bool is() const {
    return std::holds_alternative<E>(value_);
  }
  template <typename E>
  const E* get_if() const {
    return std::get_if<E>(&value_);
  }
  template <typename E>
  E* get_if() {
    return std::get_if<E>(&value_);
  }
  // The held KavroError by value, when the held error is one.
  std::optional<KavroError> kavro_error() const;
  const Value& value() const { return value_; }

  std::string display() const;
  std::string debug() const { return display(); }
  friend bool operator==(const GeneralError&, const GeneralError&) = default;

 private:
  Value value_;
};

// At the Python boundary: the held KavroError itself, or OtherError with the display text.
KavroError to_kavro_error(GeneralError error);

// A date check's finding as the conditional orders name it: DateFormatError, or
// DateOutOfRangeError { name, days in decimal }.
ContractError contract_error(const util::DateError& error);
// A date check's finding as the history queries name it: DateFormatError or DateRangeError.
GeneralError query_date_error(const util::DateError& error);

}  // namespace kavro
