#!/usr/bin/env python3
"""Checks that a Python extension module exports its init function and nothing else, and carries no
test hook.

    tools/check_exports.py BUILD_DIR TARGET...

A symbol that a module exports can be taken by another library of the process that defines the same
name (another copy of Boost or fmt, a module loaded with RTLD_GLOBAL), and ours can take the place of
theirs; a unique object (STB_GNU_UNIQUE) is shared with every library that has one of its name, even
one loaded locally. The interpreter needs only `PyInit_<name>`, `name` being the file's name up to its
first dot.

A test hook is a function of the libraries that only the C++ test programs call, named
`<name>_for_testing`. A module links with --gc-sections over code compiled into a section per
function, so the linker drops every function that nothing in the module reaches: a hook left in a
module is one that the module's own code calls, a door that tests alone should open.

For each TARGET (a Ninja target of BUILD_DIR that links a module) it reads the file that the link
writes, lists the symbols defined in its dynamic symbol table with nm, and prints every one besides
the init function, and the init function if it is missing; then it lists the functions of its full
symbol table and prints every test hook among them (a module without that table cannot be checked).
Exit status 1 when any is found.
"""
import pathlib
import re
import subprocess
import sys

from check_odr import check_targets, demangle, in_build, link_command

# What a failure shows of each module's leaked names; nm lists them all.
SHOWN = 20


def linked_file(build, target):
    args = link_command(build, target)
    if "-o" not in args[:-1]:
        raise SystemExit(f"check_exports: the link of {target} in {build} names no output")
    path = in_build(build, args[args.index("-o") + 1])
    if not path.exists():
        raise SystemExit(f"check_exports: {path} does not exist; build the target first")
    return path


def exported(path):
    """The names that the dynamic symbol table of `path` defines, without their version."""
    listing = subprocess.run(["nm", "-D", "--defined-only", str(path)], capture_output=True, text=True,
                             check=True).stdout
    # "<address> <type> <name>[@[@]<version>]"
    return sorted({line.rsplit(" ", 1)[-1].split("@", 1)[0] for line in listing.splitlines() if line.strip()})


# A test hook's name as nm -C prints it: `kavro::util::set_spin_allowed_for_testing(std::optional<bool>)`.
TEST_HOOK = re.compile(r"\w_for_testing\b")


def test_hooks(path):
    """The test hooks that the full symbol table of `path` defines, demangled; None when the file has
    no symbol table (stripped)."""
    listing = subprocess.run(["nm", "-C", "--defined-only", str(path)], capture_output=True, text=True,
                             check=True)
    if not listing.stdout.strip():
        return None
    # "<address> <type> <name>", the name may hold spaces
    names = (line.split(" ", 2)[-1] for line in listing.stdout.splitlines() if line.strip())
    return sorted({name for name in names if TEST_HOOK.search(name)})


def faults(path):
    """(the init function's name, whether it is exported, the other names exported)."""
    init = "PyInit_" + path.name.split(".", 1)[0]
    names = exported(path)
    return init, init in names, [name for name in names if name != init]


def report_faults(build, target):
    path = linked_file(build, target)
    init, has_init, others = faults(path)
    if not has_init:
        print(f"{target}: {path.name} does not export {init}")
    if others:
        print(f"{target}: {path.name} exports {len(others)} symbol{'s' * (len(others) != 1)} besides {init}:")
        for name in demangle(others[:SHOWN]):
            print(f"    {name}")
        if len(others) > SHOWN:
            print(f"    ... and {len(others) - SHOWN} more (nm -DC --defined-only {path})")
    hooks = test_hooks(path)
    if hooks is None:
        print(f"{target}: {path.name} has no symbol table to look for test hooks in")
    elif hooks:
        print(f"{target}: {path.name} carries {len(hooks)} test hook{'s' * (len(hooks) != 1)}:")
        for name in hooks:
            print(f"    {name}")
    return not has_init or bool(others) or hooks is None or bool(hooks)


def main(argv):
    return check_targets(
        argv, __doc__, report_faults,
        "check_exports: a module exports its init function alone; build what it links with hidden "
        "visibility and link it with a version script that keeps only the init function global. It "
        "carries no test hook: compile what it links with -ffunction-sections, link it with "
        "--gc-sections, and call no *_for_testing function from the module's code")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
