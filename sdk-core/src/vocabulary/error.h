#pragma once
// The error family of the SDK core. Every core operation returns its result or a GeneralError;
// nothing throws across a subsystem boundary.
//
// Each error class is a closed set of variants held in a std::variant, and lists them once, in its
// KAVRO_<CLASS>_VARIANTS(V, F, P): one V(Name, fields...) a variant, in the order of the alternatives.
// A field is F(type, name), shown by name, or P(type, name), a variant's one field shown by position.
// The lists are laid out by hand: a variant with fields has its line, neighbours without share one.
// From the list come the variant structs (nested in <Class>Variants, named fields value-initialised,
// with a defaulted operator==), the class's alternatives and its debug form, which shows the variant's
// name: once given, a name stays. Every value has:
//  - display(): the text the user finally sees, one branch a variant in error.cpp;
//  - debug():   the variant name, then "{ field: value, ... }" for named fields or "(value)" for a
//               positional one; texts in double quotes with escapes, optionals as None/Some(..),
//               a carried error as its own debug form.
// No error refers to another as its cause, so a display text never grows a chain.
//
// Values are plain owned data: copy, move and send them to any thread freely.
//
// To add a variant to a class: give it its line in the class's list here and its branch in the
// class's display() in error.cpp (std::visit over Overloaded: a missing branch does not compile); a
// field's type is one error.cpp's debug form can show (text, optional text, integer,
// PermissionModule, an error) and, inside the list, is written without a comma. A constructor
// function (KavroError::other_error) is optional. Then add its row to the golden table of
// sdk-core/tests/error_test.cpp, whose count per class fails until you do.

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

namespace detail {
// ErrorEnum over the types after the first: a class's list expands to ", Name" a variant, after a
// leading void.
template <typename Void, typename... Vs>
using ErrorEnumOf = ErrorEnum<Vs...>;
}  // namespace detail

// <Holder> holds the variant structs of LIST (a class's KAVRO_<CLASS>_VARIANTS) and, as Enum, the
// ErrorEnum over them in list order. A positional field may be a carried error, which has no empty
// value: it is default-initialised rather than value-initialised.
#define KAVRO_ERROR_VARIANT_STRUCT(Name, ...)     \
  struct Name {                                   \
    __VA_ARGS__                                   \
    bool operator==(const Name&) const = default; \
  };
#define KAVRO_ERROR_NAMED_MEMBER(Type, name) Type name{};
#define KAVRO_ERROR_POSITIONAL_MEMBER(Type, name) Type name;
#define KAVRO_ERROR_ALTERNATIVE(Name, ...) , Name
#define KAVRO_ERROR_VARIANTS(Holder, LIST)                                                        \
  struct Holder {                                                                                 \
    LIST(KAVRO_ERROR_VARIANT_STRUCT, KAVRO_ERROR_NAMED_MEMBER, KAVRO_ERROR_POSITIONAL_MEMBER)     \
    using Enum = detail::ErrorEnumOf<void LIST(KAVRO_ERROR_ALTERNATIVE, KAVRO_ERROR_NAMED_MEMBER, \
                                               KAVRO_ERROR_POSITIONAL_MEMBER)>;                   \
  }

// API permissions an API-key login may grant. The text form is the name.
enum class PermissionModule : std::uint8_t {
  StockTrading,
  StockAccounting,
  FutoptTrading,
  FutoptAccounting,
  MarketData
};
std::string_view permission_module_name(PermissionModule m);

// CertExpiredError's date is kept for diagnostics, never displayed.
// clang-format off
#define KAVRO_CERT_ERROR_VARIANTS(V, F, P)                                     \
  V(CertFileOpenFail, P(std::string, text))                                    \
  V(CertFileReadError) V(KeyError) V(PasswordError) V(PrivateKeyGenerateError) \
  V(CertExpiredError, F(std::string, date))                                    \
  V(SubjectNotMatchError)
// clang-format on
KAVRO_ERROR_VARIANTS(CertErrorVariants, KAVRO_CERT_ERROR_VARIANTS);

// Certificate loading and checking failures.
class CertError : public CertErrorVariants, public CertErrorVariants::Enum {
 public:
  using ErrorEnum::ErrorEnum;
  KAVRO_ERROR_VALUE_MEMBERS(CertError);
  std::string display() const;
  std::string debug() const;
};

// clang-format off
#define KAVRO_DMA_ERROR_VARIANTS(V, F, P)     \
  V(FileOpenFail, P(std::string, path))       \
  V(DmaFileReadError) V(SubjectNotMatchError)
// clang-format on
KAVRO_ERROR_VARIANTS(DmaErrorVariants, KAVRO_DMA_ERROR_VARIANTS);

// Failures of the DMA settings file check.
class DmaError : public DmaErrorVariants, public DmaErrorVariants::Enum {
 public:
  using ErrorEnum::ErrorEnum;
  KAVRO_ERROR_VALUE_MEMBERS(DmaError);
  std::string display() const;
  std::string debug() const;
};

// FieldEmptyError's field_name is kept for diagnostics; the display text is the same for every field.
// clang-format off
#define KAVRO_ORDER_CHECK_ERROR_VARIANTS(V, F, P)                                                 \
  V(ParamError, F(std::string, value))                                                            \
  V(DateFormatError) V(DateRangeError)                                                            \
  V(PriceFormatError, F(std::string, value))                                                      \
  V(QuantityLessThan1Error, F(std::int64_t, value))                                               \
  V(OddQuantityGreaterThan999Error, F(std::int64_t, value))                                       \
  V(QuantityUnitError, F(std::int64_t, value))                                                    \
  V(QuantityExceedMax, F(std::int64_t, value))                                                    \
  V(NoPriceError) V(HavePriceError)                                                               \
  V(ModifyPricePriceFlagMarketChangeToOtherError) V(ModifyPricePriceFlagOtherChangeToMarketError) \
  V(ModifyPriceParamError) V(UnsupportedUndefinedError)                                           \
  V(FieldEmptyError, F(std::string, field_name))                                                  \
  V(BatchOrderLengthTooLong, F(std::uint64_t, value))                                             \
  V(NightOrderNotSupportTimeConditionError)
// clang-format on
KAVRO_ERROR_VARIANTS(OrderCheckErrorVariants, KAVRO_ORDER_CHECK_ERROR_VARIANTS);

// Input checks of the order, conditional-order and query operations.
class OrderCheckError : public OrderCheckErrorVariants, public OrderCheckErrorVariants::Enum {
 public:
  using ErrorEnum::ErrorEnum;
  KAVRO_ERROR_VALUE_MEMBERS(OrderCheckError);
  std::string display() const;
  std::string debug() const;
};

// DateOutOfRangeError: `name` is the date field's name as the caller gives it, `range` the window
// length in days, decimal digits.
// clang-format off
#define KAVRO_CONTRACT_ERROR_VARIANTS(V, F, P)                                    \
  V(DateFormatError)                                                              \
  V(DateOutOfRangeError, F(std::string, name) F(std::string, range))              \
  V(OrderTypeNotMatchForContractError) V(FutOptOrderTypeNotMatchForContractError) \
  V(PriceTypeNotMatchForContractError) V(FutOptPriceTypeNotMatchForContractError) \
  V(MultiConditionSymbolError) V(NotSupportSpreadOrderError)                      \
  V(NeedTPSLOrderTypeError) V(FutOptTPSLOrderTypeError)                           \
  V(WrongTPSLPriceType) V(WrongTPSLPrice) V(WrongTPSLTrigger)                     \
  V(PriceFormatError, F(std::string, value))                                      \
  V(UnsupportedUndefinedError) V(TPSLBothNullError)
// clang-format on
KAVRO_ERROR_VARIANTS(ContractErrorVariants, KAVRO_CONTRACT_ERROR_VARIANTS);

// Input checks of the conditional, time-slice and trailing orders (and their date helpers).
class ContractError : public ContractErrorVariants, public ContractErrorVariants::Enum {
 public:
  using ErrorEnum::ErrorEnum;
  KAVRO_ERROR_VALUE_MEMBERS(ContractError);
  std::string display() const;
  std::string debug() const;
};

// clang-format off
#define KAVRO_FUT_OPT_SYMBOL_ERROR_VARIANTS(V, F, P)                                                   \
  V(OptYearError, F(std::string, value))                                                               \
  V(SymbolLengthError) V(OptMonthError) V(SymbolNameError) V(ExpiryDateFormatError) V(ExpiryDateError) \
  V(OptWeekCodeError, F(std::string, value))
// clang-format on
KAVRO_ERROR_VARIANTS(FutOptSymbolErrorVariants, KAVRO_FUT_OPT_SYMBOL_ERROR_VARIANTS);

// Futures/options symbol and expiry input failures.
class FutOptSymbolError : public FutOptSymbolErrorVariants, public FutOptSymbolErrorVariants::Enum {
 public:
  using ErrorEnum::ErrorEnum;
  KAVRO_ERROR_VALUE_MEMBERS(FutOptSymbolError);
  std::string display() const;
  std::string debug() const;
};

// Never displayed: the call ids of ResponseParseError and ResponseProtocalError, and the module
// PermissionDenied names. CertError, OrderCheckError, DmaError and ContractError carry the companion
// error of their name.
// clang-format off
#define KAVRO_KAVRO_ERROR_VARIANTS(V, F, P)                                             \
  V(AccountTypeError)                                                                   \
  V(ConfigUrlError, F(std::string, err))                                                \
  V(EmptyTargetResponseError) V(EmptyDataError)                                         \
  V(ResponseParseError, F(std::string, err) F(std::optional<std::string>, call_id))     \
  V(ResponseFormatError, F(std::string, err))                                           \
  V(ResponseError, F(std::string, err))                                                 \
  V(NoDataResponse, F(std::string, err))                                                \
  V(ResponseProtocalError, F(std::string, call_id))                                     \
  V(LoginError2, F(std::string, err))                                                   \
  V(LoginError) V(NotLoginError) V(NoTradeAccountError) V(NoDmaIpError)                 \
  V(RealtimeError, F(std::string, err))                                                 \
  V(NonceError, F(std::int64_t, code) F(std::string, err))                              \
  V(CertError, P(::kavro::CertError, error))                                            \
  V(OrderCheckError, P(::kavro::OrderCheckError, error))                                \
  V(DmaError, P(::kavro::DmaError, error))                                              \
  V(ContractError, P(::kavro::ContractError, error))                                    \
  V(MaintenanceDataFormatError) V(CanNotModifyError) V(SettlementBankNotSupportedError) \
  V(PermissionDenied, F(PermissionModule, required))                                    \
  V(InvalidScopeFormat)                                                                 \
  V(OtherError, F(std::string, err))
// clang-format on
KAVRO_ERROR_VARIANTS(KavroErrorVariants, KAVRO_KAVRO_ERROR_VARIANTS);

#undef KAVRO_ERROR_VARIANTS
#undef KAVRO_ERROR_ALTERNATIVE
#undef KAVRO_ERROR_POSITIONAL_MEMBER
#undef KAVRO_ERROR_NAMED_MEMBER
#undef KAVRO_ERROR_VARIANT_STRUCT

// The SDK's own error: the only error whose text the Python layer shows.
class KavroError : public KavroErrorVariants, public KavroErrorVariants::Enum {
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

// What a call that changes state (an order, a reservation, a transfer) says when its request went
// out and no answer came: the gateway may have carried it out.
inline constexpr std::string_view kOutcomeUnknownText =
    "the request was sent and its outcome is unknown: check the order results before sending it again";

// The waiting call's connection ended (or was never there). `request_sent`: the call's request
// had been written to the connection before it ended, so the gateway may have acted on it (a call
// that changes state says so in its text; its caller must look before sending it again).
struct ConnectionClosed {
  bool request_sent = false;
  bool operator==(const ConnectionClosed&) const = default;
  std::string display() const;
  std::string debug() const;
};

// The call goes on in the child of a fork that its caller's check made during one of its waits (a
// signal handler of the program, util/interrupt.h): the connection, and whatever the call had begun
// (a request handed to the connection, a connect, a token request), are the parent's. The program
// sees it as the end of the connection: its texts are ConnectionClosed's, and `request_sent` says
// the same (the parent may send the request, or has).
struct EndedByFork {
  bool request_sent = false;
  bool operator==(const EndedByFork&) const = default;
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
  using Value =
      std::variant<KavroError, CertError, DmaError, OrderCheckError, ContractError, FutOptSymbolError,
                   ConnectionClosed, EndedByFork, Interrupted, Timeout, FacilityError>;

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
  // A call that the process's exit refused or cut short (a connect, a certificate read, the token
  // request): it fails as every call the exit ends, with the closed-connection text.
  static GeneralError ended_by_exit() { return ConnectionClosed{}; }
  // A call that goes on in the child of a fork that a signal handler made during one of its waits
  // (a wait that ended with util::WaitEnd::Forked): what it had begun is the parent's, and it fails
  // as on a closed connection (EndedByFork).
  static GeneralError ended_by_fork() { return EndedByFork{}; }
  // The same for a call that changes state at the gateway (an order, a reservation, a transfer):
  // the parent's call goes on and may send its request (or has), so its outcome is unknown in the
  // child, whether it had been handed over or not.
  static GeneralError state_change_ended_by_fork() { return EndedByFork{.request_sent = true}; }
  // Why the calling thread's call must end before it begins a step that reaches out (a send), if it
  // must: its caller interrupted an earlier wait (Interrupted), or a signal handler forked during one
  // and this is the child (ended_by_fork); util::waits_ended.
  static std::optional<GeneralError> of_ended_call();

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
