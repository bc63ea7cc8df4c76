/*
 * Turns a login reply into accounts, a login address and permissions. The reply is read first with
 * its account section kept as raw JSON, so a malformed account list surfaces only when one of the
 * two account conversions runs. Both conversions share one list reader and keep the records marked
 * usable; the DMA one also matches the login address. Permissions are worked out separately from
 * the entry list.
 */
#include "kavro/models/auth/login_reply.h"

#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models::auth {

namespace {

constexpr std::string_view kNoLoginAddress = "您的登入IP不符，請聯絡營業員";

// The records of the account list, or the error of the first that does not read.
std::expected<std::vector<ListedAccount>, KavroError> read_account_list(const AccountResponse& reply) {
  // The object test has to come before the typed reference below. A missing section, a section
  // that is no object and a missing inner list all give the empty-response error, while a list of
  // the wrong type, null included, is a parse error.
  if (!reply.xppartys || !reply.xppartys->is_object())
    return std::unexpected(KavroError::EmptyTargetResponseError{});
  const auto& section = reply.xppartys->get_ref<const util::Json::object_t&>();
  const auto list = section.find("XPPPARTYS");
  if (list == section.end()) return std::unexpected(KavroError::EmptyTargetResponseError{});
  if (!list->second.is_array()) {
    return std::unexpected(
        KavroError::response_parse_error(util::JsonError::invalid_type(list->second, "a sequence").message));
  }
  auto records = read_each<ListedAccount>(list->second, &read_finished<ListedAccount>);
  if (!records) return std::unexpected(KavroError::response_parse_error(std::move(records.error().message)));
  return std::move(*records);
}

}  // namespace

std::string permission_set_text(const PermissionSet& set) {
  std::string out = "{";
  for (auto module : set) {
    // A length above 1 means a name already follows the brace, so the first name gets no comma and
    // an empty set prints "{}".
    if (out.size() > 1) out += ", ";
    out += permission_module_name(module);
  }
  out += "}";
  return out;
}

std::expected<AccountResponse, util::JsonError> read_account_response(const util::Json& body) {
  return util::read_record<AccountResponse>(body);
}

void finish(ListedAccount& listed) {
  // Taking the sources out resets them, so comparing two finished records compares the outcome and
  // not the raw wire values.
  const ListedAccountSources s = std::exchange(listed.sources, ListedAccountSources{});
  // Any domain other than 1 is labelled "futopt" here, but the next line marks domains other than
  // 1 and 2 unusable, so the conversions below drop such records.
  listed.account.account_type = s.domn == 1 ? "stock" : "futopt";
  // An absent status is an empty optional, which never equals 0, so the account is unusable.
  listed.usable = s.mode != 10000 && (s.domn == 1 || s.domn == 2) && s.chst_25 == 0;
}

std::expected<std::vector<Account>, KavroError> accounts_from_reply(const AccountResponse& reply) {
  auto list = read_account_list(reply);
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<Account> out;
  for (auto& listed : *list) {
    // When no record is usable the result is an empty list and not an error, unlike the DMA
    // conversion.
    if (listed.usable) out.push_back(std::move(listed.account));
  }
  return out;
}

std::expected<std::string, GeneralError> split_login_field(const PersonalInfo& info) {
  if (!info.lmor) return std::unexpected(KavroError::login_error2(std::string(kNoLoginAddress)));
  // Searching from the end matters when the separator repeats: "x//y//z" gives "z".
  const auto separator = info.lmor->rfind("//");
  if (separator == std::string::npos)
    return std::unexpected(KavroError::login_error2(std::string(kNoLoginAddress)));
  return info.lmor->substr(separator + 2);
}

std::expected<std::vector<Account>, KavroError> dma_accounts_from_reply(const AccountResponse& reply) {
  auto address = split_login_field(reply.xpsauthn);
  // The dereference relies on split_login_field failing only with errors that hold a KavroError.
  if (!address) return std::unexpected(*address.error().kavro_error());
  auto list = read_account_list(reply);
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<Account> out;
  // Tells apart two empty results: no usable account at all, and usable accounts of which none is
  // registered for this address.
  bool any_usable = false;
  for (auto& listed : *list) {
    if (!listed.usable) continue;
    any_usable = true;
    // Either registered address is enough, and an absent one never matches.
    if (listed.chmm_21 == *address || listed.chmm_30 == *address) out.push_back(std::move(listed.account));
  }
  if (!any_usable) return std::unexpected(KavroError::NoTradeAccountError{});
  if (out.empty()) return std::unexpected(KavroError::NoDmaIpError{});
  return out;
}

// Each entry is matched on its whole combination of four codes: 1, 1, 2, 0 grants StockTrading,
// while 1, 1, 1, 0 grants nothing. The other two entry fields are not consulted, and repeated
// grants collapse in the set.
PermissionSet permissions_from_xpsazbizs(const XpsazbizsWrapper& wrapper) {
  PermissionSet out;
  for (const auto& e : wrapper.entries) {
    if (e.bzdm == 1 && e.bzsd == 0 && e.bzkd == 0 && e.bzsk == 0) {
      out.insert(PermissionModule::StockAccounting);
    } else if (e.bzdm == 1 && e.bzsd == 1 && e.bzkd == 2 && e.bzsk == 0) {
      out.insert(PermissionModule::StockTrading);
    } else if (e.bzdm == 2 && e.bzsd == 0 && e.bzkd == 0 && e.bzsk == 0) {
      out.insert(PermissionModule::FutoptAccounting);
    } else if (e.bzdm == 2 && e.bzsd == 1 && e.bzkd == 2 && e.bzsk == 0) {
      out.insert(PermissionModule::FutoptTrading);
    } else if (e.bzdm == 14 && e.bzsd == 1 && (e.bzkd == 1 || e.bzkd == 2) && e.bzsk == 1) {
      out.insert(PermissionModule::MarketData);
    }
  }
  return out;
}

}  // namespace kavro::models::auth
