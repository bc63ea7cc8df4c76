"""The enumeration classes: members, text forms, integer value, equality, hashing, construction."""
import pytest

import _kavro_oqa as m

MEMBERS = {
    "TimeInForce": ["ROD", "FOK", "IOC", "UnSupported", "UnDefined"],
    "OrderType": ["Stock", "Margin", "Short", "SBL", "DayTrade", "UnSupported", "UnDefined"],
    "PriceType": ["Limit", "Market", "LimitUp", "LimitDown", "Reference", "UnSupported", "UnDefined"],
    "MarketType": ["Common", "Fixing", "Odd", "IntradayOdd", "Emg", "EmgOdd", "UnSupported", "UnDefined"],
    "Market": ["Taiex", "Taisdaq", "Taiemg", "Unsupported"],
    "BSAction": ["Buy", "Sell", "UnSupported", "UnDefined"],
    "CallPut": ["Call", "Put", "UnSupported", "UnDefined"],
    "StockType": ["Stock", "CovertBond", "EtfAndEtn"],
    "TriggerContent": ["BidPrice", "AskPrice", "MatchedPrice", "TotalQuantity", "TotalValue", "Time"],
    "TradingType": ["Reference", "Index", "Scheduled"],
    "Operator": ["GreaterThanOrEqual", "LessThanOrEqual", "GreaterThan", "LessThan"],
    "TimeSliceOrderType": [f"Type{i}" for i in range(1, 8)],
    "StopSign": ["Full", "Partial", "UntilEnd"],
    "ConditionMarketType": ["Common", "Fixing", "Odd", "IntradayOdd"],
    "ConditionOrderType": ["Stock", "Margin", "Short", "DayTrade"],
    "ConditionPriceType": ["Limit", "Market", "BidPrice", "AskPrice", "MatchedPrice", "LimitUp", "LimitDown",
                           "Reference"],
    "ConditionStatus": [f"Type{i}" for i in range(1, 12)],
    "Direction": ["Up", "Down"],
    "HistoryStatus": [f"Type{i}" for i in range(1, 7)],
    "FutOptOrderType": ["New", "Close", "Auto", "FdayTrade", "UnSupported", "UnDefined"],
    "FutOptPriceType": ["Limit", "Market", "RangeMarket", "Reference", "UnSupported", "UnDefined"],
    "FutOptMarketType": ["Future", "Option", "FutureNight", "OptionNight", "UnSupported", "UnDefined"],
    "FutOptConditionMarketType": ["Future", "Option", "FutureNight", "OptionNight"],
    "FutOptConditionPriceType": ["Limit", "Market", "BidPrice", "AskPrice", "MatchedPrice", "LimitUp", "LimitDown",
                                 "Reference", "RangeMarket"],
    "FutOptConditionOrderType": ["New", "Close"],
}


@pytest.fixture(params=sorted(MEMBERS))
def enum(request):
    return getattr(m, request.param), MEMBERS[request.param]


def test_members_are_class_attributes_in_declaration_order(enum):
    cls, names = enum
    assert [k for k in vars(cls) if not k.startswith("_")] == names


def test_member_text_forms_and_integer_value(enum):
    cls, names = enum
    for position, name in enumerate(names):
        member = getattr(cls, name)
        assert type(member) is cls
        assert repr(member) == str(member) == f"{cls.__name__}.{name}"
        assert int(member) == position


def test_equality_by_position_within_the_class_and_against_integers(enum):
    cls, names = enum
    members = [getattr(cls, n) for n in names]
    for i, a in enumerate(members):
        for j, b in enumerate(members):
            assert (a == b) is (i == j)
            assert (a != b) is (i != j)
        assert a == i and i == a and not (a != i)
        assert a != i + 1
        assert a != float(i) and a != str(i) and a != None  # noqa: E711


def test_unhashable_unorderable_unconstructible_and_final(enum):
    cls, names = enum
    member = getattr(cls, names[0])
    with pytest.raises(TypeError):
        hash(member)
    with pytest.raises(TypeError):
        {member}
    with pytest.raises(TypeError):
        member < member  # noqa: B015
    for args in [(), (0,), (names[0],)]:
        with pytest.raises(TypeError) as excinfo:
            cls(*args)
        assert str(excinfo.value) == "No constructor defined"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert cls.__text_signature__ is None


def test_members_of_different_classes_never_compare_equal():
    assert m.BSAction.Buy != m.CallPut.Call
    assert not (m.BSAction.Buy == m.CallPut.Call)
    assert m.ConditionPriceType.LimitUp != m.FutOptConditionPriceType.LimitUp
    assert int(m.ConditionPriceType.LimitUp) == int(m.FutOptConditionPriceType.LimitUp) == 5


@pytest.mark.parametrize(
    "other, equal",
    [(1, True), (True, True), (0, False), (False, False), (2**64, False), (-(2**70), False), ("1", False),
     (1.0, False)],
)
def test_comparison_with_integer_like_operands(other, equal):
    assert (m.BSAction.Sell == other) is equal
    assert (m.BSAction.Sell != other) is (not equal)


def test_comparison_accepts_objects_with_an_integer_index():
    class Index:
        def __init__(self, value):
            self.value = value

        def __index__(self):
            return self.value

    assert m.Operator.GreaterThan == Index(2)
    assert m.Operator.GreaterThan != Index(3)

    class BrokenIndex:
        def __index__(self):
            raise ValueError("no")

    assert m.Operator.GreaterThan != BrokenIndex()


def test_class_attributes_are_made_once_and_cannot_be_replaced():
    assert m.BSAction.Buy is m.BSAction.Buy
    with pytest.raises(TypeError):
        m.BSAction.Buy = m.BSAction.Sell
    assert repr(m.BSAction.Buy) == "BSAction.Buy"


def test_class_docs():
    for name in MEMBERS:
        if name != "Market":
            assert getattr(m, name).__doc__ is None, name
    doc = m.Market.__doc__
    lines = doc.split("\n")
    assert len(doc.encode()) == 305
    assert len(lines) == 5
    assert "`mark`" in lines[0]
    assert lines[1] == "用於 ICPXBF 圈券／匯撥的 request/response，以及股票庫存。"
    assert lines[2] == ""
    assert "`Unsupported`" in lines[3]
    assert lines[4].endswith("caller 不應主動構造它送出。")
