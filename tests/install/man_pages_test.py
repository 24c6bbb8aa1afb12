"""Keeps the manual pages honest: every option the judge's --help lists is in
tessark-judge(1)'s OPTIONS with the same default, every option the page lists
exists, and both pages render without a warning.

    man_pages_test.py JUDGE PAGES_DIR
"""

import os
import re
import subprocess
import sys

judge, pages = sys.argv[1], sys.argv[2]
failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def help_options(text):
    """{long option: default or None} from CLI11's help."""
    options = {}
    in_options = False
    for line in text.splitlines():
        if re.match(r"^[A-Z ]+:$", line.strip()):
            in_options = line.strip() == "OPTIONS:"
            continue
        match = in_options and re.match(r"^\s+(?:-\w,\s+)?(--[\w-]+)(.*)$", line)
        if match:
            # "--jobs N:UINT in [1 - 1024] [1]": the range is no default.
            rest = re.sub(r" in \[[^\]]*\]", "", match.group(2))
            default = re.search(r"\[([^\]]*)\]", rest)
            options[match.group(1)] = default and default.group(1)
    return options


def page_options(text):
    """{long option: default or None} from the page's OPTIONS section: each
    .TP's tag line names the option; 'Default: X.' in its paragraph."""
    section = re.search(r"^\.SH OPTIONS\n(.*?)^\.SH ", text, re.S | re.M)
    if not section:
        return {}
    options = {}
    for entry in re.split(r"^\.TP\n", section.group(1), flags=re.M)[1:]:
        tag, _, body = entry.partition("\n")
        names = re.findall(r"\\-\\-([\w\\-]+)", tag)
        if not names:
            fail(f"an OPTIONS entry names no long option: {tag!r}")
            continue
        default = re.search(r"^Default: (\S+?)\.$", body, re.M)
        options["--" + names[0].replace("\\-", "-")] = default and default.group(1)
    return options


help_text = subprocess.run([judge, "--help"], capture_output=True, text=True, check=True).stdout
with open(os.path.join(pages, "tessark-judge.1"), encoding="utf-8") as page:
    page_text = page.read()
in_help, in_page = help_options(help_text), page_options(page_text)
if len(in_help) < 5:
    fail(f"--help's options were not found; the help reads:\n{help_text}")
for name in sorted(in_help.keys() - in_page.keys()):
    fail(f"tessark-judge(1) does not describe {name}, which --help lists")
for name in sorted(in_page.keys() - in_help.keys()):
    fail(f"tessark-judge(1) describes {name}, which tessark-judge does not accept")
for name in sorted(in_help.keys() & in_page.keys()):
    if in_help[name] != in_page[name]:
        fail(f"{name}: --help's default is {in_help[name]}, the page's {in_page[name]}")

# man -l formats as a reader would; with its warnings on, groff names every
# macro or escape it does not understand.
for page in ("tessark.6", "tessark-judge.1"):
    path = os.path.join(pages, page)
    shown = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True,
                           env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": "",
                                "MANPAGER": "cat", "PAGER": "cat"})
    if shown.returncode != 0 or shown.stderr.strip() or not shown.stdout.strip():
        fail(f"man -l {page} warns or fails:\n{shown.stderr}")
    lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", path],
                          capture_output=True, text=True)
    if lint.returncode != 0:
        fail(f"mandoc finds faults in {page}:\n{lint.stdout}{lint.stderr}")

print(f"{len(failures)} failed" if failures else
      f"manual pages: {len(in_help)} options agree, both pages render cleanly")
sys.exit(1 if failures else 0)
