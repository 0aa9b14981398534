#!/usr/bin/env python3
"""What a plain download tool leaves still to do after its transfer: inflate the zip parts into
their files, put every file in place, and list the MD5s that `md5sum -c` then checks.

    peer_finish.py curl|aria2 FILES_JSON DIR

curl left one file per plain file (already in place) and one zip per part; aria2c left each
object whole under its key, so zip parts are cut out of it by the engine's ranges.
"""
import io
import json
import os
import sys
import zipfile

mode, files_json, folder = sys.argv[1:4]
os.chdir(folder)


def inflate(archive_bytes, output):
    with zipfile.ZipFile(io.BytesIO(archive_bytes)) as archive:
        names = archive.namelist()
        if len(names) != 1:
            sys.exit("peer_finish: a zip part holds %d entries" % len(names))
        with archive.open(names[0]) as entry:
            while True:
                chunk = entry.read(1 << 20)
                if not chunk:
                    break
                output.write(chunk)


with open("sums.md5", "w") as sums:
    for record in json.load(open(files_json)):
        path = record["path"]
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        if "parts" in record:
            with open(path, "wb") as output:
                if mode == "curl":
                    for part in record["parts"]:
                        with open(part["piece"], "rb") as piece:
                            inflate(piece.read(), output)
                else:
                    with open(record["object"], "rb") as whole:
                        for part in record["parts"]:
                            whole.seek(part["first"])
                            inflate(whole.read(part["last"] - part["first"] + 1), output)
        elif mode == "aria2":
            os.replace(record["object"], path)
        sums.write("%s  %s\n" % (record["md5"], path))
