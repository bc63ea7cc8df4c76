"""CustomReturnType and the login Account: attributes, text forms, and the collector. Objects come
from the probe module, which makes them exactly as the module's operations do."""
import gc
import sys

import pytest

from sdk_helpers import load_probe

Harness = load_probe("_kavro_callback_probe").Harness

make_result, make_account = Harness.make_result, Harness.make_account


def public(cls):
    return [name for name in vars(cls) if not name.startswith("_")]


def test_failure_prints_its_message_unquoted_and_data_none():
    message = 'Login Error "bad" \\ 密碼錯誤\nsecond line'
    result = make_result(False, message)
    expected = "Result {\n  is_success: False,\n  message: " + message + ",\n  data: None\n}"
    assert str(result) == repr(result) == expected
    assert (result.is_success, result.message, result.data) == (False, message, None)


def test_success_prints_list_data_with_each_account_in_its_multi_line_form():
    accounts = [make_account("王小明", "6460", "26", "stock"), make_account('A "B"\t\x01', "6460", "1234567", "futopt")]
    result = make_result(True, None, accounts)
    first = 'Account {\n    name: "王小明",\n    branch_no: "6460",\n    account: "26",\n    account_type: "stock",\n}'
    second = ('Account {\n    name: "A \\"B\\"\\t\\u{1}",\n    branch_no: "6460",\n    account: "1234567",\n'
              '    account_type: "futopt",\n}')
    assert str(accounts[0]) == repr(accounts[0]) == first
    assert str(accounts[1]) == second
    assert str(result) == repr(result) == f"Result {{\n  is_success: True,\n  message: None,\n  data: [{first}, {second}]\n}}"


def test_attributes_are_read_only_in_their_declared_order():
    data = ["kept"]
    result = make_result(True, None, data)
    account = make_account("n", "b", "a", "stock")
    assert public(type(result)) == ["is_success", "data", "message"]
    assert public(type(account)) == ["name", "account", "branch_no", "account_type"]
    assert result.data is data and result.data is result.data
    assert (account.name, account.branch_no, account.account, account.account_type) == ("n", "b", "a", "stock")
    for obj, name in [(result, "is_success"), (result, "data"), (result, "message"), (account, "name"),
                      (account, "account_type")]:
        before = getattr(obj, name)
        with pytest.raises(AttributeError):
            setattr(obj, name, before)
        with pytest.raises(AttributeError):
            delattr(obj, name)
        with pytest.raises(AttributeError):
            obj.other = 1
        assert getattr(obj, name) == before


def test_message_is_a_new_str_on_every_read():
    result = make_result(False, "Not Login Error, and a longer text")
    assert result.message == result.message and result.message is not result.message


def test_classes_have_no_constructor_and_their_documentation():
    result, account = make_result(True), make_account("n", "b", "a", "stock")
    for cls in (type(result), type(account)):
        with pytest.raises(TypeError, match="^No constructor defined$"):
            cls()
        with pytest.raises(TypeError):
            class Sub(cls):  # noqa: F841
                pass
    assert type(result).__name__ == "CustomReturnType" and type(result).__doc__ is None
    assert type(account).__name__ == "Account" and type(account).__doc__ == "Account"


def test_data_whose_str_raises_is_shown_by_type_name_and_reported(monkeypatch):
    class Unprintable:
        def __str__(self):
            raise RuntimeError("no text")

    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    bad = Unprintable()
    result = make_result(True, None, bad)
    assert str(result) == "Result {\n  is_success: True,\n  message: None,\n  data: <unprintable Unprintable object>\n}"
    assert len(seen) == 1 and seen[0].object is bad and isinstance(seen[0].exc_value, RuntimeError)


def test_a_result_in_a_reference_cycle_is_collected():
    freed = []

    class Holder:
        def __del__(self):
            freed.append(True)

    holder = Holder()
    holder.result = make_result(True, None, holder)
    del holder
    gc.collect()
    assert freed == [True]
