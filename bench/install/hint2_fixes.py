"""Writes each room's starter program changed as its second hint says, one file per room,
from the catalogue that `tessark-judge --rooms` prints:

    tessark-judge --rooms | python3 hint2_fixes.py DIR      -> DIR/room-1.py ... DIR/room-6.py
"""

import json
import sys
from pathlib import Path


def edited(text, old, new):
    if old not in text:
        sys.exit(f"hint2_fixes: a starter program no longer holds:\n{old}")
    return text.replace(old, new, 1)


def hint_code(room, indent):
    """The hint's lines after its first, each moved from two blanks to `indent`."""
    return "".join(indent + line[2:] + "\n" for line in room["hint2"].split("\n")[1:])


def fix(position, room):
    code = room["code"]
    last_call = "run_engine(Door())  # replace Door() with your subclass\n"
    if position == 0:
        return edited(code, last_call, room["hint2"] + "\n\nrun_engine(EscapeDoor())\n")
    if position == 1:
        return edited(code, last_call, room["hint2"] + "\n")
    if position == 2:
        awaits = "    a = await fetch_page_1()\n    b = await fetch_page_2()\n    c = await fetch_page_3()\n"
        return edited(code, awaits, hint_code(room, "    "))
    if position == 3:
        return edited(code, "    return [x * x for x in range(5_000_000)]\n",
                      "    for x in range(5_000_000):\n        yield x * x\n")
    if position == 4:
        code = edited(code, "        all_responses = []\n", "")
        code = edited(code, "            all_responses.append(response)        "
                            "# hoards every response before yielding\n",
                      "            yield response\n")
        return edited(code, "        for response in all_responses:\n            yield response\n", "")
    return edited(code, "    for _ in range(5):\n        yield worker(queue, results)\n",
                  hint_code(room, "    "))


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for position, room in enumerate(json.load(sys.stdin)):
        (out / f"room-{position + 1}.py").write_text(fix(position, room))


if __name__ == "__main__":
    main()
