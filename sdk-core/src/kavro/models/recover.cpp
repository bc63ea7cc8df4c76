/*
 * Reads a recovery reply in two stages: the body is unwrapped down to its inner list, then each
 * element is read through the field table and completed by finish(). The first failing element
 * ends the read without a partial list.
 */
#include "kavro/models/recover.h"

#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models {

void finish(Recover& recover) {
  // Taking the sources out resets them, so this must run once per record: a second call would see
  // empty inputs and blank the account and both types.
  RecoverSources s = std::exchange(recover.sources, RecoverSources{});
  recover.account = std::move(s.ptid);
  recover.account_type = s.domn == 1 ? "stock" : s.domn == 2 ? "futopt" : "";
  recover.recover_type = s.subj == "XBFTXORD" ? "order" : s.subj == "XBFTXFIL" ? "filled" : "";
}

std::expected<std::vector<Recover>, GeneralError> recovers_from_reply(const util::Json& body) {
  auto response = util::read_record<RecoverResponse>(body);
  if (!response) return std::vector<Recover>{};
  if (!response->recs || response->recs->is_null()) {
    return std::unexpected(GeneralError(KavroError(KavroError::EmptyTargetResponseError{})));
  }
  // The list is nested under a repeated key, as in {"RECs": {"RECs": [...]}}.
  const util::Json* list = json_at(*response->recs, "/RECs");
  if (list == nullptr)
    return std::unexpected(GeneralError(KavroError(KavroError::EmptyTargetResponseError{})));
  if (!list->is_array()) {
    return std::unexpected(GeneralError(
        KavroError::response_parse_error(util::JsonError::invalid_type(*list, "a sequence").message)));
  }
  auto records = read_each<Recover>(*list, &read_finished<Recover>);
  if (!records)
    return std::unexpected(
        GeneralError(KavroError::response_parse_error(std::move(records.error().message))));
  return std::move(*records);
}

}  // namespace kavro::models
