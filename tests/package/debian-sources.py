"""Prints the Debian 12 entries of this machine's apt sources as one-line
"deb URI SUITE COMPONENTS" entries (sources.list, sources.list.d/*.list and
the deb822 *.sources), for mmdebstrap to build its root from the same
mirror: the suites bookworm, bookworm-updates and bookworm-security, signed
by Debian's archive keys (or by no key named at all)."""
import glob
import re

SUITES = {"bookworm", "bookworm-updates", "bookworm-security"}
entries = []


def add(types, uris, suites, components, signed_by):
    if "deb" not in types or (signed_by and "debian-archive-keyring" not in signed_by):
        return
    for uri in uris:
        for suite in suites:
            if suite in SUITES:
                entries.append(f"deb {uri} {suite} {' '.join(components or ['main'])}")


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    for line in read(path).splitlines():
        m = re.match(r"\s*(deb)\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s*([^#]*)", line)
        if m:
            options = m.group(2) or ""
            signed = re.search(r"signed-by=(\S+)", options)
            add({"deb"}, [m.group(3)], [m.group(4)], m.group(5).split(), signed.group(1) if signed else "")

for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for paragraph in re.split(r"\n\s*\n", read(path)):
        fields, key = {}, None
        for line in paragraph.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and key:
                fields[key] += " " + line.strip()
                continue
            name, _, value = line.partition(":")
            key = name.strip().lower()
            fields[key] = value.strip()
        if fields.get("enabled", "yes").lower() == "no":
            continue
        add(fields.get("types", "").split(), fields.get("uris", "").split(),
            fields.get("suites", "").split(), fields.get("components", "").split(),
            fields.get("signed-by", ""))

print("\n".join(dict.fromkeys(entries)))
