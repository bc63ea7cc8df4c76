"""The golden gateway messages (testing/messages) that a Python call can reach, sent by the fake
gateway as the reply to that call: the result must show the attributes the file names, the very
ones the C++ golden test reads through the record's reader. A file opts in with its "python" part:
{"reply_to": operation, "call": expression, "before": [[operation, body], ...] (optional)}, where the
expression sees the logged-in SDK (sdk) and its operation objects, its two accounts, a stock and a
futures/options order, today's and tomorrow's dates ("%Y/%m/%d") and the module's names; or, for a pushed report, {"push": its topic,
"callback": the CoreSDK method that registers the callback that receives the record}."""
import datetime
import json

import pytest

import _kavro_oqa
from _kavro_oqa import BSAction, FutOptMarketType, FutOptOrder, FutOptOrderType, FutOptPriceType, MarketType, Order
from _kavro_oqa import OrderType, PriceType, TimeInForce
from golden import golden_message, golden_message_names, python_view
from sdk_helpers import wait_until

CALLABLE = [name for name in golden_message_names() if "python" in golden_message(name)]


def names(core):
    today = datetime.datetime.now(datetime.timezone.utc).date()
    return dict(vars(_kavro_oqa), sdk=core, today=today.strftime("%Y/%m/%d"),
                tomorrow=(today + datetime.timedelta(days=1)).strftime("%Y/%m/%d"), stock=core.stock, futopt=core.futopt, accounting=core.accounting,
                futopt_accounting=core.futopt_accounting, account=core.account, futopt_account=core.futopt_account,
                stock_order=Order(BSAction.Buy, "2881", 2000, MarketType.Common, PriceType.Limit, TimeInForce.ROD,
                                  OrderType.Stock, price="66"),
                futopt_order=FutOptOrder(FutOptMarketType.UnDefined, FutOptPriceType.Limit, TimeInForce.ROD,
                                         FutOptOrderType.Auto, BSAction.Buy, "ABC", lot=1, price="20000"))


def pushed_record(core, gateway, python, body):
    seen = []
    getattr(core, python["callback"])(lambda err, record: seen.append(record))
    header = json.dumps({"_c": "C", "_t": python["push"], "U": "u"}, separators=(",", ":"))
    gateway.push(header + json.dumps(body, ensure_ascii=False))
    assert wait_until(lambda: seen)
    return seen[0]


@pytest.mark.parametrize("name", CALLABLE)
def test_golden_reply_reads_as_its_attributes(trader, gateway, name):
    message = golden_message(name)
    python = message["python"]
    if "push" in python:
        assert python_view(pushed_record(trader, gateway, python, message["reply"])) == message["attributes"]
        return
    for operation, body in python.get("before", []):
        gateway.reply(operation, count=1, status={}, body=body)
    gateway.reply(python["reply_to"], count=1, status={}, body=message["reply"])
    result = eval(python["call"], names(trader))
    assert (result.is_success, result.message) == (True, None)
    assert python_view(result.data) == message["attributes"]


def test_the_view_names_enumerations_and_nested_records(trader):
    assert python_view([BSAction.Sell, None, 1.5, ("a", True)]) == ["BSAction.Sell", None, 1.5, ["a", True]]
    assert python_view(trader.account) == {"branch_no": "6460", "account": "26", "account_type": "stock",
                                           "name": trader.account.name}
