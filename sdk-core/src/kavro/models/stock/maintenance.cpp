/*
 * Assembles one account's maintenance result from separate lookups in a single JSON object,
 * starting from the caller's numbers and replacing them where the object holds usable values.
 */
#include "kavro/models/stock/maintenance.h"

#include <utility>

#include "kavro/models/reply_path.h"
#include "util/dates.h"

namespace kavro::models::stock {

namespace {

// The text at `pointer`, or `fallback` when nothing or something other than a text is there.
std::string text_or(const util::Json& object, std::string_view pointer, const std::string& fallback) {
  const util::Json* found = json_at(object, pointer);
  return found != nullptr && found->is_string() ? found->get<std::string>() : fallback;
}

}  // namespace

std::expected<MaintenanceData, GeneralError> read_maintenance_data(
    const std::optional<util::Json>& maintenance, const std::string& account_no,
    const std::string& branch_no) {
  if (!maintenance) return std::unexpected(GeneralError(KavroError(KavroError::EmptyTargetResponseError{})));
  const util::Json& object = *maintenance;
  MaintenanceData out;
  out.date = text_or(object, "/scvd", util::format_date(util::local_today(), util::DateForm::Compact));
  out.account = text_or(object, "/ptid", account_no);
  out.branch_no = branch_no;
  // The caller's number is set first and replaced only if an integer can be read. The text is
  // plain decimal without padding, so 5 gives "5".
  if (const util::Json* comp = json_at(object, "/comp"); comp != nullptr) {
    if (auto number = util::read_integer<std::int64_t>(*comp)) out.branch_no = std::to_string(*number);
  }
  if (const util::Json* list = json_at(object, "/XPXFSINSS/XPXFSINSS"); list != nullptr) {
    auto details = util::read_value<std::vector<MaintenanceDetail>>(*list);
    if (!details) {
      return std::unexpected(
          GeneralError(KavroError::response_parse_error(std::move(details.error().message))));
    }
    out.maintenance_detail = std::move(*details);
  }
  // The summary is assigned only as a whole. If crpr is missing, a readable dbor of 500 is dropped
  // too and the default zeros stay.
  if (auto summary = util::read_record<MaintenanceSummary>(object)) out.maintenance_summary = *summary;
  return out;
}

}  // namespace kavro::models::stock
