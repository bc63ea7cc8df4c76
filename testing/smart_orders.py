"""The fake gateway's smart-order service: a book of the orders that its smart-order commands took,
from which it answers the smart-order queries and which the cancellation changes.

``AtxXBFTXORD`` (commands on ``LTWVESQAL``) and ``GetXBFTXOrd`` on the interface ``LTWVESQAL``
(queries) come here when no action is scripted for them:

- a submission gets the gateway's default answer; when that carries a GUID, the order joins the
  book as an entry in the shape the service reports (every value a text): "guid", "acno",
  "ticketID", "orderkindNoName" (the request's "orderKindNo"), "contentConvert" (the condition
  text "sc1"), "statusCodeConvert" "洗價中", the children of a take-profit/stop-loss submission as
  "parentChildRecords" (a line per child: "sc1"/"si1" and, when given, "sc2"/"si2"), and, for
  "SplitSmartOrder", the batch number "fake-batch-<seq>";
- "CancelSubScribe" marks the order of the request's "guid" "已取消" and answers the advisory
  "刪單成功"; an unknown or already cancelled GUID is refused (replyCode "1", advisory
  "查無此筆智慧單" or "此筆智慧單已取消");
- the queries answer {"RESPONSE": {"reply": {"advisory": "", "replyCode": "0"}, "responses": [...]}}
  with, in placement order: "QByGuid" and "QByGuidDT" the entries of the GUID, "QByBatchNo" those
  of the batch number (whatever their account: the client keeps its own); "QCT01".."QCT11" the
  account's active condition orders and "QCH01".."QCH06" all of them; "QMT01" the account's active
  trailing orders (kinds "1308" and "2305") and "QMH01" all of them. An account is the request's
  "unit" and "acno". Any other function is refused (replyCode "1", advisory "未知的查詢").

The book lives until the gateway's ``reset``.
"""

from __future__ import annotations

import datetime as dt
import json
from typing import Any, Callable

COMMAND = "AtxXBFTXORD"
QUERY = "GetXBFTXOrd"
INTERFACE = "LTWVESQAL"
TRAIL_KINDS = ("1308", "2305")
ACTIVE = "洗價中"
CANCELLED = "已取消"


def _find(value: Any, key: str) -> Any:
    """The first value under `key`, depth first in key order, or None."""
    if isinstance(value, dict):
        if key in value:
            return value[key]
        for k in sorted(value):
            found = _find(value[k], key)
            if found is not None:
                return found
    elif isinstance(value, list):
        for item in value:
            found = _find(item, key)
            if found is not None:
                return found
    return None


def _text(value: Any) -> str:
    if value is None:
        return ""
    return value if isinstance(value, str) else json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _guid_of(action: dict) -> str | None:
    response = (action.get("body") or {}).get("RESPONSE") if isinstance(action.get("body"), dict) else None
    if not isinstance(response, dict):
        return None
    for key, member in response.items():
        if key != "reply" and isinstance(member, dict) and isinstance(member.get("GUID"), str):
            return member["GUID"]
    return None


def _answer(reply_code: str, advisory: str, responses: list | None = None) -> dict:
    response: dict = {"reply": {"advisory": advisory, "replyCode": reply_code}}
    if responses is not None:
        response["responses"] = responses
    return {"status": {}, "body": {"RESPONSE": response}}


def _line(part: dict, status: str, n: int = 1) -> dict:
    """One ParentChildRecord of a request part: its condition "sc<n>" with its order content "si<n>"."""
    content = part.get(f"si{n}") if isinstance(part.get(f"si{n}"), dict) else {}
    return {"guid": None, "acno": _text(content.get("acno")), "contentConvert": _text(part.get(f"sc{n}")),
            "notifyConvert": _text(content.get("notify")), "buySellConvert": _text(content.get("buySell")),
            "productConvert": _text(content.get("ticketID")), "priceConvert": _text(content.get("price")),
            "stockNosConvert": _text(content.get("stockNos")), "matchNosConvert": "0",
            "stDate": _text(part.get("stDate")), "statusCodeConvert": status, "statusErrorConvert": ""}


def is_smart_order(frame: dict) -> bool:
    header = frame.get("header")
    return frame.get("oprn") in (COMMAND, QUERY) and isinstance(header, dict) and header.get("_intf") == INTERFACE


class SmartOrderBook:
    def __init__(self) -> None:
        self.entries: list[dict] = []  # ConditionDetail-shaped, in placement order
        self.accounts: list[tuple[str, str]] = []  # (unit, acno) of each entry

    def answer(self, frame: dict, default: Callable[[dict], dict] | None) -> dict:
        params = frame.get("params") if isinstance(frame.get("params"), dict) else {}
        try:
            request = json.loads(params.get("request", ""))
        except (TypeError, ValueError):
            request = None
        if not isinstance(request, dict):
            return _answer("1", "參數錯誤")
        if frame["oprn"] == QUERY:
            return self._query(params.get("webapi"), request)
        if params.get("webapi") == "CancelSubScribe":
            return self._cancel(request)
        action = default(frame) if default else {}
        guid = _guid_of(action)
        if guid is not None:
            self._take(frame, params.get("webapi"), request, guid)
        return action

    def _take(self, frame: dict, webapi: str | None, request: dict, guid: str) -> None:
        # The parent of a multi-part request ("sO_P"), the time-slice order ("pso"/"po"), or the
        # request itself.
        main = request.get("sO_P") or _find(request, "po") or request
        now = dt.datetime.now().strftime("%Y/%m/%d %H:%M:%S")
        # A line per child order: the take-profit or stop-loss ("sc1"/"si1") and a second one ("sc2"/"si2").
        child = request.get("sO_C")
        children = [_line(child, ACTIVE, n) for n in (1, 2)
                     if isinstance(child, dict) and (n == 1 or child.get("sc2") is not None)]
        entry = {
            "guid": guid, "batchNo": f"fake-batch-{frame['seq']}" if webapi == "SplitSmartOrder" else "",
            "sOrderLevel": _text(_find(main, "orderLevel") or "0"), "statusTime": now,
            "orderkindNoName": _text(_find(main, "orderKindNo")), "parentGUID": None,
            "ticketID": _text(_find(main, "ticketID")), "amount": _text(_find(main, "stockNos")),
            "childBatchNo": "", "acno": _text(_find(main, "acno")), "contentConvert": _text(_find(main, "sc1")),
            "notifyConvert": _text(_find(main, "notify")), "buySellConvert": _text(_find(main, "buySell")),
            "productConvert": _text(_find(main, "ticketID")), "priceConvert": _text(_find(main, "price")),
            "stockNosConvert": _text(_find(main, "stockNos")), "matchNosConvert": "0", "subscribeTime": now,
            "stDate": _text(_find(main, "stDate")), "statusCodeConvert": ACTIVE, "statusErrorConvert": None,
            "detailRecordsCount": "0", "detailRecords": [],
            "parentChildRecordsCount": str(len(children)), "parentChildRecords": children,
        }
        self.entries.append(entry)
        self.accounts.append((_text(_find(main, "unit")), entry["acno"]))

    def _cancel(self, request: dict) -> dict:
        entry = next((e for e in self.entries if e["guid"] == request.get("guid")), None)
        if entry is None:
            return _answer("1", "查無此筆智慧單")
        if entry["statusCodeConvert"] == CANCELLED:
            return _answer("1", "此筆智慧單已取消")
        entry["statusCodeConvert"] = CANCELLED
        entry["statusTime"] = dt.datetime.now().strftime("%Y/%m/%d %H:%M:%S")
        for line in entry["parentChildRecords"]:
            line["statusCodeConvert"] = CANCELLED
        return _answer("0", "刪單成功")

    def _query(self, webapi: Any, request: dict) -> dict:
        webapi = webapi if isinstance(webapi, str) else ""
        account = (request.get("unit"), request.get("acno"))

        def of_account(trail: bool, active_only: bool) -> list[dict]:
            return [e for e, a in zip(self.entries, self.accounts)
                    if a == account and (e["orderkindNoName"] in TRAIL_KINDS) == trail
                    and (not active_only or e["statusCodeConvert"] == ACTIVE)]

        if webapi in ("QByGuid", "QByGuidDT"):
            found = [e for e in self.entries if e["guid"] == request.get("guid")]
        elif webapi == "QByBatchNo":
            found = [e for e in self.entries if e["batchNo"] and e["batchNo"] == request.get("batchNo")]
        elif webapi.startswith("QCT"):
            found = of_account(trail=False, active_only=True)
        elif webapi.startswith("QCH"):
            found = of_account(trail=False, active_only=False)
        elif webapi == "QMT01":
            found = of_account(trail=True, active_only=True)
        elif webapi == "QMH01":
            found = of_account(trail=True, active_only=False)
        else:
            return _answer("1", "未知的查詢")
        return _answer("0", "", json.loads(json.dumps(found)))
