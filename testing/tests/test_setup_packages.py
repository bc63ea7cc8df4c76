"""The set-up's choice of Debian packages (tools/setup_packages.sh, sourced by ./run), run against stub
dpkg-query, apt-cache, apt-get and python3 that describe a machine: nothing on the machine is read
or changed."""
import os
import pathlib
import shutil
import subprocess
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SETUP = ROOT / "tools" / "setup_packages.sh"

pytestmark = pytest.mark.skipif(shutil.which("dpkg") is None, reason="needs dpkg for version comparison")

COMMON = ["build-essential", "libssl-dev", "nlohmann-json3-dev", "libfmt-dev", "libgtest-dev", "libgmock-dev",
          "libbenchmark-dev", "openssl"]

# What the releases' package sources offer (name: candidate version), as far as the choice looks.
BOOKWORM = {
    "libboost-dev": "1.74.0.3", "libboost1.74-dev": "1.74.0-18.1", "libboost1.81-dev": "1.81.0-5+deb12u1",
    "clang-14": "1:14.0.6-12", "libclang-rt-14-dev": "1:14.0.6-12", "clang-15": "1:15.0.6-4+b1",
    "clang-16": "1:16.0.6-15~deb12u1", "libclang-rt-16-dev": "1:16.0.6-15~deb12u1",
    "clang-19": "1:19.1.7-3~deb12u1", "libclang-rt-19-dev": "1:19.1.7-3~deb12u1",
    "python3.11-dev": "3.11.2-6+deb12u6",
}
TRIXIE = {
    "libboost-dev": "1.83.0.2+b2", "libboost1.83-dev": "1.83.0-4.2",
    "clang-17": "1:17.0.6-22", "libclang-rt-17-dev": "1:17.0.6-22",
    "clang-18": "1:18.1.8-18", "libclang-rt-18-dev": "1:18.1.8-18",
    "clang-19": "1:19.1.7-3", "libclang-rt-19-dev": "1:19.1.7-3",
    "python3.13-dev": "3.13.5-2",
}
for offer in (BOOKWORM, TRIXIE):
    offer.update({name: "1.0" for name in COMMON})

STUBS = {
    # dpkg-query -W -f=FORMAT PATTERN: ${Status}, ${Version} or ${Package}\n of installed packages.
    "dpkg-query": r"""
        fmt=${2#-f=}; found=1
        for f in "$MACHINE"/installed/$3; do
          [ -e "$f" ] || continue
          found=0; p=${f##*/}
          case $fmt in
            '${Status}') printf 'install ok installed' ;;
            '${Version}') cat "$f" ;;
            *) printf '%s\n' "$p" ;;
          esac
        done
        [ $found = 0 ] || echo "dpkg-query: no packages found matching $3" >&2
        exit $found
    """,
    # apt-cache policy NAME | apt-cache search --names-only REGEX
    "apt-cache": r"""
        if [ "$1" = policy ]; then
          [ -e "$MACHINE/offered/$2" ] || exit 0
          printf '%s:\n  Installed: (none)\n  Candidate: %s\n' "$2" "$(cat "$MACHINE/offered/$2")"
        else
          ls "$MACHINE/offered" | grep -E "$3" | sed 's/$/ - package/' || true
        fi
    """,
    "apt-get": r"""echo "$*" >>"$MACHINE/apt-get.log" """,
    "sudo": r"""exec "$@" """,
    "python3": r"""printf '%s\n' "$PY_VERSION" "$PY_INCLUDE" "$PY_PREFIX" """,
}


def make_machine(tmp_path, installed, offered, python):
    """A stub directory for PATH and the environment that describes the machine. `python` is
    (version, base prefix, whether its headers are there)."""
    machine = tmp_path / "machine"
    stubs = tmp_path / "bin"
    for folder, packages in (("installed", installed), ("offered", offered)):
        (machine / folder).mkdir(parents=True)
        for name, version in packages.items():
            (machine / folder / name).write_text(version)
    stubs.mkdir()
    for name, body in STUBS.items():
        stub = stubs / name
        stub.write_text("#!/bin/bash\n" + textwrap.dedent(body).strip() + "\n")
        stub.chmod(0o755)
    version, prefix, has_headers = python
    include = tmp_path / "include" / f"python{version}"
    include.mkdir(parents=True)
    if has_headers:
        (include / "Python.h").write_text("")
    env = dict(os.environ, PATH=f"{stubs}:{os.environ['PATH']}", MACHINE=str(machine),
               PY_VERSION=version, PY_INCLUDE=str(include), PY_PREFIX=prefix)
    return machine, env


def install(env):
    return subprocess.run(["bash", "-c", f'set -Eeuo pipefail; source "{SETUP}"; install_debian_packages'],
                          env=env, capture_output=True, text=True, timeout=60)


def apt_calls(machine):
    log = machine / "apt-get.log"
    return log.read_text().splitlines() if log.exists() else []


DEBIAN_PYTHON_12 = ("3.11", "/usr", False)
DEBIAN_PYTHON_13 = ("3.13", "/usr", False)
PYENV_PYTHON = ("3.11", "/root/.pyenv/versions/3.11.7", True)

# (name, installed, offered, python, the apt-get install line or None for no apt call)
CHOICES = [
    ("nothing installed, Debian 12: versioned Boost 1.81 and the oldest clang from 16", {}, BOOKWORM,
     DEBIAN_PYTHON_12, COMMON + ["python3.11-dev", "libboost1.81-dev", "clang-16", "libclang-rt-16-dev"]),
    ("nothing installed, Debian 13: the default Boost and clang-17", {}, TRIXIE, DEBIAN_PYTHON_13,
     COMMON + ["python3.13-dev", "libboost-dev", "clang-17", "libclang-rt-17-dev"]),
    ("everything installed", {**{n: "1.0" for n in COMMON}, "libboost1.81-dev": "1.81.0-5",
                              "clang-16": "1:16.0.6", "libclang-rt-16-dev": "1:16.0.6"},
     BOOKWORM, PYENV_PYTHON, None),
    ("an old default Boost installed does not count; its Python's headers are there", {
        **{n: "1.0" for n in COMMON}, "libboost-dev": "1.74.0.3", "clang-19": "1", "libclang-rt-19-dev": "1",
        "python3.11-dev": "3.11.2"}, BOOKWORM, ("3.11", "/usr", True), ["libboost1.81-dev"]),
]


@pytest.mark.parametrize("name,installed,offered,python,expected", CHOICES, ids=[c[0] for c in CHOICES])
def test_installs_what_is_missing_by_the_release_names(tmp_path, name, installed, offered, python, expected):
    machine, env = make_machine(tmp_path, installed, offered, python)
    result = install(env)
    assert result.returncode == 0, result.stderr
    if expected is None:
        assert apt_calls(machine) == []
        assert result.stdout == ""
    else:
        assert apt_calls(machine) == ["update -qq", "install -y -qq " + " ".join(expected)]
        assert f"== apt-get install {' '.join(expected)}" in result.stdout


# (name, installed, offered, python, a text of the error); none reaches apt-get install
REFUSALS = [
    ("no Boost of 1.81 or newer offered", {}, {**BOOKWORM, "libboost1.81-dev": None}, DEBIAN_PYTHON_12,
     "error: no Boost development package of 1.81 or newer"),
    ("no clang from 16 with its runtime offered", {}, {k: v for k, v in TRIXIE.items() if "clang" not in k},
     DEBIAN_PYTHON_13, "error: no clang-N with libclang-rt-N-dev"),
    ("a Python of its own without headers", {}, BOOKWORM, ("3.12", "/opt/python3.12", False),
     "(Python 3.12) are missing"),
]


@pytest.mark.parametrize("name,installed,offered,python,error", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_stops_with_a_message_when_a_package_cannot_be_had(tmp_path, name, installed, offered, python, error):
    offered = {k: v for k, v in offered.items() if v is not None}
    machine, env = make_machine(tmp_path, installed, offered, python)
    result = install(env)
    assert result.returncode != 0
    assert error in result.stderr
    assert not any(call.startswith("install") for call in apt_calls(machine))


def test_run_names_the_failing_step(tmp_path):
    """./run stops at the first failing command and says which one, even inside a command
    substitution's caller (a probe that found nothing once ended the script silently)."""
    machine, env = make_machine(tmp_path, {}, BOOKWORM, DEBIAN_PYTHON_12)
    failing = tmp_path / "bin" / "apt-get"
    failing.write_text('#!/bin/bash\necho "E: Unable to locate package" >&2\nexit 100\n')
    result = subprocess.run([str(ROOT / "run"), "setup"], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode != 0
    assert "setup_packages.sh" in result.stderr and "apt-get update -qq" in result.stderr, result.stderr
    assert "failed with status 100" in result.stderr
