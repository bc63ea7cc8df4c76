#!/usr/bin/env python3
"""Finds template instantiations over file-local entities that two objects of one link both define.

    tools/check_odr.py BUILD_DIR TARGET...

A template instantiated with a reference to, or a type from, an anonymous namespace is mangled with
that namespace's name, which is the same in every translation unit. Two unity batches that each
define a file-local `kPlaceOrder` and instantiate `order_method<kPlaceOrder>` thus emit two symbols
of one name. Some compilers keep both local; g++ 14 makes them weak, and the linker then keeps one
batch's body for both callers (one class's method converting its argument as another class).
Whatever the compiler does, such a pair is a fault here, so the check reads names, not bindings.

For each TARGET (a Ninja target of BUILD_DIR: a module, a test program) it reads the link command,
lists the defined symbols of its objects and archives with nm, and prints every instantiation of a
template over a file-local entity that more than one object defines. Exit status 1 when any is
found. Entities that are themselves file-local (functions in an anonymous namespace) are not
instantiations over one and stay out of it: every compiler keeps them local.
"""
import collections
import pathlib
import shlex
import subprocess
import sys

ANONYMOUS = "_GLOBAL__N_"


def link_command(build, target):
    """The arguments of TARGET's last command in BUILD (its link), as Ninja lists them."""
    commands = subprocess.run(["ninja", "-C", str(build), "-t", "commands", target], capture_output=True,
                              text=True, check=True).stdout.strip().splitlines()
    if not commands:
        raise SystemExit(f"{pathlib.Path(sys.argv[0]).stem}: no commands for target {target} in {build}")
    return shlex.split(commands[-1])


def in_build(build, path):
    return pathlib.Path(path) if pathlib.Path(path).is_absolute() else build / path


def link_inputs(build, target):
    return [in_build(build, arg) for arg in link_command(build, target) if arg.endswith((".o", ".a"))]


def without_template_arguments(name):
    """`a::f<x::(anonymous namespace)::k>(int)` -> `a::f(int)`."""
    out, depth = [], 0
    for ch in name:
        if ch == "<":
            depth += 1
        elif ch == ">" and depth:
            depth -= 1
        elif not depth:
            out.append(ch)
    return "".join(out)


def definitions(paths):
    """{mangled name: {object}} of the symbols that name an anonymous namespace, each object of an
    archive on its own ("lib.a:member.o")."""
    found = collections.defaultdict(set)
    for path in dict.fromkeys(paths):
        if not path.exists():
            raise SystemExit(f"check_odr: {path} does not exist; build the target first")
        listing = subprocess.run(["nm", "--defined-only", "-A", str(path)], capture_output=True, text=True,
                                 check=True).stdout
        for line in listing.splitlines():
            # "<file>[:<member>]:<address> <type> <name>"
            head, _, name = line.rpartition(" ")
            if ANONYMOUS not in name:
                continue
            owner = head.rsplit(" ", 1)[0].rsplit(":", 1)[0]
            found[name].add(owner)
    return found


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True).stdout
    return out.splitlines()


def clashes(build, target):
    found = {name: owners for name, owners in definitions(link_inputs(build, target)).items() if len(owners) > 1}
    names = sorted(found)
    result = []
    for mangled, readable in zip(names, demangle(names)):
        if "(anonymous namespace)" in without_template_arguments(readable):
            continue  # itself file-local: local in every object
        result.append((readable, sorted(found[mangled])))
    return result


def check_targets(argv, usage, report, advice):
    """The main of a check of BUILD_DIR TARGET...: `report(build, target)` prints what it finds of one
    target and returns whether it found any; `advice` follows when any did. Exit status 1 then, 2 for
    a usage error."""
    if len(argv) < 3:
        print(usage.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    build = pathlib.Path(argv[1]).resolve()
    status = 0
    for target in argv[2:]:
        if report(build, target):
            status = 1
    if status:
        print(advice, file=sys.stderr)
    return status


def report_clashes(build, target):
    found = clashes(build, target)
    for readable, owners in found:
        print(f"{target}: {readable}\n    defined in " + "\n    and in ".join(owners))
    return bool(found)


def main(argv):
    return check_targets(
        argv, __doc__, report_clashes,
        "check_odr: a template is instantiated over file-local entities of the same name in several "
        "translation units; give those entities names of their own (or a named namespace per file)")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
