#!/usr/bin/env python3
"""Writes src/runtime/messages_table.inc, the built-in message table and the error-code table, from the message
list of the system's documentation (the markdown file given as the first argument).

The list has one line per error code: `- CODE (ID): "text"`, and one paragraph of further texts used by id:
`ID "text"; ID "text"; ...`. Ids without a text in the list are stored as null; they keep their place so that
catalogs stay valid. Run once and commit the output; the build never reads the documentation.

    python3 tools/messages/make_messages.py DOC.md > src/runtime/messages_table.inc
"""
import re
import sys

MESSAGE_COUNT = 462
FIRST_CODE, LAST_CODE = 1000, 1382
# The one text of the list that refers to a web address instead of spelling it out.
DOWNLOAD_PAGE = "the Corvalune web site"


def c_string(text):
    out = text.replace('\\n', '\n').replace('\\', '\\\\').replace('"', '\\"').replace('\n', '\\n')
    return '"' + out + '"'


def main():
    lines = open(sys.argv[1], encoding='utf-8').read().splitlines()
    messages = [None] * MESSAGE_COUNT
    codes = {}
    for line in lines:
        m = re.match(r'^- (\d{4}) \((\d+)\): "(.*)$', line)
        if m:
            code, mid, rest = int(m.group(1)), int(m.group(2)), m.group(3)
            if '" followed by the web address of a download page and "' in rest:
                a, b = rest.split('" followed by the web address of a download page and "')
                rest = a + DOWNLOAD_PAGE + b
            text = rest[:rest.rindex('"')]
            if messages[mid] is not None and messages[mid] != text:
                sys.exit(f'id {mid} has two texts')
            messages[mid] = text
            codes[code] = mid
            continue
        if line.startswith('Message ids that the runtime uses by id'):
            for mid, text in re.findall(r'(\d+) "((?:[^"]|"(?=[^;.]))*?)"(?=[;.]| \()', line):
                messages[int(mid)] = text
    out = []
    out.append('// Generated once by tools/messages/make_messages.py; edit the texts here.')
    out.append('// The built-in message table, indexed by message id (null: a text of other tools and systems).')
    out.append(f'inline constexpr const char* kQzMessages[{MESSAGE_COUNT}] = {{')
    for mid, text in enumerate(messages):
        out.append(f'    /* {mid} */ {c_string(text) if text is not None else "nullptr"},')
    out.append('};')
    out.append('')
    out.append('// Message id of each error code from 1000 on; kQzNoMessage for the codes without a table message.')
    out.append(f'inline constexpr uint32_t kQzErrorMessageIds[{LAST_CODE - FIRST_CODE + 1}] = {{')
    for code in range(FIRST_CODE, LAST_CODE + 1):
        mid = codes.get(code)
        out.append(f'    /* {code} */ {mid if mid is not None else "kQzNoMessage"},')
    out.append('};')
    print('\n'.join(out))


if __name__ == '__main__':
    main()
