#include "kavro/models/recover.h"

#include <utility>

namespace kavro::models {

Recover recover_from_inner(const RecoverInner& inner) {
  Recover out;
  out.branch_no = inner.comp;
  out.account = inner.ptid;
  out.account_type = inner.domn == 1 ? "stock" : inner.domn == 2 ? "futopt" : "";
  out.recover_type = inner.subj == "XBFTXORD" ? "order" : inner.subj == "XBFTXFIL" ? "filled" : "";
  out.recover_count = inner.count;
  return out;
}

std::expected<std::vector<Recover>, GeneralError> recovers_from_reply(const util::Json& body) {
  auto response = util::read_record<RecoverResponse>(body);
  if (!response) return std::vector<Recover>{};
  if (!response->recs || response->recs->is_null()) {
    return std::unexpected(GeneralError(KavroError(KavroError::EmptyTargetResponseError{})));
  }
  // "/RECs" inside the member: only an object can hold it (an array is indexed by number).
  const util::Json* list = nullptr;
  if (response->recs->is_object()) {
    auto it = response->recs->find("RECs");
    if (it != response->recs->end()) list = &*it;
  }
  if (list == nullptr)
    return std::unexpected(GeneralError(KavroError(KavroError::EmptyTargetResponseError{})));
  if (!list->is_array()) {
    return std::unexpected(GeneralError(
        KavroError::response_parse_error(util::JsonError::invalid_type(*list, "a sequence").message)));
  }
  std::vector<Recover> out;
  out.reserve(list->size());
  for (const auto& element : *list) {
    auto inner = util::read_record<RecoverInner>(element);
    if (!inner) {
      return std::unexpected(
          GeneralError(KavroError::response_parse_error(std::move(inner.error().message))));
    }
    out.push_back(recover_from_inner(*inner));
  }
  return out;
}

}  // namespace kavro::models
