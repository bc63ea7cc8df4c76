/*
 * Turns the SDK's error values into text and converts between the error types. `display()` gives
 * the message meant for people and is written by hand for every variant, while `debug()` gives a
 * structural form naming the variant and its fields, which macros generate from the variant lists
 * for the classes that have one. `KavroError` wraps several narrower errors and hands both calls
 * on to them; `GeneralError` sits above it and can instead hold a call-level error such as
 * `Interrupted`. The functions at the end map date errors and ended waits into these types. The
 * values share no mutable state, so calls need no order.
 */
#include "vocabulary/error.h"

#include "util/dates.h"
#include "util/interrupt.h"
#include "util/text.h"
#include "vocabulary/board_lot.h"

#include <type_traits>

namespace kavro {
namespace {

// Merges several lambdas into one callable for `std::visit`. The using-declaration brings every
// base's call operator into one overload set, so the variant's current type picks the lambda;
// without it the call would be ambiguous between the bases.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Lets `Overloaded{...}` deduce its bases from the lambdas passed, whose types cannot be written
// out.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Builds a variant's debug form: "Name", "Name(value)" or "Name { a: 1, b: \"x\" }".
class DebugForm {
 public:
  explicit DebugForm(std::string_view name) : out_(name) {}
  template <typename T>
  void named(std::string_view name, const T& value) {
    // The first named field opens the brace and later ones add a comma: fields a = 1 and b = 2 on
    // `Name` give "Name { a: 1" and then ", b: 2", with the closing brace left to `finish()`.
    out_ += named_ ? ", " : " { ";
    named_ = true;
    out_ += name;
    out_ += ": ";
    append(value);
  }
  // Opens and closes its own parentheses, so it suits a variant with a single positional field; a
  // second call would give "Name(1)(2)".
  template <typename T>
  void positional(const T& value) {
    out_ += '(';
    append(value);
    out_ += ')';
  }
  // Must be the last call on the object, because it moves the buffer out. The brace is closed only
  // if `named()` opened it, so a variant without fields stays a bare "Name".
  std::string finish() {
    if (named_) out_ += " }";
    return std::move(out_);
  }

 private:
  void append(const std::string& text) { util::append_quoted(out_, text); }
  // Keeps an absent text apart from an empty one: no value prints None, an empty string prints
  // Some with a quoted empty text inside.
  void append(const std::optional<std::string>& text) {
    if (!text) {
      out_ += "None";
      return;
    }
    out_ += "Some(";
    util::append_quoted(out_, *text);
    out_ += ')';
  }
  // The constraint admits built-in integer types and leaves out enumerations, so those need an
  // overload of their own, as `PermissionModule` has. A bool would print as 1 or 0.
  template <typename I>
    requires std::is_integral_v<I>
  void append(I value) {
    out_ += std::to_string(value);
  }
  void append(PermissionModule module) { out_ += permission_module_name(module); }
  // Takes a wrapped error and nests its own debug form unquoted, so an error inside another reads
  // as structure and not as a string.
  template <typename E>
    requires requires(const E& error) { error.debug(); }
  void append(const E& error) {
    out_ += error.debug();
  }

  std::string out_;
  // True once a named field has opened the brace; it drives both the separator in `named()` and
  // the closing brace in `finish()`.
  bool named_ = false;
};

// A class's debug(): one visit branch a variant of its list, its fields in list order.
#define KAVRO_DEBUG_BRANCH(Name, ...)        \
  []([[maybe_unused]] const Name& variant) { \
    DebugForm form(#Name);                   \
    __VA_ARGS__                              \
    return form.finish();                    \
  },
// These two expand inside the lambda of `KAVRO_DEBUG_BRANCH` and rely on its local names `form`
// and `variant`. The field's identifier becomes part of the output, so renaming a field changes
// the debug text.
#define KAVRO_DEBUG_NAMED(Type, name) form.named(#name, variant.name);
#define KAVRO_DEBUG_POSITIONAL(Type, name) form.positional(variant.name);
// LIST is a macro that receives the three helper macros and applies them to its variants. Every
// branch ends in a comma, which is legal after the last one because the lambdas stand in a braced
// initializer. Variant names are looked up in the scope of `Class`, so a nested type wins over a
// namespace-level type of the same name.
#define KAVRO_ERROR_DEBUG(Class, LIST)                                                                 \
  std::string Class::debug() const {                                                                   \
    return std::visit(Overloaded{LIST(KAVRO_DEBUG_BRANCH, KAVRO_DEBUG_NAMED, KAVRO_DEBUG_POSITIONAL)}, \
                      value_);                                                                         \
  }

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new module missing here. A value matching no case falls through to the last return and reads as
// "MarketData".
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
  // `std::visit` needs the same return type from every lambda, hence the explicit `std::string`
  // where a bare literal would deduce `const char*`. It also needs a lambda for every alternative,
  // so adding a variant without a message stops the build. The other `display()` visits follow the
  // same pattern.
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

// Defines `CertError::debug()` from the variant list, so a variant added to the list gets its
// debug form without an edit here, unlike `display()`.
KAVRO_ERROR_DEBUG(CertError, KAVRO_CERT_ERROR_VARIANTS)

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

KAVRO_ERROR_DEBUG(DmaError, KAVRO_DMA_ERROR_VARIANTS)

// ---- OrderCheckError

std::string OrderCheckError::display() const {
  return std::visit(
      Overloaded{
          [](const ParamError& v) { return "Parameter " + v.value + " error, please check document"; },
          [](const DateFormatError&) -> std::string { return "日期格式錯誤"; },
          [](const DateRangeError&) -> std::string {
            // The 30 is literal text, unlike the share limits below, which are built from
            // constants; a change to the query limit has to be made here too. `query_date_error()`
            // produces this variant.
            return "Maximum query period is 30 days. Please adjust the parameters.";
          },
          [](const PriceFormatError& v) {
            return "Price should be numbers with up to 2 decimal places, input is " + v.value;
          },
          [](const QuantityLessThan1Error& v) {
            return "Quantity must >= 1, input is " + std::to_string(v.value);
          },
          [](const OddQuantityGreaterThan999Error& v) {
            // The limits in the quantity messages come from the board-lot constants, so the texts
            // follow when a constant changes.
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

KAVRO_ERROR_DEBUG(OrderCheckError, KAVRO_ORDER_CHECK_ERROR_VARIANTS)

// ---- ContractError

std::string ContractError::display() const {
  return std::visit(
      Overloaded{
          [](const DateFormatError&) -> std::string { return "日期格式錯誤"; },
          [](const DateOutOfRangeError& v) {
            // Both parts are filled by `contract_error()`: a date error with name "end" and 90
            // days reads "end only support 90-day validity period."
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

KAVRO_ERROR_DEBUG(ContractError, KAVRO_CONTRACT_ERROR_VARIANTS)

// ---- FutOptSymbolError

std::string FutOptSymbolError::display() const {
  // The year and week-code variants repeat the rejected input in their message; the others are
  // fixed texts.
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

KAVRO_ERROR_DEBUG(FutOptSymbolError, KAVRO_FUT_OPT_SYMBOL_ERROR_VARIANTS)

// ---- KavroError

std::string KavroError::display() const {
  // Inside this member function `CertError`, `OrderCheckError`, `DmaError` and `ContractError`
  // mean the nested variants of `KavroError`, not the classes of the same name defined above. Each
  // holds such a class in `error` and passes on its message with no prefix, so the wrapping does
  // not show in the text.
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

// The last use of the debug macros, which are undefined right after; another class with a variant
// list has to be expanded before that point.
KAVRO_ERROR_DEBUG(KavroError, KAVRO_KAVRO_ERROR_VARIANTS)

#undef KAVRO_ERROR_DEBUG
#undef KAVRO_DEBUG_POSITIONAL
#undef KAVRO_DEBUG_NAMED
#undef KAVRO_DEBUG_BRANCH

// ---- unit errors and GeneralError

std::string ConnectionClosed::display() const {
  // When the request had already gone out, the notice that its outcome is unknown is added, since
  // the closed connection alone does not tell whether the request took effect. A caller should not
  // read the longer text as a plain failure.
  std::string text = "Unable to make method calls because underlying connection is closed";
  if (request_sent) {
    text += "; ";
    text += kOutcomeUnknownText;
  }
  return text;
}
std::string ConnectionClosed::debug() const {
  // Written by hand in the shape `DebugForm` produces, but the field appears only when it is true.
  return request_sent ? "ConnectionClosed { request_sent: true }" : "ConnectionClosed";
}

std::string EndedByFork::display() const {
  // Borrows the message of `ConnectionClosed`, with the same flag, so the two read alike to a
  // user; `debug()` is what tells them apart.
  return ConnectionClosed{request_sent}.display();
}
std::string EndedByFork::debug() const {
  return request_sent ? "EndedByFork { request_sent: true }" : "EndedByFork";
}

std::string Interrupted::display() const {
  // Follows the same rule as `ConnectionClosed`: the unknown-outcome notice is added only if a
  // request was sent.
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

// Returns a copy of the held `KavroError`, or nothing when another alternative is held, so the
// result stays valid after this object is gone.
std::optional<KavroError> GeneralError::kavro_error() const {
  if (const auto* k = std::get_if<KavroError>(&value_)) return *k;
  return std::nullopt;
}

std::string GeneralError::display() const {
  // One generic lambda serves all alternatives, so any type added to `GeneralError` must offer a
  // `display()` that returns `std::string`.
  return std::visit([](const auto& e) { return e.display(); }, value_);
}

// Takes the error by value so that a held `KavroError` can be moved out unchanged. Any other
// alternative is flattened to its display text: an `Interrupted` keeps its wording, including the
// unknown-outcome notice, but its type and `request_sent` flag can no longer be queried.
KavroError to_kavro_error(GeneralError error) {
  if (auto* k = error.get_if<KavroError>()) return std::move(*k);
  return KavroError::other_error(error.display());
}

// Keeps the name and day count for `OutOfRange`; every other kind, `Range` included, becomes the
// plain format error.
ContractError contract_error(const util::DateError& error) {
  if (error.kind == util::DateError::Kind::OutOfRange) {
    return ContractError(ContractError::DateOutOfRangeError{error.name, std::to_string(error.days)});
  }
  return ContractError(ContractError::DateFormatError{});
}

// The counterpart for queries singles out `Range` instead, so here `OutOfRange` ends up as a
// format error. Choose between the two functions by the kind of check that produced the date
// error.
GeneralError query_date_error(const util::DateError& error) {
  if (error.kind == util::DateError::Kind::Range) return OrderCheckError(OrderCheckError::DateRangeError{});
  return OrderCheckError(OrderCheckError::DateFormatError{});
}

// Defines the copy, move and destroy members in this source file, so including files call them
// instead of generating their own. The `noexcept` moves let containers such as `std::vector` move
// the errors when they grow instead of copying them.
#define KAVRO_ERROR_VALUE_DEFINITIONS(Name)         \
  Name::Name(const Name&) = default;                \
  Name::Name(Name&&) noexcept = default;            \
  Name& Name::operator=(const Name&) = default;     \
  Name& Name::operator=(Name&&) noexcept = default; \
  Name::~Name() = default;

// A class that declares these five members in the header needs its line here, or the program fails
// to link.
KAVRO_ERROR_VALUE_DEFINITIONS(CertError)
KAVRO_ERROR_VALUE_DEFINITIONS(DmaError)
KAVRO_ERROR_VALUE_DEFINITIONS(OrderCheckError)
KAVRO_ERROR_VALUE_DEFINITIONS(ContractError)
KAVRO_ERROR_VALUE_DEFINITIONS(FutOptSymbolError)
KAVRO_ERROR_VALUE_DEFINITIONS(KavroError)
KAVRO_ERROR_VALUE_DEFINITIONS(GeneralError)

std::optional<GeneralError> GeneralError::of_ended_call() {
  // Returns nothing while waits may go on. A fork gets its own error, and any other reason for the
  // end is reported as `Interrupted`.
  const auto ended = util::waits_ended();
  if (!ended) return std::nullopt;
  if (*ended == util::WaitEnd::Forked) return ended_by_fork();
  return GeneralError(Interrupted{});
}

}  // namespace kavro
