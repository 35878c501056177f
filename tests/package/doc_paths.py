#!/usr/bin/env python3
"""Every path that a package's documents name or link is in that package.

Usage: doc_paths.py ROOT DOC_DIR [MORE_ROOT...]

The documents are the READMEs and other Markdown documents and the man pages
(gzipped or not) anywhere under ROOT, and the manuals as text in DOC_DIR. What they name: the
targets of Markdown links, and in Markdown a `quoted` name of a file (with
an extension of a document or a source) or of a folder (ending in / or \\);
in a manual, such a name of a document (.md, .txt). Each must be a file or
folder of the package, found beside the document that names it, in DOC_DIR
(where the package puts its documents), or under ROOT or a MORE_ROOT.
Addresses (http:, mailto:), anchors and absolute paths (devices, system
folders) are not the package's and are not checked; nor is the changelog, a
history of the sources that names them as they changed. A file of another
package is mentioned as such, unquoted ("in the Windows package").
"""
import gzip
import os
import re
import sys

FILE = r"[\w.@-]+(?:[/\\][\w.@-]+)*\.(?:md|txt|h|c|cpp|cmake|sh|py|png|gz|1)"
FOLDER = r"[\w.@-]+(?:[/\\][\w.@-]+)*[/\\]"
QUOTED = re.compile(r"`(" + FILE + "|" + FOLDER + r")`")
LINK = re.compile(r"\]\(([^)\s]+)\)")
IN_MANUAL = re.compile(r"(?<![\w/\\.-])([\w.-]+(?:/[\w.-]+)*\.(?:md|txt))(?![\w/-])")


def documents(root, doc_dir):
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            path = os.path.join(folder, name)
            if name == "CHANGELOG.md":
                continue
            # The manuals as text are in DOC_DIR; other .txt files are no document (an example's
            # CMakeLists.txt, or what a build of it beside the package leaves).
            if name.endswith(".md") or (name.endswith(".txt") and os.path.samefile(folder, doc_dir)):
                yield path, open(path, encoding="utf-8", errors="replace").read()
            elif re.search(r"\.[1-8](\.gz)?$", name):
                raw = open(path, "rb").read()
                text = gzip.decompress(raw) if name.endswith(".gz") else raw
                # troff's escapes of the characters a name may hold
                text = text.decode("utf-8", "replace")
                for escape, plain in (("\\-", "-"), ("\\&", ""), ("\\%", "")):
                    text = text.replace(escape, plain)
                yield path, text


def named(path, text):
    if path.endswith(".md"):
        for m in LINK.finditer(text):
            yield m.group(1)
        for m in QUOTED.finditer(text):
            yield m.group(1)
    else:
        for m in IN_MANUAL.finditer(text):
            yield m.group(1)


def main():
    root, doc_dir, more = sys.argv[1], sys.argv[2], sys.argv[3:]
    missing, checked = [], 0
    for path, text in documents(root, doc_dir):
        for name in named(path, text):
            if re.match(r"^([a-z]+:|#)", name) or name.startswith(("/", "\\")):
                continue
            relative = name.split("#")[0].replace("\\", "/")
            bases = [os.path.dirname(path), doc_dir, root] + more
            checked += 1
            if not any(os.path.exists(os.path.join(b, relative)) for b in bases):
                missing.append(f"{os.path.relpath(path, root)} names {name}, which is not in the "
                               "package")
    for m in missing:
        print(m)
    print(f"{checked} names checked, {len(missing)} not in the package")
    if checked == 0:
        print("no document names anything: the documents were not found")
    sys.exit(1 if missing or checked == 0 else 0)


if __name__ == "__main__":
    main()
