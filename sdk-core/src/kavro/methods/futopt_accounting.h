#pragma once
// The futures/options accounting requests of the catalogue: their bodies and request types. Each
// body holds only its own keys; the command wrapper (kavro/methods/command.h) adds
// the account part, the SDK's stock common part and "_json". None of these requests is signed.
//
//   margin equity      "GetCAFMAFun" on "TAOBBInvMgmt"  EquityRequest {qcategory "200", bkma "0", qlookup
//   "1"} close records      "GetOBBInvoi" on "TAOBBInvMgmt"  InventoryRequest {date, date1 (only when
//                                                       given), qcategory "9", dwel 3, qlookup "31"}
//   hybrid positions   "GetOBBPosit" on "TAOBBInvMgmt"  HybridPositionRequest {qcategory "800"}
//   single positions   "GetOBBPosit" on "TAOBBInvMgmt"  SinglePositionRequest {qcategory "100", lino 0,
//                                                       polt 1, polt1 99999, dwel 4, qlookup 31}
//
// `qlookup` is a text in the equity and close-record requests but a number in the single-position
// request: the gateway reads each request with its own layout.
//
// Threads: methods::call (kavro/methods/method_call.h) sends each by its request type (kRequestType
// below) with the connector mutex held and waits for the reply under it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kavro/methods/command.h"
#include "kavro/methods/frame.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/error.h"

namespace kavro::methods::futopt {

inline constexpr RequestType kEquityRequest{"GetCAFMAFun", "TAOBBInvMgmt"};
inline constexpr RequestType kCloseRecordRequest{"GetOBBInvoi", "TAOBBInvMgmt"};
inline constexpr RequestType kPositionRequest{"GetOBBPosit", "TAOBBInvMgmt"};

struct EquityRequest {
  std::string qcategory = "200";
  std::string bkma = "0";
  std::string qlookup = "1";
};

struct InventoryRequest {
  std::string date;
  std::optional<std::string> date1;  // left out of the request when there is no end date
  std::string qcategory = "9";
  std::int32_t dwel = 3;
  std::string qlookup = "31";
};

struct HybridPositionRequest {
  std::string qcategory = "800";
};

struct SinglePositionRequest {
  std::string qcategory = "100";
  std::int32_t lino = 0;
  std::int32_t polt = 1;
  std::int32_t polt1 = 99999;
  std::int32_t dwel = 4;
  std::int32_t qlookup = 31;
};

// The dates go out as given: no check of their form or order.
InventoryRequest new_inventory_request(std::string start_date, std::optional<std::string> end_date);

}  // namespace kavro::methods::futopt

namespace kavro::methods {

// The request type of each record (call() in kavro/methods/method_call.h sends it by this).
template <>
inline constexpr const RequestType& kRequestType<futopt::EquityRequest> = futopt::kEquityRequest;
template <>
inline constexpr const RequestType& kRequestType<futopt::InventoryRequest> = futopt::kCloseRecordRequest;
template <>
inline constexpr const RequestType& kRequestType<futopt::HybridPositionRequest> = futopt::kPositionRequest;
template <>
inline constexpr const RequestType& kRequestType<futopt::SinglePositionRequest> = futopt::kPositionRequest;

}  // namespace kavro::methods

namespace kavro::util {

template <>
inline constexpr auto kRecord<methods::futopt::EquityRequest> = RecordInfo{"EquityRequest"};
template <>
inline constexpr auto kFields<methods::futopt::EquityRequest> = FieldList{
    field("qcategory", "qcategory", &methods::futopt::EquityRequest::qcategory),
    field("bkma", "bkma", &methods::futopt::EquityRequest::bkma),
    field("qlookup", "qlookup", &methods::futopt::EquityRequest::qlookup),
};

template <>
inline constexpr auto kRecord<methods::futopt::InventoryRequest> = RecordInfo{"InventoryRequest"};
template <>
inline constexpr auto kFields<methods::futopt::InventoryRequest> = FieldList{
    field("date", "date", &methods::futopt::InventoryRequest::date),
    field("date1", "date1", &methods::futopt::InventoryRequest::date1, kOptional),
    field("qcategory", "qcategory", &methods::futopt::InventoryRequest::qcategory),
    field("dwel", "dwel", &methods::futopt::InventoryRequest::dwel),
    field("qlookup", "qlookup", &methods::futopt::InventoryRequest::qlookup),
};

template <>
inline constexpr auto kRecord<methods::futopt::HybridPositionRequest> = RecordInfo{"HybridPositionRequest"};
template <>
inline constexpr auto kFields<methods::futopt::HybridPositionRequest> = FieldList{
    field("qcategory", "qcategory", &methods::futopt::HybridPositionRequest::qcategory),
};

template <>
inline constexpr auto kRecord<methods::futopt::SinglePositionRequest> = RecordInfo{"SinglePositionRequest"};
template <>
inline constexpr auto kFields<methods::futopt::SinglePositionRequest> = FieldList{
    field("qcategory", "qcategory", &methods::futopt::SinglePositionRequest::qcategory),
    field("lino", "lino", &methods::futopt::SinglePositionRequest::lino),
    field("polt", "polt", &methods::futopt::SinglePositionRequest::polt),
    field("polt1", "polt1", &methods::futopt::SinglePositionRequest::polt1),
    field("dwel", "dwel", &methods::futopt::SinglePositionRequest::dwel),
    field("qlookup", "qlookup", &methods::futopt::SinglePositionRequest::qlookup),
};

}  // namespace kavro::util
