/*
 * Builds the account and its days from a settlement reply. settlement_from_reply checks the
 * wrapper, then the account's numbers, then the day list, and stops at the first one that fails.
 * finish derives a day's figures from the amounts read with it, using the wrapping helpers so that
 * extreme amounts cannot cause signed overflow.
 */
#include "kavro/models/stock/settlement.h"

#include <limits>
#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models::stock {

namespace {

// Two's-complement arithmetic without undefined behaviour on overflow.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  // Unsigned addition is modulo 2^64, so the largest int64 plus 1 comes back as the smallest.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// Used for totals only; the single figures keep their absence.
std::int64_t or_zero(const std::optional<std::int64_t>& v) {
  return v.value_or(0);
}

}  // namespace

void finish(Settlement& day) {
  // Emptying day.sources before the checks drops the amounts on the early return too. The local
  // copy must outlive v, which refers into it.
  const SettlementSources sources = std::exchange(day.sources, SettlementSources{});
  if (!sources.amounts || !sources.amounts->values || sources.amounts->values->empty()) return;
  const SettlementValue& v = sources.amounts->values->front();
  day.settlement_date = v.setd;
  day.buy_value = v.cror1;
  day.buy_fee = v.crtx10;
  // Sign flipped: 500 is stored as -500, and an absent amount stays absent.
  if (v.cror1000) day.buy_settlement = wrapping_sub(0, *v.cror1000);
  day.buy_tax = v.crtx20;
  day.sell_value = v.dbor1;
  day.sell_fee = v.crmx10;
  day.sell_settlement = v.dbor1000;
  day.sell_tax = v.crmx20;
  // Once a record exists the totals are always set: cror1 absent and dbor1 300 give 300, both
  // absent give 0.
  day.total_bs_value = wrapping_add(or_zero(v.cror1), or_zero(v.dbor1));
  day.total_fee = wrapping_add(or_zero(v.crtx10), or_zero(v.crmx10));
  day.total_tax = wrapping_add(or_zero(v.crtx20), or_zero(v.crmx20));
  // With dbor1000 800 and cror1000 500 the net is 300, the same as sell_settlement plus the
  // negated buy_settlement.
  day.total_settlement_amount = wrapping_sub(or_zero(v.dbor1000), or_zero(v.cror1000));
  day.currency = v.curr;
}

std::expected<SettlementData, GeneralError> settlement_from_reply(const util::Json& reply) {
  auto wrapper = util::read_record<SettlementResponse>(reply);
  if (!wrapper) return std::unexpected(GeneralError::json(std::move(wrapper.error().message)));
  const GeneralError no_data = KavroError(KavroError::EmptyTargetResponseError{});
  if (!wrapper->xbbopaccs) return std::unexpected(no_data);
  const util::Json& value = *wrapper->xbbopaccs;
  const util::Json* ptid = json_at(value, "/ptid");
  if (ptid == nullptr || !ptid->is_string()) return std::unexpected(no_data);
  const util::Json* comp = json_at(value, "/comp");
  if (comp == nullptr) return std::unexpected(no_data);
  // Read as an integer and printed back as text, so branch_no is plain decimal digits.
  auto branch = util::read_integer<std::int64_t>(*comp);
  if (!branch) return std::unexpected(no_data);
  const util::Json* days = json_list_at(value, "/XBBOPACCS");
  if (days == nullptr) return std::unexpected(no_data);

  SettlementData out;
  out.account = AccountRes{std::to_string(*branch), ptid->get<std::string>()};
  auto details = read_each<Settlement>(*days, &read_finished<Settlement>);
  if (!details)
    return std::unexpected(
        GeneralError(KavroError::response_parse_error(std::move(details.error().message))));
  out.details = std::move(*details);
  return out;
}

}  // namespace kavro::models::stock
