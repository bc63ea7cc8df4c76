#pragma once
// The trading account that every login returns and every operation of an account takes. On the
// wire it is the account part of a request: `comp` (the branch number) and `sett` (the account
// number); the account type and the holder's name never leave the SDK.

#include <string>

#include "util/record.h"

namespace kavro::models::auth {

struct Account {
  std::string branch_no;
  std::string account;
  std::string account_type;  // "stock" or "futopt"
  std::string name;
  bool operator==(const Account&) const = default;
};

}  // namespace kavro::models::auth

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::auth::Account> = RecordInfo{"Account"};
template <>
inline constexpr auto kFields<models::auth::Account> = FieldList{
    field("comp", "branch_no", &models::auth::Account::branch_no),
    field("sett", "account", &models::auth::Account::account),
    attr("account_type", &models::auth::Account::account_type),
    attr("name", &models::auth::Account::name),
};

}  // namespace kavro::util
