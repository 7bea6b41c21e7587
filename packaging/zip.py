#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Zips the files under DIR into OUTPUT, the same bytes from the same files
# wherever and whenever they were made: names sorted, every entry dated
# SOURCE_DATE_EPOCH (UTC), mode 0644, no owner and no other time stamps.
# Directories are not entries (CTAN wants files only).
#   SOURCE_DATE_EPOCH=SECONDS zip.py DIR OUTPUT
import os
import sys
import time
import zipfile

root, output = sys.argv[1], sys.argv[2]
stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
names = []
for folder, _, files in os.walk(root):
    for name in files:
        names.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
with zipfile.ZipFile(output + ".tmp", "w") as archive:
    for name in sorted(names):
        entry = zipfile.ZipInfo(name, date_time=stamp)
        entry.external_attr = 0o100644 << 16
        entry.create_system = 3
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(root, name), "rb") as f:
            archive.writestr(entry, f.read(), compresslevel=9)
os.replace(output + ".tmp", output)
