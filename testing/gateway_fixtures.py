"""pytest fixtures shared by python/tests and testing/tests (their conftest.py files import this).

- ``pki`` (session): the test certificates of certs.make_pki in a temporary directory.
"""

from __future__ import annotations

import pytest

import certs


@pytest.fixture(scope="session")
def pki(tmp_path_factory) -> certs.Pki:
    return certs.make_pki(tmp_path_factory.mktemp("pki"))
