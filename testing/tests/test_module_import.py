import _kavro_oqa


def test_version():
    assert _kavro_oqa.version() == "2.5.0"
