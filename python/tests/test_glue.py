"""The glue layer through the test probe module: argument binding and its error texts, the
PanicException boundary, borrow conflicts and attribute writes of model objects."""
import inspect
import signal

import pytest

from sdk_helpers import load_probe


probe = load_probe("_kavro_glue_probe")
Probe, Sample, BSAction = probe.Probe, probe.Sample, probe.BSAction


# --- call shape: the same words CPython uses for a Python function of the same parameters ---

def shape(a, b, c, d=None):
    return a, b, c, d


def one(only):
    return only


def none():
    return None


@pytest.mark.parametrize(
    "function, reference, args, kwargs",
    [
        (Probe.shape, shape, (), {}),
        (Probe.shape, shape, (1,), {}),
        (Probe.shape, shape, (1, 2), {}),
        (Probe.shape, shape, (), {"b": 1}),
        (Probe.shape, shape, (1, 2, 3, 4, 5), {}),
        (Probe.shape, shape, (1, 2, 3), {"e": 1}),
        (Probe.shape, shape, (1, 2, 3), {"a": 1}),
        (Probe.shape, shape, (1, 2, 3, 4, 5), {"a": 1}),
        (Probe.one, one, (1, 2), {}),
        (Probe.one, one, (), {}),
        (Probe.none, none, (1,), {}),
        (Probe.none, none, (1, 2), {}),
        (Probe.none, none, (), {"x": 1}),
    ],
)
def test_call_shape_errors_use_cpython_wording(function, reference, args, kwargs):
    with pytest.raises(TypeError) as ours:
        function(*args, **kwargs)
    with pytest.raises(TypeError) as theirs:
        reference(*args, **kwargs)
    expected = str(theirs.value).replace(f"{reference.__name__}()", f"Probe.{reference.__name__}()", 1)
    assert str(ours.value) == expected


def test_call_shape_errors_of_constructors_name_new():
    with pytest.raises(TypeError) as excinfo:
        Sample()
    assert str(excinfo.value) == "Sample.__new__() missing 2 required positional arguments: 'text' and 'number'"


def test_arguments_bind_by_position_and_keyword_in_any_order():
    assert Probe.shape(1, 2, 3) == (1, 2, 3, None)
    assert Probe.shape(d=4, c=3, b=2, a=1) == (1, 2, 3, 4)
    assert Probe.shape(1, 2, c=3, d=None) == (1, 2, 3, None)
    assert Probe.shape(**{"a": 1, "b": 2, "c": 3}) == (1, 2, 3, None)


# --- refusals of one argument ---

class Weird:
    pass


def _weird_local():
    class Local:
        pass

    return Local()


class IndexRaisingTypeError:
    def __index__(self):
        raise TypeError("bad index") from ValueError("root cause")


class CustomTypeError(TypeError):
    pass


class IndexRaisingSubclass:
    def __index__(self):
        raise CustomTypeError("custom")


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: Probe.text(5), TypeError, "argument 'text': 'int' object cannot be converted to 'PyString'"),
        (lambda: Probe.text(None), TypeError, "argument 'text': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda: Probe.text(b"x"), TypeError, "argument 'text': 'bytes' object cannot be converted to 'PyString'"),
        (lambda: Probe.text(Weird()), TypeError, "argument 'text': 'Weird' object cannot be converted to 'PyString'"),
        (lambda: Probe.text(_weird_local()), TypeError,
         "argument 'text': '_weird_local.<locals>.Local' object cannot be converted to 'PyString'"),
        (lambda: Probe.i64(1.5), TypeError, "argument 'i64': 'float' object cannot be interpreted as an integer"),
        (lambda: Probe.i64("1"), TypeError, "argument 'i64': 'str' object cannot be interpreted as an integer"),
        (lambda: Probe.i64(2**63), OverflowError, None),
        (lambda: Probe.i64(-(2**63) - 1), OverflowError, None),
        (lambda: Probe.i32(2**31), OverflowError, "out of range integral type conversion attempted"),
        (lambda: Probe.i32(-(2**31) - 1), OverflowError, "out of range integral type conversion attempted"),
        (lambda: Probe.i32(2**64), OverflowError, None),
        (lambda: Probe.u64(-1), OverflowError, None),
        (lambda: Probe.u64(2**64), OverflowError, None),
        (lambda: Probe.u16(2**16), OverflowError, "out of range integral type conversion attempted"),
        (lambda: Probe.u16(-1), OverflowError, "out of range integral type conversion attempted"),
        (lambda: Probe.real("x"), TypeError, "argument 'real': must be real number, not str"),
        (lambda: Probe.flag(1), TypeError, "argument 'flag': 'int' object cannot be converted to 'PyBool'"),
        (lambda: Probe.flag("True"), TypeError, "argument 'flag': 'str' object cannot be converted to 'PyBool'"),
        (lambda: Probe.flag(None), TypeError, "argument 'flag': 'NoneType' object cannot be converted to 'PyBool'"),
        (lambda: Probe.side(0), TypeError, "argument 'side': 'int' object cannot be converted to 'BSAction'"),
        (lambda: Probe.side(Sample("a", 1)), TypeError,
         "argument 'side': 'Sample' object cannot be converted to 'BSAction'"),
        (lambda: Probe.sample({}), TypeError, "argument 'sample': 'dict' object cannot be converted to 'Sample'"),
        (lambda: Probe.samples("ab"), TypeError, "argument 'samples': Can't extract `str` to `Vec`"),
        (lambda: Probe.samples(5), TypeError, "argument 'samples': 'int' object cannot be converted to 'Sequence'"),
        (lambda: Probe.samples({1: 2}), TypeError,
         "argument 'samples': 'dict' object cannot be converted to 'Sequence'"),
        (lambda: Probe.samples([Sample("a", 1), 1]), TypeError,
         "argument 'samples': 'int' object cannot be converted to 'Sample'"),
        (lambda: Probe.i64(IndexRaisingTypeError()), TypeError, "argument 'i64': bad index"),
        (lambda: Probe.i64(IndexRaisingSubclass()), CustomTypeError, "custom"),
        (lambda: Sample(1, 2), TypeError, "argument 'text': 'int' object cannot be converted to 'PyString'"),
        (lambda: Sample("a", 1, side=1), TypeError, "argument 'side': 'int' object cannot be converted to 'BSAction'"),
    ],
)
def test_refused_arguments(call, error, message):
    with pytest.raises(error) as excinfo:
        call()
    assert type(excinfo.value) is error
    if message is not None:
        assert str(excinfo.value) == message
    else:
        assert not str(excinfo.value).startswith("argument")


def test_renamed_type_error_keeps_the_cause():
    with pytest.raises(TypeError) as excinfo:
        Probe.i64(IndexRaisingTypeError())
    assert isinstance(excinfo.value.__cause__, ValueError)
    assert str(excinfo.value.__cause__) == "root cause"


class Index:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: Probe.text("漢字\n"), "漢字\n"),
        (lambda: Probe.i64(True), 1),
        (lambda: Probe.i64(Index()), 7),
        (lambda: Probe.i64(-(2**63)), -(2**63)),
        (lambda: Probe.i32(-(2**31)), -(2**31)),
        (lambda: Probe.u64(2**64 - 1), 2**64 - 1),
        (lambda: Probe.u64(Index()), 7),
        (lambda: Probe.u16(2**16 - 1), 2**16 - 1),
        (lambda: Probe.real(3), 3.0),
        (lambda: Probe.real(Index()), 7.0),
        (lambda: Probe.flag(False), False),
        (lambda: Probe.samples((Sample("a", 1), Sample("b", 2))), ["a", "b"]),
        (lambda: Probe.samples([]), []),
    ],
)
def test_accepted_arguments(call, expected):
    result = call()
    assert result == expected and type(result) is type(expected)


def test_enum_argument_accepts_a_member_and_returns_a_new_object():
    result = Probe.side(BSAction.Sell)
    assert result == BSAction.Sell and result is not BSAction.Sell


def test_model_argument_is_copied_at_the_call():
    original = Sample("a", 1)
    copy = Probe.sample(original)
    original.text = "changed"
    assert copy.text == "a"


# --- internal faults ---

def _panic_type():
    with pytest.raises(BaseException) as excinfo:
        Probe.fault("fault")
    return type(excinfo.value)


@pytest.mark.parametrize(
    "kind, message",
    [
        ("fault", "probe fault"),
        ("std", "index out of range in probe"),
        ("unknown", "unknown C++ exception"),
        ("released", "fault without the interpreter lock"),
        ("chained", "fault over a pending error"),
    ],
)
def test_cpp_exceptions_reach_python_as_panic_exception(kind, message):
    panic = _panic_type()
    assert panic.__name__ == "PanicException"
    assert issubclass(panic, BaseException) and not issubclass(panic, Exception)
    with pytest.raises(panic) as excinfo:
        try:
            Probe.fault(kind)
        except Exception:  # noqa: BLE001 - must not catch a fault
            pytest.fail("an ordinary handler caught an internal fault")
    assert str(excinfo.value) == message
    if kind == "chained":
        assert isinstance(excinfo.value.__context__, KeyError)
    # The interpreter is intact afterwards.
    assert Probe.shape(1, 2, 3) == (1, 2, 3, None)


class _Stop(Exception):
    pass


def _raise_stop(signum, frame):
    raise _Stop("from the handler")


def _raise_stop_while_handling(signum, frame):
    try:
        {}["handled"]
    except KeyError:
        raise _Stop("from the handler")


def _raise_stop_with_a_looping_context(signum, frame):
    first, second = KeyError("first"), ValueError("second")
    first.__context__, second.__context__ = second, first
    stop = _Stop("from the handler")
    stop.__context__ = first
    raise stop


# A fault of a call whose wait a signal handler's exception ended is not lost behind it: it ends
# the context chain of the handler's exception, behind the error the handler was handling when it
# raised (if any); a chain that a program made loop is cut where it closes.
@pytest.mark.parametrize(
    "handler, handled",
    [
        (_raise_stop, []),
        (_raise_stop_while_handling, [(KeyError, "'handled'")]),
        (_raise_stop_with_a_looping_context, [(KeyError, "'first'"), (ValueError, "second")]),
    ],
    ids=["raises", "raises while handling", "raises with a context that loops"],
)
def test_a_fault_after_a_signal_ended_the_wait_ends_the_context_chain_of_the_handlers_exception(handler, handled):
    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    try:
        with pytest.raises(_Stop) as raised:
            Probe.fault("after a signal")
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    chain = []
    context = raised.value.__context__
    while context is not None and len(chain) < 5:
        chain.append((type(context), str(context)))
        context = context.__context__
    assert chain == handled + [(_panic_type(), "fault as the wait ended")]


def test_a_fault_under_the_sdk_lock_poisons_it_for_every_later_call():
    panic = _panic_type()
    assert Probe.locked("ok") == "ok"
    with pytest.raises(panic, match="^fault under the lock$"):
        Probe.locked("fault")
    for kind in ("ok", "fault"):
        with pytest.raises(panic, match="^the SDK lock is poisoned: an earlier call failed while holding it$"):
            Probe.locked(kind)


# A failure of the system under the lock is the call's error (MemoryError, OSError with the system's
# errno and text) and leaves the lock usable, unless the section had begun to change what the lock
# guards; an errno that names no resource is a fault like any other.
@pytest.mark.parametrize("kind, raised, text, poisons", [
    ("no_memory", MemoryError, "", False),
    ("no_descriptor", OSError, "[Errno 24] Too many open files", False),
    ("no_descriptor_asio", OSError, "[Errno 24] Too many open files", False),
    ("no_thread", OSError, "[Errno 11] Resource temporarily unavailable", False),
    ("changed_then_no_memory", MemoryError, "", True),
    ("other_errno", None, "Invalid argument", True),
])
def test_a_failure_of_the_system_under_the_lock_is_the_calls_error(kind, raised, text, poisons):
    Probe.new_lock()
    raised = raised or _panic_type()
    with pytest.raises(raised) as failure:
        Probe.locked_fresh(kind)
    assert str(failure.value) == text
    if poisons:
        with pytest.raises(_panic_type(), match="^the SDK lock is poisoned: an earlier call failed while holding it$"):
            Probe.locked_fresh("ok")
    else:
        assert Probe.locked_fresh("ok") == "ok"


def test_python_errors_pass_the_boundary_unchanged():
    with pytest.raises(ValueError, match="^ordinary error$"):
        Probe.fault("python")


def test_a_class_that_cannot_be_made_is_an_internal_fault(capfd):
    panic = _panic_type()
    with pytest.raises(panic) as excinfo:
        Probe.wrap_broken()
    assert str(excinfo.value) == "An error occurred while initializing class Broken"
    assert "class doc cannot contain nul bytes" in capfd.readouterr().err


# --- model objects: borrows, reads and writes ---

def test_write_during_a_read_is_refused():
    sample = Sample("a", 1)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        Probe.hold_read(sample, lambda: setattr(sample, "text", "b"))
    assert sample.text == "a"
    assert Probe.hold_read(sample, lambda: sample.text) == "a"


def test_read_during_a_write_is_refused():
    sample = Sample("a", 1)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        Probe.hold_write(sample, lambda: sample.text)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        Probe.hold_write(sample, lambda: setattr(sample, "text", "b"))
    # Borrows end with the call, also when it raised.
    sample.text = "c"
    assert sample.text == "c"


@pytest.mark.parametrize(
    "attribute, value, error, message",
    [
        ("text", 10.5, TypeError, "argument 'text': 'float' object cannot be converted to 'PyString'"),
        ("text", None, TypeError, "argument 'text': 'NoneType' object cannot be converted to 'PyString'"),
        ("small", 2**31, OverflowError, "out of range integral type conversion attempted"),
        ("small", 2**70, OverflowError, None),
        ("flag", 1, TypeError, "argument 'flag': 'int' object cannot be converted to 'PyBool'"),
        ("side", 0, TypeError, "argument 'side': 'int' object cannot be converted to 'BSAction'"),
        ("children", "xy", TypeError, "argument 'children': Can't extract `str` to `Vec`"),
        ("price", "1.5", TypeError, "argument 'price': must be real number, not str"),
    ],
)
def test_refused_writes_leave_the_object_unchanged(attribute, value, error, message):
    sample = Sample("a", 1, small=5, flag=True, side=BSAction.Buy, children=[])
    before = getattr(sample, attribute)
    with pytest.raises(error) as excinfo:
        setattr(sample, attribute, value)
    assert type(excinfo.value) is error
    if message is not None:
        assert str(excinfo.value) == message
    assert getattr(sample, attribute) == before


def test_writes_reads_and_deletes():
    sample = Sample("a", 1)
    assert (sample.small, sample.flag, sample.side, sample.children, sample.price) == (None, None, None, None, None)
    sample.small = True
    sample.flag = False
    sample.side = BSAction.Sell
    sample.children = ()
    sample.price = 2
    assert sample.small == 1 and sample.flag is False and sample.children == [] and sample.price == 2.0
    first, second = sample.side, sample.side
    assert first == BSAction.Sell and first is not second and first is not BSAction.Sell
    sample.side = None
    assert sample.side is None
    for attribute in ["text", "side", "children"]:
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(sample, attribute)
    with pytest.raises(AttributeError):
        sample.number = 2
    with pytest.raises(AttributeError):
        del sample.number
    with pytest.raises(AttributeError):
        sample.unknown = 1
    assert sample.number == 1


def test_model_objects_compare_by_identity():
    a, b = Sample("a", 1), Sample("a", 1)
    assert a != b and a == a
    with pytest.raises(TypeError):
        a < b  # noqa: B015
    assert hash(a) != hash(b)


# --- documentation and signatures made from the tables ---

def test_constructor_signature_and_class_doc():
    assert Sample.__text_signature__ == "(text, number, small=None, flag=None, side=None, children=None)"
    assert Sample.__doc__ == ""
    params = inspect.signature(Sample).parameters
    assert [p.name for p in params.values()] == ["text", "number", "small", "flag", "side", "children"]
    assert [p.default is inspect.Parameter.empty for p in params.values()] == [True, True] + [False] * 4
    assert Probe.__doc__ is None and Probe.__text_signature__ is None


def test_method_signature_and_doc():
    assert Sample.describe.__text_signature__ == "($self, prefix, suffix=None)"
    assert Sample.describe.__doc__ == "Describe the sample."
    assert str(inspect.signature(Sample("a", 1).describe)) == "(prefix, suffix=None)"
    assert Sample("x", 1).describe("<", suffix=">") == "<x>"
    assert Probe.shape.__text_signature__ == "(a, b, c, d=None)"
    assert Probe.text.__doc__ is None
    with pytest.raises(TypeError, match="No constructor defined"):
        Probe()


CONSTRUCTOR_SIGNATURES = {
    "CoreSDK": "(pong_inteval=None, missed_count=None, url=None)",
    "Order": "(buy_sell, symbol, quantity, market_type, price_type, time_in_force, order_type, price=None, "
             "user_def=None)",
    "FutOptOrder": "(market_type, price_type, time_in_force, order_type, buy_sell, symbol, buy_sell2=None, "
                   "symbol2=None, lot=None, price=None, user_def=None)",
    "Condition": "(market_type, symbol, trigger, trigger_value, comparison)",
    "ConditionOrder": "(buy_sell, symbol, market_type, price_type, time_in_force, order_type, quantity, "
                      "price=None)",
    "FutOptConditionOrder": "(buy_sell, symbol, market_type, price_type, time_in_force, order_type, lot=None, "
                            "price=None)",
    "ConditionDayTrade": "(day_trade_end_time, auto_cancel, price_type, price=None)",
    "TPSLOrder": "(target_price, time_in_force, price_type, order_type, price=None, trigger=None)",
    "FutOptTPSLOrder": "(target_price, time_in_force, price_type, order_type, price=None, trigger=None)",
    "TPSLWrapper": "(stop_sign, end_date=None, tp=None, sl=None, intraday=None)",
    "FutOptTPSLWrapper": "(stop_sign, end_date=None, tp=None, sl=None, intraday=None)",
    "SplitDescription": "(method, interval, single_quantity, start_time, total_quantity=None, end_time=None)",
    "TrailOrder": "(symbol, price, direction, percentage, buy_sell, quantity, price_type, diff, time_in_force, "
                  "order_type)",
    "FutOptTrailOrder": "(symbol, price, direction, tick_num, buy_sell, lot, price_type, diff, time_in_force, "
                        "order_type)",
    "Stock.__doc__": "Stock trading function\n\nFunction include : place_order() ,  modify_price(), "
                     "cancel_order() \u2026etc",
    "Accounting.__doc__": "Stock account data query\n\nFunction include : inventories(), "
                          "realized_gains_and_loses(), maintenance().....etc",
    "FutoptAccounting.__doc__": "Futopt account data query\n",
    "Account.__doc__": "Account",
}


def test_documentation_catalogue():
    assert Probe.catalogue() == CONSTRUCTOR_SIGNATURES


# --- records wrapped through their field tables (new_py_model) ---

TREE_TEXT = """Tree {
    name: "t7",
    count: 7,
    ratio: 100.0,
    maybe: 100,
    ok: true,
    shade: Dark,
    maybe_shade: None,
    leaf: Leaf {
        label: "a \\"q\\" \\\\ \\n 漢",
        weight: None,
    },
    leaves: [
        Leaf {
            label: "x",
            weight: 1.5,
        },
        Leaf {
            label: "y",
            weight: None,
        },
    ],
    note: None,
}"""


def test_wrapped_record_shows_its_text_form_and_fields():
    tree = Probe.tree()
    assert repr(tree) == str(tree) == TREE_TEXT
    assert type(tree).__name__ == "Tree"
    assert [k for k in vars(type(tree)) if not k.startswith("_")] == [
        "name", "count", "ratio", "maybe", "ok", "shade", "maybe_shade", "leaf", "leaves", "note"]
    assert (tree.name, tree.count, tree.ratio, tree.maybe, tree.ok, tree.maybe_shade, tree.note) == (
        "t7", 7, 100.0, 100.0, True, None, None)
    assert repr(tree.shade) == "Shade.Dark" and int(tree.shade) == 1
    assert type(tree).count.__doc__ == "數量" and type(tree).name.__doc__ is None
    with pytest.raises(TypeError, match="^No constructor defined$"):
        type(tree)()


def test_nested_values_are_new_objects_on_every_read():
    tree = Probe.tree()
    leaf = tree.leaf
    assert leaf.label == 'a "q" \\ \n 漢' and leaf.weight is None
    assert repr(leaf).startswith("<_kavro_oqa.Leaf object at ")
    first, second = tree.leaves, tree.leaves
    assert first is not second and first[0] is not second[0]
    assert [(x.label, x.weight) for x in first] == [("x", 1.5), ("y", None)]
    first.append(leaf)
    assert len(tree.leaves) == 2
    assert tree.shade is not tree.shade and tree.shade == tree.shade


def test_record_lists_keep_order_and_may_be_empty():
    trees = Probe.trees(3)
    assert type(trees) is list and [t.name for t in trees] == ["t0", "t1", "t2"]
    assert type(trees[0]) is type(Probe.tree())
    assert Probe.trees(0) == []
    tree = Probe.trees(1, empty_leaves=True)[0]
    assert tree.leaves == [] and "    leaves: [],\n" in repr(tree)
    a, b = Probe.trees(2)
    assert a != b and a == a


def test_settable_record_attributes():
    tree = Probe.tree()
    tree.leaves = (tree.leaf,)
    tree.note = "memo"
    tree.maybe_shade = tree.shade
    tree.count = True
    assert [x.label for x in tree.leaves] == ['a "q" \\ \n 漢']
    assert '    note: "memo",\n' in repr(tree) and "    maybe_shade: Dark,\n" in repr(tree)
    assert tree.count == 1
    with pytest.raises(TypeError, match="^argument 'leaves': 'int' object cannot be converted to 'Leaf'$"):
        tree.leaves = [1]
    with pytest.raises(TypeError, match="^argument 'shade': 'int' object cannot be converted to 'Shade'$"):
        tree.shade = 0
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del tree.note
    leaf = tree.leaf
    with pytest.raises(AttributeError):
        leaf.label = "read-only"
