#!/usr/bin/env python3
"""The tree's structure as a newcomer checks it: the link graph of the build's targets (cmake --graphviz)
and the folder-to-folder include graph, each with its cycles, and the longest functions.

    scripts/structure.py [BUILD_DIR]    (BUILD_DIR: a configured build tree, default build/test)

Exits 1 when either graph has a cycle."""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOPS = ("src", "platform", "tools", "tests")


def cycles(edges):
    """The strongly connected components of more than one node (Tarjan)."""
    nodes = sorted(set(edges) | {b for v in edges.values() for b in v})
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in nodes:
        if v not in index:
            visit(v)
    return found


def link_graph(build):
    with tempfile.TemporaryDirectory() as work:
        dot = os.path.join(work, "links.dot")
        subprocess.run(["cmake", "--graphviz=" + dot, build], check=True, stdout=subprocess.DEVNULL)
        text = open(dot).read()
    label = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)"', text))
    links = {}
    for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
        links.setdefault(label[a], set()).add(label[b])
    return label, links


def folder_of(path):
    parts = os.path.relpath(path, ROOT).split(os.sep)
    return "bench" if parts[0] == "bench" else "/".join(parts[:2])


def include_graph():
    includes = {}
    pattern = re.compile(r'#include "((?:src|platform|tools|tests)/[^/"]+)/')
    for top in TOPS + ("bench",):
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            if top != "bench" and folder == os.path.join(ROOT, top):
                continue
            me = folder_of(folder)
            for name in files:
                if name.endswith((".h", ".cpp")):
                    source = open(os.path.join(folder, name), errors="replace").read()
                    for other in pattern.findall(source):
                        if other != me:
                            includes.setdefault(me, set()).add(other)
    return includes


def longest_functions(count):
    tags = subprocess.run(
        ["ctags", "-R", "--languages=C++", "--kinds-C++=f", "--fields=+ne", "-x",
         "--_xformat=%{line} %{end} %{name} %{input}", "src", "platform", "tools"],
        cwd=ROOT, check=True, capture_output=True, text=True).stdout
    rows = []
    for line in tags.splitlines():
        first, end, name, path = line.split(" ", 3)
        if end.isdigit():
            rows.append((int(end) - int(first) + 1, name, path))
    return sorted(rows, reverse=True)[:count]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "test")
    label, links = link_graph(build)
    link_cycles = cycles(links)
    print("link graph: %d targets, %d edges" % (len(label), sum(len(v) for v in links.values())))
    print("link cycles:", link_cycles or "none")
    includes = include_graph()
    include_cycles = cycles(includes)
    print("include graph (folder -> the folders it includes):")
    for folder in sorted(includes):
        print("  %-16s -> %s" % (folder, " ".join(sorted(includes[folder]))))
    print("include cycles:", include_cycles or "none")
    print("longest functions (lines, name, file):")
    for lines, name, path in longest_functions(30):
        print("  %4d  %-28s %s" % (lines, name, path))
    return 1 if link_cycles or include_cycles else 0


if __name__ == "__main__":
    sys.exit(main())
