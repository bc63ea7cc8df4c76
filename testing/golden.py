"""The golden gateway messages in testing/messages/<family>/<record>.json, which the C++ and the
Python suites both read: a wrong wire key then shows in both at once."""
import json
from pathlib import Path

MESSAGES = Path(__file__).resolve().parent / "messages"


def golden_message(name: str):
    """The parsed file, for example golden_message("futopt/product_lists")."""
    return json.loads((MESSAGES / f"{name}.json").read_text(encoding="utf-8"))
