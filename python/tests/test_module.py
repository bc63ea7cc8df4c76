"""The module object: registration order, __all__, version, the method tables of the operation classes,
what importing must not do, and the documentation of the input attributes that says something about
their value."""
import ctypes
import os
import subprocess
import sys
import textwrap

import pytest

import _kavro_oqa
from sdk_helpers import recording_sdk

# The registration order of the module's classes: all 40 of them, in exactly this order.
REGISTRATION_ORDER = [
    "CoreSDK", "Order", "TimeInForce", "OrderType", "PriceType", "MarketType", "Market", "BSAction",
    "CallPut", "StockType", "TesmiRealtime", "Condition", "TriggerContent", "TradingType", "Operator",
    "TimeSliceOrderType", "StopSign", "TPSLOrder", "TPSLWrapper", "ConditionOrder", "ConditionMarketType",
    "ConditionOrderType", "ConditionPriceType", "ConditionDayTrade", "ConditionStatus", "SplitDescription",
    "TrailOrder", "Direction", "HistoryStatus", "FutOptOrder", "FutOptOrderType", "FutOptTrailOrder",
    "FutOptPriceType", "FutOptMarketType", "FutOptTPSLOrder", "FutOptTPSLWrapper", "FutOptConditionOrder",
    "FutOptConditionMarketType", "FutOptConditionPriceType", "FutOptConditionOrderType",
]

ENUMERATIONS = [
    "TimeInForce", "OrderType", "PriceType", "MarketType", "Market", "BSAction", "CallPut", "StockType",
    "TriggerContent", "TradingType", "Operator", "TimeSliceOrderType", "StopSign", "ConditionMarketType",
    "ConditionOrderType", "ConditionPriceType", "ConditionStatus", "Direction", "HistoryStatus",
    "FutOptOrderType", "FutOptPriceType", "FutOptMarketType", "FutOptConditionMarketType",
    "FutOptConditionPriceType", "FutOptConditionOrderType",
]

NOT_REGISTERED = [
    "Stock", "Futopt", "Accounting", "FutoptAccounting", "CustomReturnType", "Account", "OrderResult",
    "BatchResult", "ModifyPrice", "ModifyQuantity", "FutOptOrderResult", "FutOptModifyPrice",
    "FutOptModifyLot", "BankRemain", "ConditionDetail", "Recover", "SymbolQuote", "Oxtp", "PanicException",
]


# The whole method tables of Stock and Futopt, in their order: the order methods, then (Stock) the
# quota methods, the smart-order methods, and the quote, reservation and transfer methods last.
STOCK_METHODS = [
    "place_order", "get_order_results", "get_order_results_detail", "cancel_order", "modify_price", "modify_quantity",
    "order_history", "filled_history", "make_modify_price_obj", "make_modify_quantity_obj", "batch_place_order",
    "batch_modify_quantity", "batch_modify_price", "batch_cancel_order", "batch_order_lists", "batch_order_detail",
    "margin_quota", "daytrade_and_stock_info",
    "single_condition", "multi_condition", "single_condition_stop", "multi_condition_stop", "trail_profit",
    "time_slice_order", "single_condition_day_trade", "multi_condition_day_trade", "get_time_slice_order",
    "get_condition_history", "get_condition_order", "cancel_condition_orders", "get_condition_order_by_id",
    "get_condition_daytrade_by_id", "get_trail_order", "get_trail_history",
    "query_symbol_quote", "query_symbol_snapshot", "reserve_cash", "query_reserves", "reserve_stock",
    "query_reserved_stocks", "query_transfer_inventory", "transfer_stock", "query_transfers",
]
FUTOPT_METHODS = [
    "place_order", "cancel_order", "make_modify_price_obj", "make_modify_lot_obj", "modify_price", "modify_lot",
    "get_order_results", "get_order_results_detail", "order_history", "filled_history", "batch_place_order",
    "batch_modify_lot", "batch_modify_price", "batch_cancel_order", "batch_order_lists", "batch_order_detail",
    "query_estimate_margin", "convert_symbol", "single_condition", "multi_condition", "time_slice_order",
    "get_time_slice_order", "get_condition_history", "get_condition_order", "cancel_condition_orders",
    "trail_profit", "get_trail_order", "get_trail_history", "get_condition_order_by_id",
]


@pytest.mark.parametrize("attribute, names", [("stock", STOCK_METHODS), ("futopt", FUTOPT_METHODS)])
def test_operation_classes_list_their_methods_in_table_order(gateway, attribute, names):
    core = recording_sdk(gateway)
    try:
        assert [n for n in vars(type(getattr(core, attribute))) if not n.startswith("_")] == names
    finally:
        core.shutdown()


def test_all_lists_registered_classes_in_order_then_version():
    names = _kavro_oqa.__all__
    assert names[-1] == "version"
    classes = names[:-1]
    assert classes == REGISTRATION_ORDER
    assert set(ENUMERATIONS) <= set(classes)
    for name in classes:
        assert isinstance(getattr(_kavro_oqa, name), type)
        assert getattr(_kavro_oqa, name).__name__ == name


def test_module_attributes_are_all_and_in_registration_order():
    public = [k for k in vars(_kavro_oqa) if not k.startswith("__")]
    assert public == _kavro_oqa.__all__


@pytest.mark.parametrize("name", NOT_REGISTERED)
def test_unregistered_classes_are_not_module_attributes(name):
    assert not hasattr(_kavro_oqa, name)
    with pytest.raises(ImportError):
        exec(f"from _kavro_oqa import {name}", {})


def test_version():
    assert _kavro_oqa.version() == "2.5.0"
    assert _kavro_oqa.version.__text_signature__ == "()"
    assert _kavro_oqa.version.__doc__ is None
    with pytest.raises(TypeError) as excinfo:
        _kavro_oqa.version(1)
    assert str(excinfo.value) == "_kavro_oqa.version() takes no arguments (1 given)"


def test_second_initialisation_in_one_process_is_refused():
    # The import system caches the module; calling the initialisation function again is what a
    # second interpreter would do.
    init = ctypes.PyDLL(_kavro_oqa.__file__).PyInit__kavro_oqa
    init.restype = ctypes.py_object
    with pytest.raises(ImportError, match="only once per process"):
        init()
    assert _kavro_oqa.version() == "2.5.0"


def test_a_sub_interpreters_import_is_refused(tmp_path):
    # The real import path of a second interpreter in the same process: it must reach the
    # initialisation function (and so its refusal), not a copy of the first interpreter's module.
    outcome = tmp_path / "outcome"
    code = textwrap.dedent(
        f"""
        try:
            import _kavro_oqa
        except ImportError as e:
            result = "ImportError: " + str(e)
        else:
            result = "imported"
        open({str(outcome)!r}, "w").write(result)
        """
    )
    script = textwrap.dedent(
        f"""
        import _kavro_oqa
        try:
            import _testcapi
        except ImportError:
            # An isolated interpreter (3.12 on) may refuse the module before its initialisation.
            import _xxsubinterpreters as interpreters
            interpreters.run_string(interpreters.create(), {code!r})
            print("isolated", _kavro_oqa.version())
        else:
            _testcapi.run_in_subinterp({code!r})
            print("legacy", _kavro_oqa.version())
        """
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=60)
    if "No module named '_xxsubinterpreters'" in done.stderr:
        pytest.skip("this Python has no way to run a sub-interpreter")
    assert done.returncode == 0, done.stderr
    kind, version = done.stdout.split()
    assert version == "2.5.0"
    if kind == "legacy" or sys.version_info < (3, 12):
        assert outcome.read_text() == "ImportError: the _kavro_oqa module can be initialised only once per process"
    else:
        assert outcome.read_text().startswith("ImportError: ")


def test_reimport_returns_the_cached_module():
    import importlib

    assert importlib.import_module("_kavro_oqa") is _kavro_oqa


def test_import_starts_no_thread_and_creates_no_log(tmp_path):
    script = textwrap.dedent(
        """
        import os, threading
        def threads():
            return threading.active_count(), len(os.listdir("/proc/self/task"))
        before = threads()
        import _kavro_oqa
        _kavro_oqa.BSAction.Buy
        after = threads()
        print(before == after, os.path.exists("log"))
        """
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["True", "False"]
    assert list(tmp_path.iterdir()) == []


# The attributes whose documentation says something about their value.
@pytest.mark.parametrize("attribute, doc", [
    ("FutOptOrder.time_in_force", "ROD/FOK/IOC"),
    ("FutOptOrder.symbol2", "second symbol"),
    ("FutOptOrder.buy_sell2", "second buy_sell"),
    ("FutOptOrder.oxtp", "交易類別"),
    ("FutOptOrder.user_def", "用戶端編號"),
    ("TPSLOrder.time_in_force", "ROD/FOK/IOC"),
    ("FutOptTPSLOrder.time_in_force", "ROD/FOK/IOC"),
    ("FutOptConditionOrder.time_in_force", "ROD/FOK/IOC"),
    ("TPSLOrder.trigger", "trigger"),
    ("FutOptTPSLOrder.trigger", "trigger"),
])
def test_attribute_documentation(attribute, doc):
    class_name, name = attribute.split(".")
    assert getattr(getattr(_kavro_oqa, class_name), name).__doc__ == doc
