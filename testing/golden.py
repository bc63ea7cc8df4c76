"""The golden gateway messages in testing/messages/<family>/<record>.json, which the C++ and the
Python suites both read: a wrong wire key then shows in both at once.

A message file that tests a record's reader holds "reader" (the name the C++ golden test knows the
reply's reader by), "reply" (what the gateway sends: the body, or the element the reader takes) and
"attributes" (what the reader gives, as Python shows it: python_view below). A file that also holds
"python" is read by the Python suite too: {"reply_to": the operation whose reply carries the body,
"call": the call that returns the result, over the names the test provides}."""
import json
from pathlib import Path

MESSAGES = Path(__file__).resolve().parent / "messages"


def golden_message(name: str):
    """The parsed file, for example golden_message("futopt/product_lists")."""
    return json.loads((MESSAGES / f"{name}.json").read_text(encoding="utf-8"))


def golden_reply(name: str):
    """The "reply" of the file: what the gateway sends."""
    return golden_message(name)["reply"]


def golden_message_names():
    """The names of every message file ("futopt/product_lists"), sorted."""
    return sorted(p.relative_to(MESSAGES).with_suffix("").as_posix() for p in MESSAGES.rglob("*.json"))


def python_view(value):
    """A value as the golden files write it: texts, numbers, booleans and None as themselves, an
    enumeration member as its "Class.Member" text, a record as the dict of its attributes, a list
    (or tuple) as a list."""
    if value is None or isinstance(value, (str, bool, int, float)):
        return value
    if isinstance(value, (list, tuple)):
        return [python_view(v) for v in value]
    attributes = [name for name, slot in vars(type(value)).items() if type(slot).__name__ == "getset_descriptor"]
    if attributes:
        return {name: python_view(getattr(value, name)) for name in attributes}
    return str(value)  # an enumeration member
