/*
 * Turns the closed-position list of a reply into records. The field table fills the plain values
 * and parks the raw journal in sources, which finish then reduces to a fee and a tax.
 */
#include "kavro/models/futopt/close_record.h"

#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models::futopt {

namespace {

constexpr std::int64_t kFeeEntry = 10;
constexpr std::int64_t kTaxEntry = 20;

}  // namespace

std::expected<void, util::JsonError> finish(CloseRecord& record) {
  // Taking the journal out first leaves sources empty on every return, errors included.
  const std::optional<util::Json> journal = std::exchange(record.sources, CloseRecordSources{}).cafjourns;
  if (!journal) return {};
  const util::Json* entries = json_at(*journal, "/CAFJOURNS");
  if (entries == nullptr) return std::unexpected(util::JsonError::missing_field("CAFJOURNS"));
  if (!entries->is_array()) return std::unexpected(util::JsonError::invalid_type(*entries, "a sequence"));
  // Entries of other kinds must still read, though they change nothing. A kind 10 entry with joco
  // 5 and jodo 30 gives a fee of -25.
  for (const auto& element : *entries) {
    auto cell = util::read_record<InventoryCell>(element);
    if (!cell) return std::unexpected(std::move(cell.error()));
    if (cell->jono == kFeeEntry) {
      record.transaction_fee = cell->joco - cell->jodo;
    } else if (cell->jono == kTaxEntry) {
      record.tax = cell->joco - cell->jodo;
    }
  }
  return {};
}

std::expected<std::vector<CloseRecord>, KavroError> close_records_from_reply(const util::Json& reply) {
  return records_at<CloseRecord>(reply, "/OBBINVOIS/OBBINVOIS", &read_finished<CloseRecord>);
}

}  // namespace kavro::models::futopt
