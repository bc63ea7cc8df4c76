"""The callback dispatcher through the probe module: a Harness owns the registry, the stop flag and
the dispatcher thread of a CoreSDK and puts messages on the channel itself (kinds as
CallbackMessage: 0 stock order report, 1 order change, 2 fill, 3-5 futures/options, 6 event)."""
import ctypes
import sys
import threading
import time

import pytest

from sdk_helpers import load_probe, run_program, wait_until


Harness = load_probe("_kavro_callback_probe").Harness
EVENT = 6


@pytest.fixture
def harness():
    h = Harness()
    yield h
    h.shutdown()


@pytest.fixture
def unraisable(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    return seen


def test_each_kind_reaches_its_slot_with_two_positional_arguments(harness):
    calls = []
    for kind in range(7):
        harness.set(kind, lambda *args, kind=kind, **kw: calls.append((kind, args, kw)))
    harness.push(0)
    harness.push(1, "[E0001] rejected")
    harness.push(2)
    harness.push(EVENT)
    harness.push(EVENT, "密碼即將到期")
    assert wait_until(lambda: len(calls) == 5)

    (k0, (err0, order), kw0), (k1, (err1, changed), _), (k2, (err2, fill), _) = calls[:3]
    assert (k0, err0, kw0, k1, err1, k2, err2) == (0, None, {}, 1, "[E0001] rejected", 2, None)
    assert type(order).__name__ == "OrderResult" and type(changed) is type(order)
    assert (order.stock_no, order.price, order.quantity, order.details) == ("2330", 580.0, 1000, None)
    assert type(fill).__name__ == "FilledData" and fill.filled_qty == 1000
    assert calls[3] == (EVENT, ("100", "connected"), {})
    assert calls[4] == (EVENT, ("201", "密碼即將到期"), {})


def test_messages_of_all_kinds_arrive_in_queue_order(harness):
    seen = []
    for kind in (0, 1, 2, EVENT):
        harness.set(kind, lambda first, second, kind=kind: seen.append(kind))
    order = [2, 0, EVENT, 1, 0, 2, EVENT, EVENT, 1]
    for kind in order:
        harness.push(kind)
    assert wait_until(lambda: len(seen) == len(order))
    assert seen == order


def test_a_burst_from_another_thread_is_delivered_completely_and_in_order(harness):
    seqs = []
    harness.set(0, lambda err, order: seqs.append(int(order.seq_no)))
    harness.push_from_thread(0, 20000)
    harness.join()
    assert wait_until(lambda: len(seqs) == 20000, timeout=20)
    assert seqs == list(range(20000))


@pytest.mark.parametrize("bad", [
    pytest.param(lambda first, second: 1 / 0, id="raises"),
    pytest.param(5, id="not-callable"),
    pytest.param(lambda: None, id="wrong-arity"),
])
def test_a_failing_callable_is_silent_and_later_messages_still_arrive(harness, unraisable, capfd, bad):
    calls = []
    harness.set(EVENT, bad)
    harness.push(EVENT, "first")
    harness.set(0, lambda err, order: calls.append("order"))
    harness.push(0)
    assert wait_until(lambda: calls == ["order"])
    harness.set(EVENT, lambda code, text: calls.append(text))
    harness.push(EVENT, "second")
    assert wait_until(lambda: calls == ["order", "second"])
    assert unraisable == []
    assert capfd.readouterr().err == ""


def test_none_empties_a_slot_and_an_empty_slot_drops_its_messages(harness):
    seen = []
    harness.set(EVENT, None)
    harness.set(EVENT, lambda code, text: seen.append(text))
    harness.push(EVENT, "kept")
    assert wait_until(lambda: seen == ["kept"])
    harness.set(EVENT, None)
    harness.push(EVENT, "dropped")
    harness.set(0, lambda err, order: seen.append("order"))
    harness.push(0)
    assert wait_until(lambda: seen == ["kept", "order"])
    harness.set(EVENT, lambda code, text: seen.append(text))
    harness.push(EVENT, "later")
    assert wait_until(lambda: seen == ["kept", "order", "later"])


def test_replacing_a_callable_while_it_runs_sends_later_messages_to_the_new_one(harness):
    entered, release = threading.Event(), threading.Event()
    seen = []

    def old(code, text):
        seen.append(("old", text))
        entered.set()
        release.wait(5)

    harness.set(EVENT, old)
    harness.push(EVENT, "a")
    assert entered.wait(5)
    harness.push(EVENT, "b")
    harness.set(EVENT, lambda code, text: seen.append(("new", text)))
    release.set()
    assert wait_until(lambda: len(seen) == 2)
    assert seen == [("old", "a"), ("new", "b")]


def test_a_dropped_callable_may_register_again_from_its_finaliser(harness):
    # The replaced object is released after the registry's mutex: its __del__ may call set().
    seen = []

    class Reregisters:
        def __call__(self, code, text):
            pass

        def __del__(self):
            harness.set(EVENT, lambda code, text: seen.append(text))

    harness.set(EVENT, Reregisters())
    harness.set(EVENT, None)
    harness.push(EVENT, "after")
    assert wait_until(lambda: seen == ["after"])


def test_a_callable_may_register_for_its_own_slot(harness):
    seen = []

    def first(code, text):
        seen.append(("first", text))
        harness.set(EVENT, lambda code, text: seen.append(("second", text)))

    harness.set(EVENT, first)
    harness.push(EVENT, "a")
    harness.push(EVENT, "b")
    assert wait_until(lambda: len(seen) == 2)
    assert seen == [("first", "a"), ("second", "b")]


def test_a_record_that_cannot_become_a_python_object_is_reported_and_the_dispatcher_goes_on(harness, unraisable):
    delivered = []
    for kind in (3, 4, 5):
        harness.set(kind, lambda err, record, kind=kind: delivered.append(kind))
    harness.set(EVENT, lambda code, text: delivered.append(text))
    for kind in (3, 4, 5):
        harness.push(kind)
    harness.push(EVENT, "after")
    assert wait_until(lambda: "after" in delivered)
    # A record without a Python class would be reported here and dropped.
    reported = 3 - len([k for k in delivered if k != "after"])
    assert len(unraisable) == reported
    for report in unraisable:
        assert type(report.exc_value).__name__ == "PanicException"


# A pushed report whose Python objects find no memory: the n-th allocation that the dispatcher thread
# makes for it fails, for each n in turn. The report reaches the unraisable hook as MemoryError, a
# failure of the system and not a fault of the library, and the next report is delivered.
PUSHES_SHORT_OF_MEMORY = r"""
import ctypes, json, os, sys
from sdk_helpers import load_probe, wait_until
preload = ctypes.CDLL(os.environ["LD_PRELOAD"])
reports, delivered = [], []
sys.unraisablehook = lambda report: reports.append([type(report.exc_value).__name__, str(report.exc_value)])
harness = load_probe("_kavro_callback_probe").Harness()
harness.set(0, lambda err, record: delivered.append(record.order_no))
for n in range(1, 200):
    before = len(delivered) + len(reports)
    preload.kavro_fail_allocation_on(b"kavro-callback", n, 1)
    harness.push(0)
    ended = wait_until(lambda: len(delivered) + len(reports) > before)
    preload.kavro_allocations_disarm()
    failed = preload.kavro_allocation_failed()
    harness.push(0)
    print(json.dumps({"n": n, "ended": ended, "failed": failed,
                      "next": wait_until(lambda: len(delivered) + len(reports) > before + 1)}), flush=True)
    if not failed:
        break
print(json.dumps({"reports": reports}))
harness.shutdown()
"""


def test_a_pushed_report_without_memory_for_its_objects_is_reported_as_memory_error(tmp_path, preload):
    *steps, last = run_program(tmp_path, PUSHES_SHORT_OF_MEMORY, env=preload())
    assert steps[-1]["failed"] == 0 and len(steps) > 1
    assert all(step["ended"] and step["next"] for step in steps), steps
    assert last["reports"] and {type_name for type_name, _ in last["reports"]} == {"MemoryError"}, last


def test_after_shutdown_no_callable_runs_even_for_queued_messages(harness):
    entered, release = threading.Event(), threading.Event()
    seen = []

    def slow(code, text):
        seen.append(text)
        entered.set()
        release.wait(5)

    harness.set(EVENT, slow)
    harness.push(EVENT, "first")
    assert entered.wait(5)
    harness.push(EVENT, "queued", 5)
    threading.Timer(0.2, release.set).start()
    harness.shutdown()
    assert harness.wait_finished(0.5)
    harness.push(EVENT, "late")
    time.sleep(0.05)
    assert seen == ["first"]


def test_shutdown_returns_within_two_seconds_while_a_callable_sleeps(harness):
    entered = threading.Event()

    def sleeper(code, text):
        entered.set()
        time.sleep(3)

    harness.set(EVENT, sleeper)
    harness.push(EVENT, "x")
    assert entered.wait(5)
    start = time.monotonic()
    harness.shutdown()
    assert 1.8 < time.monotonic() - start < 2.6
    assert not harness.wait_finished(0)
    # The abandoned thread still ends once the callable returns.
    assert harness.wait_finished(3)
    # A second shutdown finds the thread gone and returns at once.
    start = time.monotonic()
    harness.shutdown()
    assert time.monotonic() - start < 0.1


class _Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]


def heap_in_use():
    """Bytes the C allocator has handed out and not got back (glibc)."""
    libc = ctypes.CDLL(None)
    if not hasattr(libc, "mallinfo2"):
        pytest.skip("no mallinfo2 in this C library")
    libc.mallinfo2.restype = _Mallinfo2
    return libc.mallinfo2().uordblks


def test_shutdown_frees_the_backlog_behind_a_blocked_callable(harness):
    entered, release = threading.Event(), threading.Event()

    def blocked(err, order):
        entered.set()
        release.wait(10)

    harness.set(0, blocked)
    harness.push(0)
    assert entered.wait(5)
    before = heap_in_use()
    assert harness.push(0, None, 50000)
    waiting = heap_in_use() - before
    assert waiting > 50000 * 100
    harness.shutdown()  # the callable still blocks: the teardown gives up on it after 2 s
    assert heap_in_use() - before < waiting / 10
    assert harness.push(0) is False
    release.set()
    assert harness.wait_finished(5)


def test_shutdown_from_inside_a_callable_returns_at_once_and_nothing_runs_after(harness):
    seen = []

    def stopper(code, text):
        start = time.monotonic()
        harness.shutdown()
        seen.append((text, time.monotonic() - start))

    harness.set(EVENT, stopper)
    harness.push(EVENT, "a")
    harness.push(EVENT, "b")
    assert harness.wait_finished(5)
    assert len(seen) == 1 and seen[0][0] == "a" and seen[0][1] < 0.1


def test_idle_shutdown_is_prompt_and_idempotent(harness):
    start = time.monotonic()
    harness.shutdown()
    harness.shutdown()
    assert time.monotonic() - start < 0.1
    assert harness.wait_finished(0)


def test_the_dispatcher_ends_when_every_sender_is_gone(harness):
    seen = []
    harness.set(EVENT, lambda code, text: seen.append(text))
    harness.push(EVENT, "last")
    harness.drop_senders()
    assert harness.wait_finished(5)
    assert seen == ["last"]
