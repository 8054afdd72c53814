#!/usr/bin/env python3
"""Unpacks an archive that holds one folder, and nothing outside it.

Usage: unpack_folder.py ARCHIVE FOLDER DEST

ARCHIVE (any compression tarfile reads) must have FOLDER at its top and
every member inside it: no absolute path, no "..", no device or fifo, no link
that leads out of FOLDER. Anything else is refused before a byte is written,
with the member named on standard error and exit status 1. Owners are not
kept and modes lose their set-id and group/other write bits, so an archive
unpacked as root gives nothing away. The result is DEST/FOLDER.
"""
import posixpath
import sys
import tarfile


def inside(path, top):
    if posixpath.isabs(path) or ".." in path.split("/"):
        return False
    norm = posixpath.normpath(path)
    return norm == top or norm.startswith(top + "/")


def check(members, top):
    """The first reason the members are not FOLDER alone, or None."""
    if not members:
        return "it is empty"
    for m in members:
        if not inside(m.name, top):
            return "member %r is outside %s/" % (m.name, top)
        if m.issym():
            target = posixpath.normpath(posixpath.join(posixpath.dirname(m.name), m.linkname))
            if posixpath.isabs(m.linkname) or not inside(target, top):
                return "link %r -> %r leads outside %s/" % (m.name, m.linkname, top)
        elif m.islnk():
            if not inside(m.linkname, top):
                return "hard link %r -> %r leads outside %s/" % (m.name, m.linkname, top)
        elif not (m.isfile() or m.isdir()):
            return "member %r is neither a file, a folder nor a link" % m.name
    if not any(m.isdir() and posixpath.normpath(m.name) == top for m in members):
        return "no folder %s/ at its top" % top
    return None


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: unpack_folder.py ARCHIVE FOLDER DEST")
    archive, top, dest = sys.argv[1:]
    if not top or "/" in top or top in (".", ".."):
        sys.exit("error: %r is not a folder name" % top)
    try:
        with tarfile.open(archive, "r:*") as tar:
            members = tar.getmembers()
            why = check(members, top)
            if why:
                sys.exit("error: %s" % why)
            for m in members:
                m.uid = m.gid = 0
                m.uname = m.gname = ""
                m.mode &= 0o755
                tar.extract(m, dest, set_attrs=not m.issym(), numeric_owner=True)
    except (tarfile.TarError, OSError, EOFError, ValueError) as e:
        sys.exit("error: %s: %s" % (archive, e))


if __name__ == "__main__":
    main()
