#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a layer it may not use.

The layers, lowest first, and what each may include (besides itself). A lower layer that must reach a higher one
declares a hook that the higher one installs; it never includes the higher header. Keep this table and the
qz_subsystem() lines of the top CMakeLists.txt in the same order.

    python3 tools/layers/check_layers.py [ROOT]
"""
import os
import re
import sys

# layer: the layers it may include, directly below it or further down.
ALLOWED = {
    'base': [],
    'platform': ['base'],
    'vm': ['base'],
    'runtime': ['base', 'platform', 'vm'],
    'graphics': ['base', 'platform', 'vm', 'runtime'],
    'libs': ['base', 'platform', 'vm', 'runtime', 'graphics'],
    'draw': ['base', 'platform', 'vm', 'runtime', 'graphics'],
    'text': ['base', 'platform', 'vm', 'runtime', 'graphics', 'draw'],
    'anim': ['base', 'platform', 'vm', 'runtime', 'graphics'],
    'layers': ['base', 'platform', 'vm', 'runtime', 'graphics', 'draw', 'text', 'anim'],
    'fx': ['base', 'platform', 'vm', 'runtime', 'graphics', 'draw', 'text', 'anim', 'layers'],
    'sound': ['base', 'platform', 'vm', 'runtime', 'graphics', 'libs'],
    'player': ['base', 'platform', 'vm', 'runtime', 'graphics', 'libs', 'draw', 'text', 'anim', 'layers', 'fx',
               'sound'],
}
# main.cpp sits above everything.
TOP_FILES = {'main.cpp'}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
    src = os.path.join(root, 'src')
    faults = []
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(('.h', '.cpp', '.inc', '.c')):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src).replace(os.sep, '/')
            layer = rel.split('/')[0]
            if rel in TOP_FILES:
                continue
            if layer not in ALLOWED:
                faults.append(f'src/{rel}: folder "{layer}" is in no layer (add it to tools/layers/check_layers.py)')
                continue
            with open(path, encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if '/' not in target:
                        continue  # a file of its own folder, or a generated table
                    other = target.split('/')[0]
                    if other not in ALLOWED:
                        continue  # not one of ours
                    if other != layer and other not in ALLOWED[layer]:
                        faults.append(f'src/{rel}:{number}: {layer} includes "{target}" of {other}, '
                                      f'which lies above it or beside it')
    for fault in faults:
        print(fault)
    if faults:
        print(f'check_layers: {len(faults)} include(s) against the layer order', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
