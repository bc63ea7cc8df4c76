#include "kavro/models/futopt/close_record.h"

#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models::futopt {

namespace {

constexpr std::int64_t kFeeEntry = 10;
constexpr std::int64_t kTaxEntry = 20;

std::expected<CloseRecord, util::JsonError> read_close_record(const util::Json& value) {
  auto inner = util::read_record<InventoryInner>(value);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return close_record_from_inner(std::move(*inner));
}

}  // namespace

std::expected<CloseRecord, util::JsonError> close_record_from_inner(InventoryInner in) {
  CloseRecord out;
  out.date = std::move(in.date);
  out.branch_no = std::move(in.comp);
  out.account = std::move(in.sett);
  out.position_kind = in.coli;
  out.order_no = std::move(in.comm);
  out.order_type = in.ortr;
  out.market = std::move(in.mark);
  out.symbol = std::move(in.symb);
  out.expiry_date = std::move(in.exdt);
  out.strike_price = in.stpr;
  out.call_put = in.capu;
  out.buy_sell = in.losh;
  out.price = in.pric;
  out.orig_lots = in.lots;
  if (!in.cafjourns) return out;

  const util::Json* entries = json_at(*in.cafjourns, "/CAFJOURNS");
  if (entries == nullptr) return std::unexpected(util::JsonError::missing_field("CAFJOURNS"));
  if (!entries->is_array()) return std::unexpected(util::JsonError::invalid_type(*entries, "a sequence"));
  for (const auto& element : *entries) {
    auto cell = util::read_record<InventoryCell>(element);
    if (!cell) return std::unexpected(std::move(cell.error()));
    if (cell->jono == kFeeEntry) {
      out.transaction_fee = cell->joco - cell->jodo;
    } else if (cell->jono == kTaxEntry) {
      out.tax = cell->joco - cell->jodo;
    }
  }
  return out;
}

std::expected<std::vector<CloseRecord>, KavroError> close_records_from_reply(const util::Json& reply) {
  return records_at<CloseRecord>(reply, "/OBBINVOIS/OBBINVOIS", &read_close_record);
}

}  // namespace kavro::models::futopt
