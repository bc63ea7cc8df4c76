"""CoreSDK and TesmiRealtime from Python."""
from urllib.parse import urlsplit

import pytest

import _kavro_oqa
from _kavro_oqa import TesmiRealtime

REALTIME = ["realtime_rest_url", "realtime_ws_normal_url", "realtime_ws_speed_url"]


def test_tesmi_realtime_hands_out_three_distinct_built_in_urls_on_the_class():
    urls = [getattr(TesmiRealtime, name)() for name in REALTIME]
    parts = [urlsplit(url) for url in urls]
    assert [p.scheme for p in parts] == ["https", "wss", "wss"]
    assert all(p.path == "/marketdata" and not p.query for p in parts)
    assert len({p.hostname for p in parts}) == 3
    for name in REALTIME:
        method = getattr(TesmiRealtime, name)
        assert method.__text_signature__ == "()" and not method.__doc__
        with pytest.raises(TypeError):
            method(1)
    assert TesmiRealtime.__doc__ is None
    with pytest.raises(TypeError, match="^No constructor defined$"):
        TesmiRealtime()
