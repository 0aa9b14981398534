#!/usr/bin/env python3
"""What a plain download tool leaves still to do after its transfer of a game with zipped files:
inflate the zip parts into their files, two files at a time (one per core).

    peer_finish.py curl|aria2 INFLATE_JSON DIR

curl left one zip per part; aria2c left each zipped file's object whole under its key, so its zip
parts are cut out of it by the engine's ranges. Plain files are already in place either way.
"""
import concurrent.futures
import io
import json
import os
import sys
import zipfile

mode, inflate_json, folder = sys.argv[1:4]
os.chdir(folder)


def inflate(archive_bytes, output):
    with zipfile.ZipFile(io.BytesIO(archive_bytes)) as archive:
        names = archive.namelist()
        if len(names) != 1:
            raise RuntimeError("a zip part holds %d entries" % len(names))
        with archive.open(names[0]) as entry:
            while True:
                chunk = entry.read(1 << 20)
                if not chunk:
                    break
                output.write(chunk)


def rebuild(record):
    path = record["path"]
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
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


records = json.load(open(inflate_json))
with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
    for done in pool.map(rebuild, records):
        pass
