#!/usr/bin/env python3
"""Runs the README's examples as written and checks the output the README shows.

An example is the code block after a line `<!-- example NAME -->` (or `<!-- example NAME exit=N -->`
when it ends with exit code N); each `<!-- output NAME -->` block after it must appear, as whole
consecutive lines, in what the example printed on its terminal. The examples run in order, in one
folder that holds `build` (the build under test) and `scripts`, with standard input at its end;
the README's work folder /tmp/quorvel stands for a fresh folder of this run.

Usage: readme_examples.py README BUILD_DIR SOURCE_DIR
"""
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile

README_FOLDER = "/tmp/quorvel"
MARKER = re.compile(r"<!-- (example|output) ([\w.-]+)(?: exit=(\d+))? -->")
TIMEOUT_S = 240


def blocks(lines, start):
    """The code block (indented or fenced) that starts after line `start`, as text lines."""
    i = start
    while i < len(lines) and not lines[i].strip():
        i += 1
    if i < len(lines) and lines[i].startswith("```"):
        end = i + 1
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        return lines[i + 1:end]
    body = []
    while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
        body.append(lines[i][4:])
        i += 1
    while body and not body[-1].strip():
        body.pop()
    return body


def parse(readme):
    lines = readme.splitlines()
    examples = []
    for number, line in enumerate(lines):
        match = MARKER.fullmatch(line.strip())
        if not match:
            continue
        kind, name, exit_code = match.groups()
        body = blocks(lines, number + 1)
        if not body:
            raise SystemExit(f"README line {number + 1}: no code block after the marker")
        if kind == "example":
            examples.append({"name": name, "commands": body, "exit": int(exit_code or 0), "outputs": []})
        else:
            owner = [e for e in examples if e["name"] == name]
            if not owner:
                raise SystemExit(f"README line {number + 1}: output of '{name}' before its example")
            owner[-1]["outputs"].append(body)
    return examples


def run_on_terminal(script, cwd, env):
    """Runs a bash script with stdout and stderr on one pseudo-terminal, as a user sees them."""
    main, side = pty.openpty()
    with open(os.devnull, "rb") as null:
        process = subprocess.Popen(["bash", "-c", script], cwd=cwd, env=env, stdin=null,
                                   stdout=side, stderr=side, start_new_session=True)
    os.close(side)
    chunks = []
    while True:
        try:
            chunk = os.read(main, 4096)
        except OSError:  # EIO: every writer of the terminal has closed it
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(main)
    code = process.wait(timeout=TIMEOUT_S)
    return code, b"".join(chunks).decode("utf-8", "replace").replace("\r\n", "\n")


def contains_lines(text, wanted):
    # Trailing blanks (the eraser's "[y/n]: ") do not survive editors, so they do not count.
    have = [line.rstrip() for line in text.split("\n")]
    wanted = [line.rstrip() for line in wanted]
    for at in range(len(have) - len(wanted) + 1):
        if have[at:at + len(wanted)] == wanted:
            return True
    return False


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    readme, build, source = sys.argv[1:]
    with open(readme, encoding="utf-8") as f:
        examples = parse(f.read())
    if not examples:
        print(f"FAIL: no examples marked in {readme}")
        return 1
    work = tempfile.mkdtemp(prefix="quorvel-readme.")
    try:
        os.symlink(os.path.abspath(build), os.path.join(work, "build"))
        os.symlink(os.path.join(os.path.abspath(source), "scripts"), os.path.join(work, "scripts"))
        folder = os.path.join(work, "quorvel")
        env = {k: v for k, v in os.environ.items()
               if k not in ("QUORVEL_PORT", "QUORVEL_PORT_DIR", "USERPROFILE")}
        failed = False
        for example in examples:
            script = "\n".join(example["commands"]).replace(README_FOLDER, folder)
            code, out = run_on_terminal(script, work, env)
            out = out.replace(folder, README_FOLDER)
            problems = []
            if code != example["exit"]:
                problems.append(f"exit code {code}, the README says {example['exit']}")
            for wanted in example["outputs"]:
                if not contains_lines(out, wanted):
                    problems.append("the output lacks the README's lines:\n    " + "\n    ".join(wanted))
            status = "FAIL" if problems else "ok"
            print(f"{status}: {example['name']}")
            for problem in problems:
                print(f"  {problem}")
            if problems:
                print("  output:\n    " + "\n    ".join(out.split("\n")))
            failed = failed or bool(problems)
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
