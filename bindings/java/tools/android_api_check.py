#!/usr/bin/env python3
"""Lists every JDK class and member that the class files of a jar refer to, and checks each
against a list of allowed ones with the Android API level that added it.

    android_api_check.py JAR ALLOWED [--min-api 21] [--print]

ALLOWED has one line per class or member: the API level (a number, or "d8" for what the
Android build tools rewrite away and the device never sees) and the reference, e.g.
    1   java/lang/String.getBytes(Ljava/nio/charset/Charset;)[B
    19  java/nio/charset/StandardCharsets
Members are named by class, name and descriptor as the class file does. A reference missing
from the list, or listed with a level above --min-api, fails the check. --print writes the
references found, one a line, for a person to check and add.
"""
import struct
import sys
import zipfile

OWN = ("org/kinofiles/",)


def class_names_in(desc):
    """The class names inside a field or method descriptor."""
    out, i = [], 0
    while i < len(desc):
        if desc[i] == "L":
            j = desc.index(";", i)
            out.append(desc[i + 1:j])
            i = j + 1
        else:
            i += 1
    return out


def parse(data):
    """The classes and members one class file refers to."""
    if data[:4] != b"\xca\xfe\xba\xbe":
        raise ValueError("not a class file")
    n = struct.unpack(">H", data[8:10])[0]
    pool = [None] * n
    at, i = 10, 1
    while i < n:
        tag = data[at]
        if tag == 1:
            ln = struct.unpack(">H", data[at + 1:at + 3])[0]
            pool[i] = ("utf8", data[at + 3:at + 3 + ln].decode("utf-8", "surrogatepass"))
            at += 3 + ln
        elif tag in (3, 4):
            at += 5
        elif tag in (5, 6):
            at += 9
            i += 1
        elif tag in (7, 8, 16, 19, 20):
            pool[i] = ("class" if tag == 7 else "other", struct.unpack(">H", data[at + 1:at + 3])[0])
            at += 3
        elif tag in (9, 10, 11, 12, 17, 18):
            a, b = struct.unpack(">HH", data[at + 1:at + 5])
            kind = {9: "field", 10: "method", 11: "method", 12: "nat"}.get(tag, "other")
            pool[i] = (kind, a, b)
            at += 5
        elif tag == 15:
            at += 4
        else:
            raise ValueError("constant tag %d" % tag)
        i += 1

    def utf8(k):
        return pool[k][1]

    def cls(k):
        return utf8(pool[k][1])

    refs = set()

    def add_class(name):
        while name.startswith("["):
            name = name[1:]
        if name.startswith("L") and name.endswith(";"):
            name = name[1:-1]
        if len(name) <= 1 or name.startswith(OWN):
            return
        refs.add(name)

    def add_desc(desc):
        for c in class_names_in(desc):
            add_class(c)

    for e in pool:
        if not e:
            continue
        if e[0] == "class":
            add_class(utf8(e[1]))
        elif e[0] in ("field", "method"):
            owner = cls(e[1])
            nat = pool[e[2]]
            name, desc = utf8(nat[1]), utf8(nat[2])
            add_desc(desc)
            while owner.startswith("["):
                owner = owner[1:]
            if owner.startswith("L"):
                owner = owner[1:-1]
            if len(owner) > 1 and not owner.startswith(OWN):
                refs.add("%s.%s%s" % (owner, name, desc if e[0] == "method" else ":" + desc))
    # The descriptors of the class's own fields and methods name types too.
    at += 6
    ifaces = struct.unpack(">H", data[at:at + 2])[0]
    at += 2 + 2 * ifaces
    for _ in range(2):
        count = struct.unpack(">H", data[at:at + 2])[0]
        at += 2
        for _ in range(count):
            _, _, d, attrs = struct.unpack(">HHHH", data[at:at + 8])
            add_desc(utf8(d))
            at += 8
            for _ in range(attrs):
                ln = struct.unpack(">I", data[at + 2:at + 6])[0]
                at += 6 + ln
    return refs


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    jar, allowed_path = argv[1], argv[2]
    min_api = int(argv[argv.index("--min-api") + 1]) if "--min-api" in argv else 21
    refs = set()
    with zipfile.ZipFile(jar) as z:
        for name in z.namelist():
            if name.endswith(".class"):
                refs |= parse(z.read(name))
    if "--print" in argv:
        for r in sorted(refs):
            print(r)
        return 0
    allowed = {}
    with open(allowed_path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            level, ref = line.split(None, 1)
            allowed[ref.strip()] = level
    failed = passed = 0
    for r in sorted(refs):
        level = allowed.get(r)
        if level is None:
            print("NOT LISTED: %s (check its API level in Android's reference and add it)" % r)
            failed += 1
        elif level != "d8" and int(level) > min_api:
            print("ABOVE API %d: %s needs API %s" % (min_api, r, level))
            failed += 1
        else:
            passed += 1
    print("%s: %d JDK classes and members referenced, %d listed at API %d or below"
          % (jar, len(refs), passed, min_api))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
