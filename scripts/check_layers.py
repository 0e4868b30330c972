#!/usr/bin/env python3
"""Fails when a source file includes a folder above its own layer.

src/ holds one folder per layer; each may include only itself and the layers below it:

    cli       entry, vocabulary, dispatch
    commands  one source per command, the command bases and the start-up resolution
    web, obs  the local web server; reports, usage counts, versions, upgrades
    svc       services
    auth      secrets, credential stores and session providers
    settings  the user's settings and defaults
    data      records, local cache files and data access
    aws       our AWS layer
    util      the ground: knows no command line, terminal or AWS

io/ (prompts, output, screens) uses util only and serves settings and everything above it.
web and obs stand side by side and do not include each other. commands may read the
vocabulary (cli/vocabulary.hpp and cli/parsed_args.hpp: the words of the command line and
what the parser made of them) but nothing else of cli/. Files directly under src/ are entry
points and may include anything.

The order is the table in cmake/layers.txt, which the build reads too: it compiles each folder
against an include root holding only what the table allows, so an upward include fails to
compile there already; this check names the file and line, also for spellings the compiler
would find anyway (a path relative to the including file).

Usage: check_layers.py [--layers TABLE] [SRC_DIR]
       (default: cmake/layers.txt and src/ beside this script's folder)
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TABLE = os.path.join(HERE, "..", "cmake", "layers.txt")


def read_table(path):
    """The table as (BELOW, READABLE_ABOVE): every folder each folder may use, and the single
    headers of a folder above that it may read, keyed by (reader, folder read)."""
    below, readable = {}, {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            folder, uses = words[0], set()
            for word in words[1:]:
                if "/" in word:
                    readable.setdefault((folder, word.split("/", 1)[0]), set()).add(word)
                elif word not in below:
                    raise SystemExit("%s:%d: %s uses %s, which is not listed before it" % (path, number, folder, word))
                else:
                    uses |= {word} | below[word]
            below[folder] = uses
    return below, readable


# Headers the build writes; they hold build settings and sit below everything.
GENERATED = {"build_settings.hpp"}
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def problems(src, table=DEFAULT_TABLE):
    below, readable_above = read_table(table)
    src = os.path.abspath(src)
    found = []
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src)
            parts = rel.split(os.sep)
            if len(parts) < 2:
                continue
            layer = parts[0]
            if layer not in below:
                found.append("%s: folder %s/ is not a known layer" % (rel, layer))
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    included = m.group(1)
                    target = None
                    for base in (folder, src):
                        candidate = os.path.normpath(os.path.join(base, included))
                        if os.path.isfile(candidate) and candidate.startswith(src + os.sep):
                            target = os.path.relpath(candidate, src)
                            break
                    if target is None:
                        if included not in GENERATED:
                            found.append("%s:%d: includes \"%s\", which is not in the tree" % (rel, number, included))
                        continue
                    other = target.split(os.sep)[0]
                    if other == layer or other in below[layer]:
                        continue
                    if target.replace(os.sep, "/") in readable_above.get((layer, other), ()):
                        continue
                    found.append("%s:%d: %s/ includes %s, from %s/ which it may not use"
                                 % (rel, number, layer, target, other))
    return found


def main():
    args = sys.argv[1:]
    table = DEFAULT_TABLE
    if len(args) >= 2 and args[0] == "--layers":
        table, args = args[1], args[2:]
    src = args[0] if args else os.path.join(HERE, "..", "src")
    if not os.path.isdir(src):
        sys.exit("no source folder at %s" % src)
    found = problems(src, table)
    for p in found:
        print(p)
    if found:
        print("%d include(s) against the layer order (see the top of %s)" % (len(found), os.path.basename(__file__)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
