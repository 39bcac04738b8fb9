#!/usr/bin/env python3
"""The test hooks' gate, read from the generated build configuration alone.

Configures two fresh build folders (nothing is compiled): one that names no
option, as a user's build does, and one that names OSTRAKON_TEST_HOOKS=ON, as
the test builds do. Every translation unit of the application layer is run
through the preprocessor with the exact flags the build generated. In the
first folder no hook may be left: no test variable, no test-only argument, no
probe page in the asset table, no hook definition on any compile line. The
second folder must carry them all, so the check cannot pass by seeing
nothing.

    test_hooks_check.py SOURCE_DIR WORK_DIR
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

# What a hook leaves in the program's sources once preprocessed: the names of
# the variables it reads, the window's test-only arguments, the probe pages.
MARKERS = ["OSTRAKON_TEST_", '"--automation"', "--start-page=", "/probe-child.js"]
PROBE_PAGE = re.compile(r"probe(-child|-opener|-bench)?\.(html|js)")
HOOK_DEFINE = re.compile(r"-DOSTRAKON_TEST_\w*")


def configure(source: Path, build: Path, extra: list[str]) -> None:
    env = {k: v for k, v in os.environ.items() if not k.startswith("CMAKE_")}
    shutil.rmtree(build, ignore_errors=True)
    done = subprocess.run(
        ["cmake", "-S", str(source), "-B", str(build), "-G", "Ninja", "-DOSTRAKON_TESTS=ON",
         *extra],
        env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"configure of {build} failed:\n{done.stdout}\n{done.stderr}")


def cached(build: Path, name: str) -> str:
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return ""


def preprocess(entry: dict) -> str:
    """The unit as its generated compile line sees it, after the preprocessor."""
    args = shlex.split(entry["command"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD"):
            continue
        out.append(a)
    done = subprocess.run(out + ["-E", "-P"], cwd=entry["directory"], capture_output=True, text=True,
                          errors="replace")
    if done.returncode != 0 or not done.stdout:
        sys.exit(f"preprocessing {entry['file']} failed:\n{done.stderr[-4000:]}")
    return done.stdout


def application_units(source: Path, build: Path) -> list[dict]:
    shell = str(source / "shell") + "/"
    units = [e for e in json.loads((build / "compile_commands.json").read_text())
             if e["file"].startswith(shell)]
    if not any(e["file"].endswith("/shell/app/app.cpp") for e in units):
        sys.exit(f"{build}: the application layer is not in the build")
    return units


def markers_in(units: list[dict]) -> dict[str, list[str]]:
    found: dict[str, list[str]] = {}
    with ThreadPoolExecutor(max_workers=4) as pool:
        for entry, text in zip(units, pool.map(preprocess, units)):
            for m in MARKERS:
                if m in text:
                    found.setdefault(m, []).append(entry["file"])
    return found


def main() -> None:
    source, work = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    plain, hooks = work / "unnamed", work / "named"
    with ThreadPoolExecutor(max_workers=2) as pool:
        list(pool.map(lambda a: configure(source, *a),
                      [(plain, []), (hooks, ["-DOSTRAKON_TEST_HOOKS=ON"])]))

    problems = []
    if cached(plain, "OSTRAKON_TEST_HOOKS") != "OFF":
        problems.append("OSTRAKON_TEST_HOOKS is not OFF in a build that does not name it")
    defines = {d for e in json.loads((plain / "compile_commands.json").read_text())
               for d in HOOK_DEFINE.findall(e["command"])}
    if defines:
        problems.append(f"compile lines define {sorted(defines)}")
    if PROBE_PAGE.search((plain / "build.ninja").read_text()):
        problems.append("the asset table packs the probe pages")
    for marker, files in markers_in(application_units(source, plain)).items():
        problems.append(f"{marker} is compiled into {', '.join(files)}")

    # The same reading sees every hook where the option is named.
    seen = markers_in(application_units(source, hooks))
    window = cached(hooks, "WEBKIT_FOUND") == "1"
    wanted = MARKERS if window else ["OSTRAKON_TEST_"]
    for marker in wanted:
        if marker not in seen:
            problems.append(f"the test-hook build lacks {marker}: the check would see nothing")
    if window and not PROBE_PAGE.search((hooks / "build.ninja").read_text()):
        problems.append("the test-hook build packs no probe page")

    if problems:
        sys.exit("test hooks in a build that did not name them:\n  " + "\n  ".join(problems))
    shutil.rmtree(work, ignore_errors=True)
    print("test_hooks_check: a build that names no option leaves every test hook out")


if __name__ == "__main__":
    main()
