#!/usr/bin/env python3
"""Rewrites a package archive so that the same files give the same bytes.

    reproducible-archive.py ARCHIVE EPOCH

ARCHIVE (.tar.gz or .zip, as CPack made it) is written again in place: its
entries in the order of their paths, every time EPOCH (seconds since 1970,
the commit's time), owner root and group root with no names, folders
0755, files 0755 when CPack gave them any execute bit and 0644 otherwise,
and nothing else of the machine that packed it (no access or change times,
no user ids, no file name or time in the gzip header).
"""
import gzip
import io
import os
import sys
import tarfile
import time
import zipfile

# The earliest time a zip entry can hold.
ZIP_EPOCH = 315532800


def mode_of(executable, folder):
    if folder:
        return 0o755
    return 0o755 if executable else 0o644


def entry_order(name):
    return name.rstrip("/").split("/")


def read_tar(path):
    entries = []
    with tarfile.open(path, "r:*") as archive:
        for member in archive.getmembers():
            if member.isdir():
                entries.append((member.name, None, member.mode & 0o111 != 0, None))
            elif member.issym():
                entries.append((member.name, b"", False, member.linkname))
            elif member.isfile():
                data = archive.extractfile(member).read()
                entries.append((member.name, data, member.mode & 0o111 != 0, None))
            else:
                sys.exit(f"{path}: {member.name} is neither a file, a folder nor a link")
    return entries


def write_tar(path, entries, epoch):
    raw = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=epoch, compresslevel=9) as gz:
        with tarfile.open(fileobj=gz, mode="w", format=tarfile.GNU_FORMAT) as archive:
            for name, data, executable, link in entries:
                info = tarfile.TarInfo(name.rstrip("/"))
                info.mtime = epoch
                info.uid = info.gid = 0
                info.uname = info.gname = ""
                if data is None:
                    info.type = tarfile.DIRTYPE
                    info.mode = mode_of(False, True)
                    archive.addfile(info)
                elif link is not None:
                    info.type = tarfile.SYMTYPE
                    info.linkname = link
                    info.mode = 0o777
                    archive.addfile(info)
                else:
                    info.mode = mode_of(executable, False)
                    info.size = len(data)
                    archive.addfile(info, io.BytesIO(data))
    return raw.getvalue()


def read_zip(path):
    entries = []
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            unix = info.external_attr >> 16
            if info.is_dir():
                entries.append((info.filename, None, False, None))
            else:
                entries.append((info.filename, archive.read(info), unix & 0o111 != 0, None))
    return entries


def write_zip(path, entries, epoch):
    stamp = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    raw = io.BytesIO()
    with zipfile.ZipFile(raw, "w") as archive:
        for name, data, executable, _ in entries:
            folder = data is None
            info = zipfile.ZipInfo(name.rstrip("/") + ("/" if folder else ""), date_time=stamp)
            info.create_system = 3  # Unix, so that the modes below are read
            mode = mode_of(executable, folder) | (0o040000 if folder else 0o100000)
            info.external_attr = mode << 16 | (0x10 if folder else 0)
            info.compress_type = zipfile.ZIP_STORED if folder else zipfile.ZIP_DEFLATED
            archive.writestr(info, b"" if folder else data, compresslevel=9)
    return raw.getvalue()


def main():
    path, epoch = sys.argv[1], int(sys.argv[2])
    if path.endswith(".zip"):
        entries, write = read_zip(path), write_zip
    elif path.endswith(".tar.gz"):
        entries, write = read_tar(path), write_tar
    else:
        sys.exit(f"{path}: neither .zip nor .tar.gz")
    entries.sort(key=lambda e: entry_order(e[0]))
    data = write(path, entries, epoch)
    with open(path + ".new", "wb") as out:
        out.write(data)
    os.replace(path + ".new", path)


if __name__ == "__main__":
    main()
