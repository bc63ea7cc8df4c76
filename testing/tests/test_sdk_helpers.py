import pytest

from sdk_helpers import load_probe


def test_a_probe_module_that_cannot_be_found_fails_the_tests_that_need_it():
    # A skip here would let a build without its probe modules pass the suites that exercise them.
    with pytest.raises(pytest.fail.Exception, match="_kavro_no_such_probe"):
        load_probe("_kavro_no_such_probe")
