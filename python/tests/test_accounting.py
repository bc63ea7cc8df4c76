"""The stock account queries of Accounting from Python, through the fake gateway: the requests byte for
byte, the result objects and their text forms, and the failures that come back as failed results."""
import json

import pytest

import math

from _kavro_oqa import BSAction, OrderType
from sdk_helpers import STOCK_TRADING, apikey_login_granted

ACCOUNT_TYPE_TEXT = "帳號類別錯誤"
PERMISSION_TEXT = "此 API KEY 未授權該功能"
# What every query carries after a certificate login, besides its body.
COMMON = {"_json": 1, "clerk": "32800", "comp": "6460", "domn": "1", "sbdm": "0", "sett": "26"}
ODD_KEYS = ["fsde", "fsdb", "fsdv", "fsdn", "fsdw", "fsce", "fscb", "fscv", "fscn"]
STOCK_KEYS = ["fsda", "fsdo", "fsdr", "fsdm", "fsdz", "fsca", "fsco", "fscr", "fscm"]
FIGURES = ["lastday_qty", "buy_qty", "buy_filled_qty", "buy_value", "today_qty", "tradable_qty", "sell_qty",
           "sell_filled_qty", "sell_value"]


def position(**fields):
    out = {"date": "2023/10/16", "ptid": "26", "comp": 6460, "symb": "2330", "fsno": 0}
    out.update({k: 1000 * (i + 1) for i, k in enumerate(STOCK_KEYS)})
    out.update({k: i + 1 for i, k in enumerate(ODD_KEYS)})
    out.update(fields)
    return out


def unrealized(**fields):
    out = {"date": "2023/10/16", "sett": "26", "comp": 6460, "symb": "2330", "losh": 1, "astr": 3, "aspr": 50,
           "asvs": 2000, "assh": 1000, "jodo30060": 48650, "joco30060": 0}
    out.update(fields)
    return out


def balance(**fields):
    return dict({"comp": 6460, "sett": "26", "curr": "TWD", "dbor": 666666, "dbpr": 555555}, **fields)


def realized(**fields):
    out = {"date": "2025/01/02", "comp": 6460, "sett": "26", "symb": "1101", "losh": 2, "opsh": 1000, "oppr": 35,
           "astr": 0, "XBBOPAST": [{"jodo10060": None, "joco10060": 203}]}
    out.update(fields)
    return out


def settlement_day(**amounts):
    value = dict({"setd": "2025/01/06"}, **amounts)
    return {"date": "2025/01/02", "XBBOPLDRS": {"XBBOPLDRS": [value]}}


def maintenance_position(**fields):
    return dict({"symb": "2330", "cixx": "x0001", "txtr": 3, "txsh": 1000, "m2mp": 500.5, "txpr": 480, "dbpr": None,
                 "dbba": 12.5, "crpr": 3000000000, "m2tp": 150, "dbtx": None, "crif": 1.25, "dbif": None}, **fields)


def maintenance_object(*positions, **fields):
    out = {"scvd": "2023/10/18", "ptid": "26", "comp": 6460, "dbor": 3000000000, "cror": 0, "dbpr": None,
           "dbba": 12, "crpr": 1800000, "scrn": 150, "XPXFSINSS": {"XPXFSINSS": list(positions)}}
    out.update(fields)
    return out


def realized_body(*records):
    return {"XBBOPACCS": {"XBBOPACCS": [{"XBBOPRNSS": {"XBBOPRNSS": list(records)}}]}}


DATE = "2025/01/03"  # the date of the day-trade information that dates the realized requests
INFO_BODY = {"XBIFSINSS": {"XBIFSINSS": [{"XPIGAUGES": {"XPIGAUGES": [{"ggno": 0, "symb": "1101", "ggdd": DATE}]}}]}}


def bodies():
    """The reply body of each query with the records above."""
    return {
        "realized_gains_and_loses": realized_body(realized(), realized(opsh=3000, oppr=36, XBBOPAST=[{"jodo10060": 500}])),
        "realized_gains_and_loses_summary": realized_body(realized(), realized(opsh=3000, oppr=36,
                                                                                 XBBOPAST=[{"jodo10060": 500}])),
        "query_settlement": {"XBBOPACCS": {"ptid": "26", "comp": 6460, "XBBOPACCS": [
            settlement_day(cror1=735500, dbor1=770500, crtx10=313, crmx10=320, crtx20=0, crmx20=2309,
                           cror1000=1429513, dbor1000=0, curr="TWD"),
            {"date": "2025/01/03"}]}},
        "inventories": {"XBFTXACC": {"XBBACCFSS": {"XBBACCFSS": [position(), position(symb="2881", fsno=3)]}}},
        "unrealized_gains_and_loses": {"XBBASLDRS": {"XBBASLDRS": [{"XBBASSETS": {"XBBASSETS": [unrealized()]}}]}},
        "bank_remain": {"XBBASLDRS": {"XBBASLDRS": [{"XBBASLDRS": {"XBBASLDRS": [balance(curr="USD"),
                                                                                  balance()]}}]}},
        "maintenance": {"XPXFIAST": maintenance_object()},
    }


# method, operation, interface, body keys of its request
QUERIES = [
    ("inventories", "WktXBFTXAcc", "ICPXBF", {"lino": "0", "sess": "0", "txcp": "IK1SBB"}),
    ("bank_remain", "RepXBBASLDR", "ICPXBB", {"asac": "0", "txcp": "-"}),
    ("unrealized_gains_and_loses", "RepXBBASLDR", "ICPXBB", {"_oxtp": "301", "asac": "0", "txcp": "WTQ"}),
    ("realized_gains_and_loses", "RepXBBOPLDR", "ICPXBB",
     {"_oxtp": "301", "agld": DATE, "asac": "0", "date": DATE, "peri": "9", "txcp": "WTQ"}),
    ("realized_gains_and_loses_summary", "RepXBBOPLDR", "ICPXBB",
     {"_oxtp": "301", "agld": DATE, "asac": "0", "date": DATE, "peri": "9", "txcp": "WTQ"}),
    ("query_settlement", "RepXBBOPLDR", "ICPXBB", {"_oxtp": "300", "asac": "0", "peri": "5"}),
    ("maintenance", "MTMXPXFIAST", "XCPRAL", {"asac": "0", "mode": "0", "ptid": "26", "txcp": "1001"}),
]
DATED = {"realized_gains_and_loses", "realized_gains_and_loses_summary"}
METHODS = [q[0] for q in QUERIES]
OPERATION = {q[0]: q[1] for q in QUERIES}


def reply_with(gateway, method, body=None, **action):
    """Scripts the reply of the method's request (after the day-trade information that dates it, for
    the realized queries)."""
    if method in DATED:
        gateway.reply("RepXBIFSINS", count=1, status={}, body=INFO_BODY)
    if body is not None:
        action = dict(action, body=body)
    gateway.reply(OPERATION[method], count=1, **dict({"status": {}}, **action))


def query(accounting, method, account):
    if method == "query_settlement":
        return accounting.query_settlement(account, "3d")
    return getattr(accounting, method)(account)


@pytest.mark.parametrize("method, oprn, intf, body", QUERIES)
def test_each_query_sends_its_request_byte_for_byte(trader, gateway, method, oprn, intf, body):
    reply_with(gateway, method, bodies()[method])
    result = query(trader.accounting, method, trader.account)
    assert result.is_success, result.message
    frame = gateway.wait_frames(1, oprn=oprn)[0]
    params = dict(COMMON, **body)
    text = json.dumps({k: params[k] for k in sorted(params, key=str.encode)}, separators=(",", ":"))
    assert frame["data"] == ('{"_intf":"%s","_oprn":"%s","_requestID":"%s"}' % (intf, oprn, frame["request_id"]) +
                             text).encode()


def test_inventories_read_into_inventory_objects(trader, gateway):
    reply_with(gateway, "inventories", bodies()["inventories"])
    result = trader.accounting.inventories(trader.account)
    assert (result.is_success, result.message) == (True, None)
    stock, margin = result.data
    assert type(stock).__name__ == "Inventory" and type(stock.odd).__name__ == "InventoryOdd"
    assert (stock.date, stock.account, stock.branch_no, stock.stock_no, stock.order_type) == (
        "2023/10/16", "26", "6460", "2330", OrderType.Stock)
    assert [getattr(stock, f) for f in FIGURES] == [1000 * (i + 1) for i in range(9)]
    assert [getattr(stock.odd, f) for f in FIGURES] == list(range(1, 10))
    # Only a Stock position keeps its odd lots.
    assert margin.order_type == OrderType.Margin and [getattr(margin.odd, f) for f in FIGURES] == [0] * 9
    assert stock.odd is not stock.odd  # a new object on every read
    # The odd-lot part has no text form of its own: Python's default repr.
    odd = stock.odd
    assert repr(odd).startswith("<_kavro_oqa.InventoryOdd object at 0x") and str(odd) == repr(odd)
    text = repr(stock)
    assert text == str(stock)
    assert text.startswith('Inventory {\n    date: "2023/10/16",\n    account: "26",\n    branch_no: "6460",\n'
                           '    stock_no: "2330",\n    order_type: Stock,\n    lastday_qty: 1000,\n')
    assert text.endswith("    odd: InventoryOdd {\n        lastday_qty: 1,\n        buy_qty: 2,\n"
                         "        buy_filled_qty: 3,\n        buy_value: 4,\n        today_qty: 5,\n"
                         "        tradable_qty: 6,\n        sell_qty: 7,\n        sell_filled_qty: 8,\n"
                         "        sell_value: 9,\n    },\n}")
    with pytest.raises(AttributeError):
        stock.stock_no = "2881"
    with pytest.raises(TypeError, match="^No constructor defined$"):
        type(stock)()


def test_bank_remain_is_the_twd_balance(trader, gateway):
    reply_with(gateway, "bank_remain", bodies()["bank_remain"])
    result = trader.accounting.bank_remain(trader.account)
    assert result.is_success, result.message
    remain = result.data
    assert type(remain).__name__ == "BankRemain"
    assert (remain.branch_no, remain.account, remain.currency, remain.balance, remain.available_balance) == (
        "6460", "26", "TWD", 666666, 555555)
    assert str(remain) == repr(remain) == ('BankRemain {\n    branch_no: "6460",\n    account: "26",\n'
                                           '    currency: "TWD",\n    balance: 666666,\n'
                                           '    available_balance: 555555,\n}')


def test_unrealized_gains_and_loses_read_into_unrealized_data(trader, gateway):
    reply_with(gateway, "unrealized_gains_and_loses", bodies()["unrealized_gains_and_loses"])
    result = trader.accounting.unrealized_gains_and_loses(trader.account)
    assert result.is_success, result.message
    [data] = result.data
    assert type(data).__name__ == "UnrealizedData"
    assert (data.date, data.account, data.branch_no, data.stock_no, data.buy_sell, data.order_type, data.cost_price,
            data.tradable_qty, data.today_qty, data.unrealized_profit, data.unrealized_loss) == (
        "2023/10/16", "26", "6460", "2330", BSAction.Buy, OrderType.Margin, 50.0, 2000, 1000, 48650, 0)
    assert isinstance(data.cost_price, float)
    assert repr(data).startswith('UnrealizedData {\n    date: "2023/10/16",\n    branch_no: "6460",\n'
                                 '    account: "26",\n')
    assert "    cost_price: 50.0,\n" in repr(data)


@pytest.mark.parametrize("method, data", [
    ("inventories", []),
    ("unrealized_gains_and_loses", []),
    ("realized_gains_and_loses", []),
    ("realized_gains_and_loses_summary", []),
    ("bank_remain", None),  # the balance, settlement and maintenance queries without data fail
    ("query_settlement", None),
    ("maintenance", None),
])
def test_a_reply_without_records(trader, gateway, method, data):
    reply_with(gateway, method)
    result = query(trader.accounting, method, trader.account)
    if data is None:
        assert (result.is_success, result.message, result.data) == (False, "查無資料", None)
    else:
        assert (result.is_success, result.message, result.data) == (True, None, data)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("status, message", [
    ({"code": 1, "erro": "-2200", "cause": "查無資料明細"}, "查無資料明細"),
    ({"code": 5, "erro": "E5", "cause": "系統忙碌中"}, "系統忙碌中"),
])
def test_gateway_status_errors_become_failed_results(trader, gateway, method, status, message):
    reply_with(gateway, method, status=status)
    result = query(trader.accounting, method, trader.account)
    assert (result.is_success, result.message, result.data) == (False, message, None)


@pytest.mark.parametrize("method, body, message", [
    ("inventories", {"XBFTXACC": {"XBBACCFSS": {"XBBACCFSS": [position(), position(comp="6460")]}}},
     '回傳格式解析失敗: 原因 invalid type: string "6460", expected f64 請洽所屬營業員'),
    ("unrealized_gains_and_loses",
     {"XBBASLDRS": {"XBBASLDRS": [{"XBBASSETS": {"XBBASSETS": [unrealized(aspr="50")]}}]}},
     '回傳格式解析失敗: 原因 invalid type: string "50", expected f64 請洽所屬營業員'),
    ("bank_remain", {"XBBASLDRS": {"XBBASLDRS": [{"XBBASLDRS": {"XBBASLDRS": [balance(dbor=666666.0)]}}]}},
     "invalid type: floating point `666666.0`, expected i64"),
    ("bank_remain", {"XBBASLDRS": {"XBBASLDRS": [{"XBBASLDRS": {"XBBASLDRS": [balance(curr="USD")]}}]}},
     "此帳戶之交割銀行不在銀行餘額查詢支援範圍，目前支援範圍請參閱官方文件或洽營業員"),
    ("realized_gains_and_loses_summary", realized_body(realized(), realized(comp="6460")),
     '回傳格式解析失敗: 原因 invalid type: string "6460", expected f64 請洽所屬營業員'),
    ("query_settlement", {"XBBOPACCS": {"ptid": "26", "comp": "6460", "XBBOPACCS": []}}, "查無資料"),
    ("query_settlement", {"XBBOPACCS": {"ptid": "26", "comp": 6460, "XBBOPACCS": [{"XBBOPLDRS": None}]}},
     "回傳格式解析失敗: 原因 missing field `date` 請洽所屬營業員"),
])
def test_unreadable_records_become_failed_results(trader, gateway, method, body, message):
    reply_with(gateway, method, body)
    result = query(trader.accounting, method, trader.account)
    assert (result.is_success, result.message, result.data) == (False, message, None)


@pytest.mark.parametrize("method", METHODS)
def test_a_futopt_account_or_a_logged_out_sdk_sends_nothing(trader, gateway, method):
    assert query(trader.accounting, method, trader.futopt_account).message == ACCOUNT_TYPE_TEXT
    assert trader.logout()
    assert query(trader.accounting, method, trader.account).message == ACCOUNT_TYPE_TEXT
    assert [f for f in gateway.frames() if f["oprn"] in {OPERATION[method], "RepXBIFSINS"}] == []


def test_an_api_key_without_stock_accounting_sends_nothing(gateway, pki, cert):
    core, account = apikey_login_granted(gateway, pki, cert, STOCK_TRADING)
    futopt_account = core.accounts[1]
    for method in METHODS:
        # The account is checked before the key, the realized queries' dating step included.
        result = query(core.accounting, method, futopt_account)
        assert (method, result.is_success, result.message) == (method, False, ACCOUNT_TYPE_TEXT)
        if method in DATED:  # answered, so that a dating step sent by mistake shows as its frame
            gateway.reply("RepXBIFSINS", count=1, status={}, body=INFO_BODY)
        result = query(core.accounting, method, account)
        assert (result.is_success, result.message, result.data) == (False, PERMISSION_TEXT, None)
    assert not [f for f in gateway.frames() if f["oprn"] in set(OPERATION.values()) | {"RepXBIFSINS"}]
    core.shutdown()


@pytest.mark.parametrize("method", METHODS)
def test_arguments_and_documentation(trader, gateway, method):
    bound = getattr(trader.accounting, method)
    extra = ["3d"] if method == "query_settlement" else []
    with pytest.raises(TypeError) as raised:
        bound("26", *extra)
    assert str(raised.value) == "argument 'account': 'str' object cannot be converted to 'Account'"
    with pytest.raises(TypeError) as raised:
        bound()
    missing = "2 required positional arguments: 'account' and 'range'" if extra else \
        "1 required positional argument: 'account'"
    assert str(raised.value) == f"Accounting.{method}() missing {missing}"
    assert gateway.frames(oprn=OPERATION[method]) == []
    assert getattr(type(trader.accounting), method).__text_signature__ == (
        "($self, account, range)" if extra else "($self, account)")
    assert bound.__doc__.splitlines()[0] == {
        "inventories": "Check your inventories data and transactions record",
        "bank_remain": "Query bank remains balance",
        "unrealized_gains_and_loses": "Check your unrealized gain and loss detail",
        "realized_gains_and_loses": "Check account realized gain and loss detail",
        "realized_gains_and_loses_summary": "Check account realized gain and loss summary",
        "query_settlement": "Check account’s settlement amount",
        "maintenance": "Check account’s maintenance data",
    }[method]
    reply_with(gateway, method, bodies()[method])
    kwargs = {"range": "3d"} if extra else {}
    assert bound(account=trader.account, **kwargs).is_success


def test_method_table_order(trader):
    names = [n for n in type(trader.accounting).__dict__ if not n.startswith("__")]
    assert names == ["unrealized_gains_and_loses", "realized_gains_and_loses", "realized_gains_and_loses_summary",
                     "query_settlement", "maintenance", "inventories", "bank_remain"]


def test_realized_records_and_their_summary(trader, gateway):
    reply_with(gateway, "realized_gains_and_loses", bodies()["realized_gains_and_loses"])
    result = trader.accounting.realized_gains_and_loses(trader.account)
    assert result.is_success, result.message
    first, second = result.data
    assert type(first).__name__ == "Realized"
    assert (first.date, first.branch_no, first.account, first.stock_no, first.buy_sell, first.filled_qty,
            first.filled_price, first.order_type, first.realized_profit, first.realized_loss) == (
        "2025/01/02", "6460", "26", "1101", BSAction.Sell, 1000, 35.0, OrderType.Stock, 0, 203)
    assert (second.realized_profit, second.realized_loss) == (500, 0)
    assert len(repr(first).splitlines()) == 12 and "    filled_price: 35.0,\n" in repr(first)

    reply_with(gateway, "realized_gains_and_loses_summary", bodies()["realized_gains_and_loses_summary"])
    result = trader.accounting.realized_gains_and_loses_summary(trader.account)
    assert result.is_success, result.message
    [summary] = result.data
    assert type(summary).__name__ == "RealizedSummary"
    assert (summary.start_date, summary.end_date, summary.branch_no, summary.account, summary.stock_no,
            summary.buy_sell, summary.order_type, summary.filled_qty, summary.realized_profit_and_loss) == (
        DATE, DATE, "6460", "26", "1101", BSAction.Sell, OrderType.Stock, 4000, 297)
    assert math.isclose(summary.filled_avg_price, 35.75)
    assert str(summary) == repr(summary) and repr(summary).startswith(
        'RealizedSummary {\n    start_date: "2025/01/03",\n    end_date: "2025/01/03",\n')


def test_money_beyond_32_bits_and_zero_quantities(trader, gateway):
    big, loss = 3_000_000_000, 2 ** 40
    reply_with(gateway, "inventories", {"XBFTXACC": {"XBBACCFSS": {"XBBACCFSS": [position(fsdm=big, fscn=big)]}}})
    [stock] = trader.accounting.inventories(trader.account).data
    assert (stock.buy_value, stock.odd.sell_value) == (big, big)

    reply_with(gateway, "unrealized_gains_and_loses", {"XBBASLDRS": {"XBBASLDRS": [{"XBBASSETS": {"XBBASSETS": [
        unrealized(jodo30060=big, joco30060=loss)]}}]}})
    [position_] = trader.accounting.unrealized_gains_and_loses(trader.account).data
    assert (position_.unrealized_profit, position_.unrealized_loss) == (big, loss)

    # Quantities that sum to 0 have no average price: None, not NaN.
    body = realized_body(realized(XBBOPAST=[{"jodo10060": big}]), realized(opsh=-1000),
                         realized(symb="2330", opsh=2 ** 31 - 1), realized(symb="2330", opsh=2 ** 31 - 1))
    reply_with(gateway, "realized_gains_and_loses", body)
    assert trader.accounting.realized_gains_and_loses(trader.account).data[0].realized_profit == big
    reply_with(gateway, "realized_gains_and_loses_summary", body)
    cancelled, large = trader.accounting.realized_gains_and_loses_summary(trader.account).data
    assert (cancelled.filled_qty, cancelled.filled_avg_price, cancelled.realized_profit_and_loss) == (0, None, big - 203)
    assert "    filled_avg_price: None,\n" in repr(cancelled)
    assert (large.filled_qty, large.filled_avg_price) == (2 ** 32 - 2, 35.0)


def test_realized_fails_with_the_error_of_its_dating_query(trader, gateway):
    gateway.reply("RepXBIFSINS", count=1, status={"code": 1, "erro": "-2200", "cause": "無當沖資訊"})
    result = trader.accounting.realized_gains_and_loses(trader.account)
    assert (result.is_success, result.message, result.data) == (False, "無當沖資訊", None)
    assert gateway.frames(oprn="RepXBBOPLDR") == []


@pytest.mark.parametrize("range_, peri", [("3d", "5"), ("0d", "0"), ("7d", "0"), ("3D", "0"), ("", "0")])
def test_settlement_range_picks_the_period(trader, gateway, range_, peri):
    reply_with(gateway, "query_settlement", bodies()["query_settlement"])
    result = trader.accounting.query_settlement(trader.account, range_)
    assert result.is_success, result.message
    assert gateway.wait_frames(1, oprn="RepXBBOPLDR")[0]["params"]["peri"] == peri


def test_settlement_data_objects(trader, gateway):
    reply_with(gateway, "query_settlement", bodies()["query_settlement"])
    data = trader.accounting.query_settlement(trader.account, "0d").data
    assert type(data).__name__ == "SettlementData"
    account = data.account
    assert type(account).__name__ == "Account" and (account.branch_no, account.account) == ("6460", "26")
    assert not hasattr(account, "account_type")
    assert data.details is not data.details  # a new list on every read
    full, empty = data.details
    assert type(full).__name__ == "Settlement"
    assert (full.date, full.settlement_date, full.buy_value, full.buy_fee, full.buy_settlement, full.buy_tax,
            full.sell_value, full.sell_fee, full.sell_settlement, full.sell_tax, full.total_bs_value, full.total_fee,
            full.total_tax, full.total_settlement_amount, full.currency) == (
        "2025/01/02", "2025/01/06", 735500, 313, -1429513, 0, 770500, 320, 0, 2309, 1506000, 633, 2309, -1429513,
        "TWD")
    assert empty.date == "2025/01/03" and empty.total_bs_value is None and empty.currency is None
    assert repr(full).startswith("<") and repr(account).startswith("<")  # no text form of their own
    text = str(data)
    assert text == repr(data)
    assert text.startswith('SettlementData {\n    account: AccountRes {\n        branch_no: "6460",\n'
                           '        account: "26",\n    },\n    details: [\n        Settlement {\n'
                           '            date: "2025/01/02",\n            settlement_date: "2025/01/06",\n')
    assert text.endswith('            currency: None,\n        },\n    ],\n}')


def test_settlement_range_must_be_text(trader, gateway):
    with pytest.raises(TypeError) as raised:
        trader.accounting.query_settlement(trader.account, 3)
    assert str(raised.value) == "argument 'range': 'int' object cannot be converted to 'PyString'"
    assert gateway.frames(oprn="RepXBBOPLDR") == []


def test_maintenance_data_objects(trader, gateway):
    body = {"XPXFIAST": maintenance_object(maintenance_position(), maintenance_position(symb="2881", txtr=None))}
    reply_with(gateway, "maintenance", body)
    result = trader.accounting.maintenance(trader.account)
    assert result.is_success, result.message
    data = result.data
    assert type(data).__name__ == "MaintenanceData"
    assert (data.date, data.branch_no, data.account) == ("2023/10/18", "6460", "26")
    summary = data.maintenance_summary
    assert type(summary).__name__ == "MaintenanceSummary"
    assert (summary.margin_value, summary.shortsell_value, summary.shortsell_margin, summary.collateral,
            summary.margin_loan_amt, summary.maintenance_ratio) == (3000000000, 0, None, 12, 1800000, 150.0)
    assert isinstance(summary.maintenance_ratio, float)
    first, second = data.maintenance_detail
    assert type(first).__name__ == "MaintenanceDetail"
    assert (first.stock_no, first.order_no, first.order_type, first.quantity, first.price, first.cost_price,
            first.shortsell_margin, first.collateral, first.margin_loan_amt, first.maintenance_ratio,
            first.collateral_interest, first.margin_interest, first.shortsell_interest) == (
        "2330", "x0001", OrderType.Margin, 1000, 500.5, 480.0, None, 12.5, 3000000000, 150.0, None, 1.25, None)
    assert isinstance(first.cost_price, float) and second.order_type is None
    assert data.maintenance_detail is not data.maintenance_detail
    assert repr(summary).startswith("<") and repr(first).startswith("<")  # no text form of their own
    text = str(data)
    assert text == repr(data)
    assert text.startswith('MaintenanceData {\n    date: "2023/10/18",\n    branch_no: "6460",\n    account: "26",\n'
                           "    maintenance_summary: MaintenanceSummary {\n        margin_value: 3000000000,\n")
    assert "        maintenance_ratio: 150.0,\n    },\n    maintenance_detail: [\n        MaintenanceDetail {\n" in text
    assert "            maintenance_ratio: 150,\n" in text and "            order_type: None,\n" in text
    assert text.endswith("            shortsell_interest: None,\n        },\n    ],\n}")
    with pytest.raises(AttributeError):
        data.date = "x"


@pytest.mark.parametrize("body, expected", [
    ("text", "Empty response"),
    ({"XPXFIAST": None}, "查無資料"),
    ({"XPXFIAST": maintenance_object(XPXFSINSS={"XPXFSINSS": None})},
     "回傳格式解析失敗: 原因 invalid type: null, expected a sequence 請洽所屬營業員"),
])
def test_maintenance_reply_failures(trader, gateway, body, expected):
    gateway.reply("MTMXPXFIAST", count=1, body=body)
    result = trader.accounting.maintenance(trader.account)
    assert (result.is_success, result.message, result.data) == (False, expected, None)


def test_maintenance_falls_back_to_the_account_and_the_zero_summary(trader, gateway):
    reply_with(gateway, "maintenance", {"XPXFIAST": {"scvd": None, "comp": "x", "scrn": "1"}})
    data = trader.accounting.maintenance(trader.account).data
    assert (data.branch_no, data.account, data.maintenance_detail) == ("6460", "26", [])
    assert len(data.date) == 8 and data.date.isdigit()
    assert str(data).endswith("    maintenance_summary: MaintenanceSummary {\n        margin_value: 0,\n"
                              "        shortsell_value: 0,\n        shortsell_margin: None,\n        collateral: None,\n"
                              "        margin_loan_amt: 0,\n        maintenance_ratio: 0.0,\n    },\n"
                              "    maintenance_detail: [],\n}")
