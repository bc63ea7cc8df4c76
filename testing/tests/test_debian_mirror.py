"""The Debian mirror of tools/clean_root_test.sh (tools/debian_mirror.sh): DEBIAN_MIRROR, else the Debian
archive of the machine's apt sources, run against stub sources that APT_CONFIG points apt at: nothing on the
machine is read or changed, and nothing is fetched (the host names are of the reserved .invalid domain)."""
import os
import pathlib
import shutil
import subprocess
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
MIRROR = ROOT / "tools" / "debian_mirror.sh"

pytestmark = pytest.mark.skipif(shutil.which("apt-get") is None, reason="needs apt to read the stub sources")

# Entries that are not a Debian archive, one-line and deb822.
OTHER_PROJECTS = """
    deb [signed-by=/usr/share/keyrings/a.gpg] https://tools.invalid/linux/debian trixie stable
    deb [signed-by=/usr/share/keyrings/b.gpg] https://node.invalid/node_22.x nodistro main
"""
SECURITY = """
    Types: deb
    URIs: http://security.invalid/debian-security
    Suites: trixie-security
    Components: main
"""
DISABLED = """
    Enabled: no
    Types: deb
    URIs: http://disabled.invalid/debian
    Suites: trixie
    Components: main
"""


def stanzas(*texts):
    """A deb822 file of the stanzas given."""
    return "\n".join(textwrap.dedent(text).strip() + "\n" for text in texts)


def mirror(tmp_path, files, env=None):
    """debian_mirror's exit status, output and error on a machine whose /etc/apt holds `files`."""
    etc = tmp_path / "etc"
    (etc / "sources.list.d").mkdir(parents=True)
    (tmp_path / "lists").mkdir()
    for name, text in files.items():
        (etc / name).write_text(textwrap.dedent(text).lstrip())
    config = tmp_path / "apt.conf"
    config.write_text(f'Dir::Etc::sourcelist "{etc}/sources.list";\n'
                      f'Dir::Etc::sourceparts "{etc}/sources.list.d";\n'
                      f'Dir::State::lists "{tmp_path}/lists";\n')
    env = dict({k: v for k, v in os.environ.items() if k != "DEBIAN_MIRROR"}, APT_CONFIG=str(config), **(env or {}))
    result = subprocess.run(["bash", "-c", f'set -Eeuo pipefail; source "{MIRROR}"; debian_mirror'], env=env,
                            capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout, result.stderr


# (name, the files under /etc/apt, the mirror chosen)
CHOICES = [
    ("one-line entries: a source package line and options skipped over", {
        "sources.list": """
            # the release
            deb-src http://sources.invalid/debian bookworm main
            deb [arch=amd64 signed-by=/usr/share/keyrings/archive.gpg] http://one.invalid/debian/ bookworm main contrib
        """}, "http://one.invalid/debian"),
    ("deb822: a disabled stanza, the security archive and other projects' repositories skipped, the first of "
     "several URIs", {
        "sources.list.d/a-tools.list": OTHER_PROJECTS,
        "sources.list.d/debian.sources": stanzas(DISABLED, SECURITY, """
            Types: deb-src deb
            URIs: http://two.invalid/debian http://three.invalid/debian
            Suites: trixie trixie-updates
            Components: main
            Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
        """)}, "http://two.invalid/debian"),
    ("sources.list before sources.list.d", {
        "sources.list": "deb file:/srv/archive/debian trixie main\n",
        "sources.list.d/a.list": "deb http://a.invalid/debian trixie main\n",
    }, "file:/srv/archive/debian"),
    ("the files of sources.list.d in name order, those of other names ignored", {
        "sources.list": "deb http://security.invalid/debian-security trixie-security main\n",
        "sources.list.d/0-old.list.disabled": "deb http://ignored.invalid/debian trixie main\n",
        "sources.list.d/b.sources": "Types: deb\nURIs: http://b.invalid/debian\nSuites: trixie\nComponents: main\n",
        "sources.list.d/a.list": "deb http://a.invalid/debian trixie main\n",
    }, "http://a.invalid/debian"),
]


@pytest.mark.parametrize("name,files,expected", CHOICES, ids=[c[0] for c in CHOICES])
def test_the_first_debian_archive_as_apt_reads_the_sources(tmp_path, name, files, expected):
    assert mirror(tmp_path, files) == (0, expected + "\n", "")


def test_debian_mirror_set_wins_over_the_sources(tmp_path):
    files = {"sources.list": "deb http://one.invalid/debian bookworm main\n"}
    assert mirror(tmp_path, files, {"DEBIAN_MIRROR": "http://mine.invalid/debian"}) == (
        0, "http://mine.invalid/debian\n", "")


# (name, the files under /etc/apt, a text of the error)
REFUSALS = [
    ("no sources", {}, "no Debian archive"),
    ("only the security archive, other projects' repositories and a disabled archive", {
        "sources.list": OTHER_PROJECTS,
        "sources.list.d/debian.sources": stanzas(SECURITY, DISABLED),
    }, "no Debian archive"),
    ("sources apt cannot read", {"sources.list": "deb\n"}, "apt could not read"),
]


@pytest.mark.parametrize("name,files,error", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_stops_with_a_message_when_the_sources_name_no_debian_archive(tmp_path, name, files, error):
    status, out, err = mirror(tmp_path, files)
    assert (status, out) == (1, "")
    assert error in err and "set DEBIAN_MIRROR" in err
