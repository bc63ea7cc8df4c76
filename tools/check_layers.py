#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer, or a catalogue header includes the
connector.

Layers, lowest first: util (util/, logging/, the PKCS#12 reader), vocabulary (vocabulary/: error
values, wire constants, enumeration tables), transport (transport/, cert/), records
(kavro/models/), protocol (kavro/ top level: envelope, connector, handler, classification,
pushes), catalogue (kavro/methods/), facade (kavro/kavro_sdk/), python (python/src/). A file may
include from its own layer or below; a lower layer that needs a higher one's service takes it as a
parameter. Catalogue headers name the connector by a forward declaration only, so that a record or
request header does not pull in the connection.

Usage: check_layers.py [ROOT]   (ROOT: the repository, default the one this script is in)
"""
import pathlib
import re
import sys

LAYERS = ["util", "vocabulary", "transport", "records", "protocol", "catalogue", "facade", "python"]
CONNECTOR = "sdk-core/src/kavro/ws_connector.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_DIRS = ["sdk-core/src", "p12/src", "python/src"]


def layer_of(rel: str):
    """The layer of a file given relative to the repository root, or None when it has none."""
    for prefix, layer in [
        ("sdk-core/src/util/", "util"),
        ("sdk-core/src/logging/", "util"),
        ("p12/src/", "util"),
        ("sdk-core/src/vocabulary/", "vocabulary"),
        ("sdk-core/src/transport/", "transport"),
        ("sdk-core/src/cert/", "transport"),
        ("sdk-core/src/kavro/models/", "records"),
        ("sdk-core/src/kavro/methods/", "catalogue"),
        ("sdk-core/src/kavro/kavro_sdk/", "facade"),
        ("python/src/", "python"),
    ]:
        if rel.startswith(prefix):
            return layer
    if rel.startswith("sdk-core/src/kavro/") and rel.count("/") == 3:
        return "protocol"
    return None


def resolve(root: pathlib.Path, source: pathlib.Path, name: str):
    """The included file relative to the root, searched beside the source, then in the include roots."""
    for base in [source.parent] + [root / d for d in SOURCE_DIRS]:
        candidate = base / name
        if candidate.is_file():
            return candidate.resolve().relative_to(root.resolve()).as_posix()
    return None


def back_edges(root: pathlib.Path):
    out = []
    for d in SOURCE_DIRS:
        for source in sorted((root / d).rglob("*")):
            if source.suffix not in (".h", ".cpp", ".inc") or not source.is_file():
                continue
            rel = source.resolve().relative_to(root.resolve()).as_posix()
            own = layer_of(rel)
            if own is None:
                continue
            for name in INCLUDE.findall(source.read_text(encoding="utf-8", errors="replace")):
                target = resolve(root, source, name)
                if target is None:
                    continue
                theirs = layer_of(target)
                if own == "catalogue" and source.suffix == ".h" and target == CONNECTOR:
                    out.append(f"{rel} (catalogue header) includes {target}: forward-declare the connector")
                if theirs is not None and LAYERS.index(theirs) > LAYERS.index(own):
                    out.append(f"{rel} ({own}) includes {target} ({theirs})")
    return out


def main(argv):
    root = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    edges = back_edges(root)
    for edge in edges:
        print(edge)
    if edges:
        print(f"{len(edges)} include(s) from a higher layer", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
