#!/usr/bin/env python3
"""Checks an installed 3.3.5a client folder against a checksum manifest.

    verify_manifest.py CLIENT_FOLDER MANIFEST_JSON

The manifest is the launcher's checksum manifest: {"schema", "build", "files":
[{"path", "size", "sha256"}, ...]} (each record may also be an array of its
values in that order). Paths are relative to the client folder, "\\" counts as
"/" and letter case is ignored, as on the client's own file system.

Prints one line per file (OK, MISSING, SIZE, HASH) and a summary. Exit status:
0 every file matches, 1 some file differs or is missing, 2 the input is unusable.
"""
import hashlib
import json
import os
import sys

MANIFEST_CAP = 1_048_576
SHA256_HEX = set("0123456789abcdefABCDEF")


class Unusable(Exception):
    pass


def _no_duplicates(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise Unusable(f"key given twice: {key}")
        seen[key] = value
    return seen


def _record(value, fields):
    if isinstance(value, list):
        if len(value) != len(fields):
            raise Unusable(f"record needs exactly {len(fields)} values")
        return dict(zip(fields, value))
    if isinstance(value, dict):
        missing = [f for f in fields if f not in value]
        if missing:
            raise Unusable(f"missing field: {missing[0]}")
        return {f: value[f] for f in fields}
    raise Unusable("record must be an object or an array")


def _unsigned(value, bits, name):
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value < 2 ** bits:
        raise Unusable(f"{name} must be an unsigned {bits}-bit integer")
    return value


def load_manifest(path):
    with open(path, "rb") as handle:
        data = handle.read(MANIFEST_CAP + 1)
    if len(data) > MANIFEST_CAP:
        raise Unusable("manifest larger than 1 MiB")
    try:
        top = _record(json.loads(data.decode("utf-8"), object_pairs_hook=_no_duplicates), ("schema", "build", "files"))
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise Unusable(f"manifest is not JSON: {error}") from None
    _unsigned(top["schema"], 32, "schema")
    _unsigned(top["build"], 32, "build")
    if not isinstance(top["files"], list):
        raise Unusable("files must be a list")
    entries = []
    for raw in top["files"]:
        entry = _record(raw, ("path", "size", "sha256"))
        if not isinstance(entry["path"], str) or not entry["path"]:
            raise Unusable("path must be a non-empty text")
        _unsigned(entry["size"], 64, "size")
        digest = entry["sha256"]
        if not isinstance(digest, str) or len(digest) != 64 or not set(digest) <= SHA256_HEX:
            raise Unusable(f"sha256 of {entry['path']} must be 64 hexadecimal digits")
        entries.append(entry)
    return top, entries


def find_inside(folder, rel):
    """The file for a manifest path inside folder, matching each name ignoring
    case; None when absent. Paths that leave the folder are refused."""
    parts = [p for p in rel.replace("\\", "/").split("/") if p not in ("", ".")]
    if not parts or any(p == ".." for p in parts) or rel.startswith(("/", "\\")) or ":" in parts[0]:
        raise Unusable(f"path leaves the client folder: {rel}")
    current = folder
    for name in parts:
        try:
            names = os.listdir(current)
        except OSError:
            return None
        match = name if name in names else next((n for n in sorted(names) if n.lower() == name.lower()), None)
        if match is None:
            return None
        current = os.path.join(current, match)
    real_folder = os.path.realpath(folder)
    if os.path.commonpath([os.path.realpath(current), real_folder]) != real_folder:
        return None
    return current if os.path.isfile(current) else None


def digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            sha.update(block)
    return sha.hexdigest()


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    folder, manifest_path = argv[1], argv[2]
    try:
        if not os.path.isdir(folder):
            raise Unusable(f"client folder not found: {folder}")
        top, entries = load_manifest(manifest_path)
        results = []
        for entry in entries:
            path = find_inside(folder, entry["path"])
            if path is None:
                results.append(("MISSING", entry["path"]))
            elif os.path.getsize(path) != entry["size"]:
                results.append(("SIZE", entry["path"]))
            elif digest(path) != entry["sha256"].lower():
                results.append(("HASH", entry["path"]))
            else:
                results.append(("OK", entry["path"]))
    except (Unusable, OSError) as error:
        print(f"error: {error}", file=sys.stderr)
        return 2
    for status, path in results:
        print(f"{status:8} {path}")
    bad = sum(1 for status, _ in results if status != "OK")
    print(f"{len(results) - bad} of {len(results)} files match (build {top['build']})")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
