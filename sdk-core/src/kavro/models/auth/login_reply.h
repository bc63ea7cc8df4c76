#pragma once
// The gateway's login reply and what the logins make of it: the login record (`XPSAUTHN`), the
// account list (`XPPPARTYS` holding `XPPPARTYS`) and the API permission entries (`XPSAZBIZS`
// holding `XPSAZBIZS`), read by their field tables, and the conversions into the user's accounts
// and permission set.
//
// Every record reads from an object (unknown keys skipped) or from an array of its values in table
// order. Pure functions; nothing here logs.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kavro/models/auth/account.h"
#include "kavro/models/readers.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::models::auth {

// The login record. The SDK object keeps it after a login.
struct PersonalInfo {
  std::string ptid;
  std::optional<std::string> aupt;  // the API-key identity of this login
  std::optional<std::string> auec;  // password-change notice, first part
  std::optional<std::string> auea;  // password-change notice, second part
  std::optional<std::string> lmor;  // its part after the last "//" is the login address
  std::optional<std::int32_t> ausq;
};

struct XpsazbizsEntry {
  std::int32_t bzdm = 0;
  std::int32_t bzsd = 0;
  std::int32_t bzkd = 0;
  std::int32_t bzsk = 0;
  std::optional<std::int32_t> bzno;
  std::int32_t bzaz = 0;
};

struct XpsazbizsWrapper {
  std::vector<XpsazbizsEntry> entries;
};

// The wire values that decide an account's type and whether it is offered; empty once the
// record is read.
struct ListedAccountSources {
  std::int32_t domn = 0;  // 1 stock, 2 futures and options
  std::int32_t mode = 0;
  std::optional<std::int32_t> chst_25;  // account status
  bool operator==(const ListedAccountSources&) const = default;
};

// One record of the account list: the account it offers (its branch number any JSON number
// written as decimal text), whether that account may be used (not a mode-10000 account, a stock or
// futures/options domain, a status present and 0) and the addresses it is registered for DMA
// logins from. Never shown.
struct ListedAccount {
  Account account;
  bool usable = false;
  std::optional<std::string> chmm_21;
  std::optional<std::string> chmm_30;
  ListedAccountSources sources{};
  bool operator==(const ListedAccount&) const = default;
};

// Works out the account's type and whether it is usable, and drops the sources.
void finish(ListedAccount& listed);

struct AccountResponse {
  std::optional<util::Json> xppartys;  // the account section, kept as received
  PersonalInfo xpsauthn;
  std::optional<XpsazbizsWrapper> xpsazbizs;
};

// The two-field account identity a settlement result carries.
struct AccountRes {
  std::string branch_no;
  std::string account;
};

using PermissionSet = std::set<PermissionModule>;

// The module names in braces, comma and space between them: "{StockTrading, MarketData}".
std::string permission_set_text(const PermissionSet& set);

// Reads a login reply body. The error is the reader's.
std::expected<AccountResponse, util::JsonError> read_account_response(const util::Json& body);

// The usable accounts of a certificate login (possibly none). EmptyTargetResponseError without an
// account list, ResponseParseError for a record (or a list) that does not read.
std::expected<std::vector<Account>, KavroError> accounts_from_reply(const AccountResponse& reply);

// The usable accounts of a DMA login whose registered address is the login address (never none):
// LoginError2 without a login address, the errors of accounts_from_reply, NoTradeAccountError,
// NoDmaIpError.
std::expected<std::vector<Account>, KavroError> dma_accounts_from_reply(const AccountResponse& reply);

// The text after the last "//" of `lmor`; LoginError2 when there is none.
std::expected<std::string, GeneralError> split_login_field(const PersonalInfo& info);

// The modules the entries grant (an entry that matches no grant adds nothing).
PermissionSet permissions_from_xpsazbizs(const XpsazbizsWrapper& wrapper);

}  // namespace kavro::models::auth

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::auth::PersonalInfo> = RecordInfo{"PersonalInfo"};
template <>
inline constexpr auto kFields<models::auth::PersonalInfo> = FieldList{
    field("ptid", "ptid", &models::auth::PersonalInfo::ptid),
    field("aupt", "aupt", &models::auth::PersonalInfo::aupt, kOptional),
    field("auec", "auec", &models::auth::PersonalInfo::auec, kOptional),
    field("auea", "auea", &models::auth::PersonalInfo::auea, kOptional),
    field("lmor", "lmor", &models::auth::PersonalInfo::lmor, kOptional),
    // May be absent, but not null.
    field("ausq", "ausq", &models::auth::PersonalInfo::ausq, kOptional)
        .read_with(&read_non_null<std::int32_t>),
};

template <>
inline constexpr auto kRecord<models::auth::XpsazbizsEntry> = RecordInfo{"XpsazbizsEntry"};
template <>
inline constexpr auto kFields<models::auth::XpsazbizsEntry> = FieldList{
    field("bzdm", "bzdm", &models::auth::XpsazbizsEntry::bzdm),
    field("bzsd", "bzsd", &models::auth::XpsazbizsEntry::bzsd),
    field("bzkd", "bzkd", &models::auth::XpsazbizsEntry::bzkd),
    field("bzsk", "bzsk", &models::auth::XpsazbizsEntry::bzsk),
    field("bzno", "bzno", &models::auth::XpsazbizsEntry::bzno, kOptional),
    field("bzaz", "bzaz", &models::auth::XpsazbizsEntry::bzaz),
};

template <>
inline constexpr auto kRecord<models::auth::XpsazbizsWrapper> = RecordInfo{"XpsazbizsWrapper"};
template <>
inline constexpr auto kFields<models::auth::XpsazbizsWrapper> = FieldList{
    field("XPSAZBIZS", "entries", &models::auth::XpsazbizsWrapper::entries),
};

// Read as "AccountInner" (in the reader's messages) by key or as an array of its 8 values. The
// account's own values are read straight into it, as fields of its part; only its type is worked
// out.
template <>
inline constexpr auto kRecord<models::auth::ListedAccount> =
    RecordInfo{"ListedAccount", OptionalStyle::Wrapped, RepeatedKeys::LastWins, "AccountInner"};
template <>
inline constexpr auto kFields<models::auth::ListedAccount> = FieldList{
    input("comp", &models::auth::ListedAccount::account, &models::auth::Account::branch_no, kRequired)
        .read_with(&models::number_to_string),
    input("ptid", &models::auth::ListedAccount::account, &models::auth::Account::account, kRequired),
    input("domn", &models::auth::ListedAccount::sources, &models::auth::ListedAccountSources::domn,
          kRequired),
    input("mode", &models::auth::ListedAccount::sources, &models::auth::ListedAccountSources::mode,
          kRequired),
    field("chmm_21", "chmm_21", &models::auth::ListedAccount::chmm_21, kOptional),
    field("chmm_30", "chmm_30", &models::auth::ListedAccount::chmm_30, kOptional),
    input("chst_25", &models::auth::ListedAccount::sources, &models::auth::ListedAccountSources::chst_25),
    input("name", &models::auth::ListedAccount::account, &models::auth::Account::name, kRequired),
    attr("usable", &models::auth::ListedAccount::usable),
};

template <>
inline constexpr auto kRecord<models::auth::AccountResponse> = RecordInfo{"AccountResponse"};
template <>
inline constexpr auto kFields<models::auth::AccountResponse> = FieldList{
    field("XPPPARTYS", "xppartys", &models::auth::AccountResponse::xppartys, kOptional),
    field("XPSAUTHN", "xpsauthn", &models::auth::AccountResponse::xpsauthn),
    field("XPSAZBIZS", "xpsazbizs", &models::auth::AccountResponse::xpsazbizs, kOptional),
};

template <>
inline constexpr auto kRecord<models::auth::AccountRes> = RecordInfo{"AccountRes"};
template <>
inline constexpr auto kFields<models::auth::AccountRes> = FieldList{
    attr("branch_no", &models::auth::AccountRes::branch_no),
    attr("account", &models::auth::AccountRes::account),
};

}  // namespace kavro::util
