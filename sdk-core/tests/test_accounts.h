#pragma once
// The accounts a DMA login offers in the suites: one stock and one futures/options account of
// branch "6460"/"6461". Suites that need other accounts declare their own under other names.

#include <optional>
#include <string>
#include <utility>

#include "kavro/methods/frame.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/common.h"
#include "vocabulary/constants.h"

namespace kavro::testing {

inline const models::auth::Account kStockAccount{"6460", "26", "stock", "王小明"};
inline const models::auth::Account kFutoptAccount{"6461", "1234567", "futopt", "王小明"};

// The frame of a query for `account` as the SDK object sends it after a login (the default common
// part of the account's kind with clerk "32800", request id "7"), unsigned.
template <typename Body>
std::string account_frame(const methods::RequestType& type, const models::auth::Account& account, Body body,
                          std::optional<Oxtp> common_oxtp = std::nullopt) {
  auto common = account.account_type == "futopt" ? models::futopt_contract_defaults()
                                                 : models::stock_contract_defaults();
  common.clerk = "32800";
  common.oxtp = common_oxtp;
  const methods::Command<Body> command{account, common, std::move(body), 1};
  return methods::frame_text(methods::prepare_request(type, command, CertificateSlot{}), "7");
}

}  // namespace kavro::testing
