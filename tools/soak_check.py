#!/usr/bin/env python3
"""Checks an installation during the kill soak (tools/soak.sh).

    soak_check.py VERSIONS_DIR INSTALL_DIR killed|complete [DAMAGED_NAME DAMAGED_TEXT]

VERSIONS_DIR holds the published game trees, one per version number.

killed   (after a kill): the version record is exactly 4 bytes and names a
         published version V; every file of tree V is on disk; every file
         under a game file's name holds the content of that file in V or in
         a later version (a later archive may have been partly unpacked), or
         for DAMAGED_NAME the DAMAGED_TEXT the soak started from. Other
         files (partial archives, temporary files) are listed as leftovers;
         the next complete run must remove them.
complete (after a run that ended with "Update Completed."): the record names
         the newest version, every file of the newest tree has its content,
         and nothing but the game files and the launcher's control files is
         left in the installation.

Prints one line; the failures follow, one per line. Exit status 1 on any.
"""
import hashlib
import json
import os
import struct
import sys

CONTROL_FILES = {"UpdateUrl.ten", "vtm.brn", "CheckFileListW.ten"}


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


def files_of(root):
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            yield os.path.relpath(path, root), path


def load_trees(versions_dir):
    # The trees do not change during a soak: digest them once.
    cache = os.path.join(versions_dir, ".digests.json")
    if os.path.exists(cache):
        with open(cache) as f:
            return {int(v): files for v, files in json.load(f).items()}
    trees = {}
    for entry in os.listdir(versions_dir):
        if entry.isdigit():
            root = os.path.join(versions_dir, entry)
            trees[int(entry)] = {rel: md5_of(path) for rel, path in files_of(root)}
    with open(cache, "w") as f:
        json.dump(trees, f)
    return trees


def main():
    versions_dir, install, mode = sys.argv[1:4]
    damaged = sys.argv[4] if len(sys.argv) > 5 else None
    damaged_digest = hashlib.md5(sys.argv[5].encode()).hexdigest() if damaged else None
    trees = load_trees(versions_dir)
    newest = max(trees)
    failures = []

    record = os.path.join(install, "vtm.brn")
    data = open(record, "rb").read() if os.path.isfile(record) else None
    if data is None or len(data) != 4:
        print("record: missing or not 4 bytes (%r)" % (data,))
        print("  vtm.brn is half-written or gone")
        return 1
    version = int((struct.unpack("<i", data)[0] - 27) / 3)
    if version not in trees:
        print("record: version %d, which was never published" % version)
        return 1

    leftovers = []
    for rel, path in sorted(files_of(install)):
        if rel in CONTROL_FILES:
            continue
        if not any(rel in trees[v] for v in trees):
            leftovers.append(rel)
            continue
        allowed = {trees[v][rel] for v in trees if v >= version and rel in trees[v]}
        digest = md5_of(path)
        if rel == damaged and mode == "killed" and digest == damaged_digest:
            continue  # not repaired yet: the repair runs once the newest version is in
        if mode == "complete":
            if rel not in trees[newest] or digest != trees[newest][rel]:
                failures.append("%s: not the newest version's content" % rel)
        elif digest not in allowed:
            failures.append("%s: content of no version from %d on (half-written or stale)"
                            % (rel, version))
    for rel in sorted(trees[version]):
        if not os.path.isfile(os.path.join(install, rel)):
            failures.append("%s: missing, though the record names version %d" % (rel, version))
    if mode == "complete":
        if version != newest:
            failures.append("record: version %d after a complete run, not %d" % (version, newest))
        for rel in leftovers:
            failures.append("%s: left in the installation after a complete run" % rel)

    print("record %d, %d leftover file%s%s" % (version, len(leftovers), "" if len(leftovers) == 1 else "s",
                                               (" (" + ", ".join(leftovers[:4]) + (", ..." if len(leftovers) > 4 else "") + ")") if leftovers else ""))
    for failure in failures:
        print("  " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
