#!/usr/bin/env python3
"""Turns the store emulator's request log of one engine install into the peers' work.

The peers must move exactly the bytes the engine moved, so nothing here is guessed: the objects,
their byte ranges and the manifests come from what the engine asked the emulator for, and the
secure links from the emulator's own routes, fetched with the bench account's token.

    peer_plan.py READY CA LOG GAME_ID OUT_DIR

writes into OUT_DIR:
  curl.cfg    one range per plain file (the union of the engine's ranges for it), written straight
              to the file's own path, and one per zip part (each exactly the engine's range, whole)
  aria2.txt   every object once, whole (aria2c splits it over its connections itself); a plain
              file's object straight to the file's own path
  inflate.json  for each zipped file: its parts, as curl and as aria2c leave them (only when the
              game has zipped files)
  sums.md5    every file's MD5 for `md5sum -c`, relative to the folder the peer downloads into
Everything a peer could know before it starts is worked out here, so that its timed run is only
the transfer, the inflating and the check.
"""
import json
import os
import ssl
import sys
import urllib.parse
import urllib.request

ready_file, ca_file, log_file, game_id, out = sys.argv[1:6]
ready = json.load(open(ready_file))
context = ssl.create_default_context(cafile=ca_file)
base = "https://" + ready["httpsAddress"]
settings = ready["settings"]


def get(url, token=None):
    request = urllib.request.Request(url if url.startswith("https") else base + url)
    if token:
        request.add_header("Authorization", "Bearer " + token)
    return urllib.request.urlopen(request, context=context).read()


token = json.loads(get("/token?" + urllib.parse.urlencode({
    "client_id": settings["ORVANE_CLIENT_ID"], "client_secret": settings["ORVANE_CLIENT_SECRET"],
    "grant_type": "password", "username": "bench", "password": "bench-pass"})))["access_token"]

log = json.load(open(log_file))
ranges = {}       # object key -> [(first, last)] as the engine fetched them
link_paths = {}   # object key -> the secure-link route the engine used
manifests = []
for entry in log:
    path = entry["path"]
    if entry["method"] != "GET":
        continue
    if path.startswith("/cdn/depots/%s/" % game_id) and entry["status"] == 206:
        range_header = entry["headers"].get("Range", "")
        first, last = range_header.split("=", 1)[1].split("-")
        ranges.setdefault(path.rsplit("/", 1)[1], []).append((int(first), int(last)))
    elif path.startswith("/games/%s/os/osx/depots/" % game_id):
        link_paths[path.rsplit("/", 1)[1]] = path
    elif path.startswith("/cdn/manifests/%s/" % game_id) and entry["status"] == 200:
        manifests.append(path)
if not ranges:
    sys.exit("peer_plan: the engine fetched no file parts of game %s" % game_id)

depot_files = []
for path in sorted(set(manifests)):
    document = json.loads(get(path))
    if "depot" in document:
        depot_files.extend(document["depot"]["files"])

links = {}
for key, path in link_paths.items():
    links[key] = json.loads(get(path, token))["link"]

os.makedirs(out, exist_ok=True)
curl = []
aria2 = []
files = []
fetched = 0
for number, item in enumerate(f for f in depot_files if "hash" in f and f.get("size", 0) > 0):
    key = item["url"].split("/", 1)[1]
    spans = sorted(set(ranges.get(key, [])))
    if key not in links or not spans:
        sys.exit("peer_plan: the engine never fetched %s (%s)" % (item["path"], key))
    offset = int(item.get("offset", 0))
    # Objects are per file here (not packed): the engine's ranges must tile the object from 0.
    position = offset
    for first, last in spans:
        if first != position:
            sys.exit("peer_plan: the ranges of %s leave a gap or overlap at %d" % (item["path"], position))
        position = last + 1
    fetched += position - offset
    record = {"path": item["path"], "md5": item["hash"], "object": key}
    if "parts" in item:
        if [last - first + 1 for first, last in spans] != item["parts"]:
            sys.exit("peer_plan: %s was not fetched as whole zip parts" % item["path"])
        record["parts"] = []
        for index, (first, last) in enumerate(spans):
            piece = "p%05d.%d.zip" % (number, index)
            curl.append((links[key], first, last, piece))
            record["parts"].append({"piece": piece, "first": first - offset, "last": last - offset})
    else:
        curl.append((links[key], offset, position - 1, item["path"]))
        if offset != 0:
            sys.exit("peer_plan: %s does not start its object" % item["path"])
    # A plain file's object is the file itself: aria2c writes it in place too.
    aria2.append((links[key], key if "parts" in item else item["path"]))
    files.append(record)

with open(os.path.join(out, "curl.cfg"), "w") as config:
    for index, (url, first, last, output) in enumerate(curl):
        if index:
            config.write("next\n")
        # Options after "next" start afresh: each entry names its own CA and protocol.
        config.write('url = "%s"\nrange = %d-%d\noutput = "%s"\ncreate-dirs\ncacert = "%s"\nhttp1.1\nfail\n'
                     % (url, first, last, output, ca_file))
with open(os.path.join(out, "aria2.txt"), "w") as listing:
    for url, output in dict((output, (url, output)) for url, output in aria2).values():
        listing.write("%s\n  out=%s\n" % (url, output))
zipped = [record for record in files if "parts" in record]
if zipped:
    with open(os.path.join(out, "inflate.json"), "w") as description:
        json.dump(zipped, description)
with open(os.path.join(out, "sums.md5"), "w") as sums:
    for record in files:
        sums.write("%s  %s\n" % (record["md5"], record["path"]))
print("%d files, %d requests by the engine, %d bytes fetched"
      % (len(files), sum(len(v) for v in ranges.values()), fetched))
