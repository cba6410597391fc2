#!/usr/bin/env python3
"""What Windows reads from the program file itself, read back from the built .exe: the version
resource Explorer's Properties show (file and product version the project's own, the product,
the company, a description, the copyright) and the manifest with the Windows versions it
names. Reads the PE file's resource section directly, so it needs nothing of Windows.
  exe_resources.py quorvel.exe <project version, e.g. 0.96.0>
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 14, 16, 24
# Windows 10 and 11 (one GUID for both), the versions Qt 6 runs on.
SUPPORTED_OS = {
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}


class PeFile:
    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE file: no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file: no PE signature")
        sections, optional_size = struct.unpack_from("<2xH12xH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + {0x10B: 96, 0x20B: 112}[magic]
        self.rsrc_rva, self.rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((rva, max(size, raw_size), raw))

    def offset(self, rva: int) -> int:
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} is in no section")

    def resources(self):
        """Every resource as (type, name, language, bytes); names that are strings as str."""
        if not self.rsrc_rva:
            return []
        base = self.offset(self.rsrc_rva)
        found = []

        def name_of(field):
            if field & 0x80000000:
                at = base + (field & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return field

        def walk(at, path):
            named, ids = struct.unpack_from("<12xHH", self.data, at)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), path + [name_of(name)])
                else:
                    rva, size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(rva)
                    found.append((*path, name_of(name), self.data[start:start + size]))

        walk(base, [])
        return found


def version_info(block: bytes):
    """VS_VERSIONINFO: the fixed part, and the strings of every StringFileInfo table."""
    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        end = block.index(b"\0\0", at + 6)
        while (end - at - 6) % 2:  # the terminator starts on a UTF-16 boundary
            end = block.index(b"\0\0", end + 1)
        key = block[at + 6:end].decode("utf-16-le")
        value_at = (end + 2 + 3) & ~3
        value_bytes = value_length * (2 if kind == 1 else 1)
        value = block[value_at:value_at + value_bytes]
        children = []
        child = (value_at + value_bytes + 3) & ~3
        while child < at + length:
            children.append(node(child))
            child = (child + children[-1][3] + 3) & ~3
        return key, value, children, length

    key, fixed, children, _ = node(0)
    if key != "VS_VERSION_INFO":
        raise ValueError(f"the version resource starts with {key!r}")
    strings = {}
    for name, _, tables, _ in children:
        if name == "StringFileInfo":
            for _, _, entries, _ in tables:
                for entry, text, _, _ in entries:
                    strings[entry] = text.decode("utf-16-le").rstrip("\0")
    return fixed, strings


def check(exe: str, version: str) -> list[str]:
    problems = []
    resources = PeFile(open(exe, "rb").read()).resources()
    by_type = {}
    for kind, name, _, data in resources:
        by_type.setdefault(kind, {})[name] = data
    parts = [int(p) for p in version.split(".")] + [0] * 4
    wanted = ((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3])

    versions = by_type.get(RT_VERSION, {})
    if 1 not in versions:
        problems.append("no version resource (VERSIONINFO 1)")
    else:
        fixed, strings = version_info(versions[1])
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
        if signature != 0xFEEF04BD:
            problems.append(f"VS_FIXEDFILEINFO signature {signature:#x}")
        for what, got in (("file", (file_ms, file_ls)), ("product", (product_ms, product_ls))):
            if got != wanted:
                shown = f"{got[0] >> 16}.{got[0] & 0xFFFF}.{got[1] >> 16}.{got[1] & 0xFFFF}"
                problems.append(f"fixed {what} version {shown}, not {version}")
        expected = {"FileVersion": version, "ProductVersion": version, "ProductName": "Quorvel",
                    "CompanyName": "Quorvel developers", "OriginalFilename": "quorvel.exe"}
        for name, text in expected.items():
            if strings.get(name) != text:
                problems.append(f"{name} is {strings.get(name)!r}, not {text!r}")
        if "Quorvel" not in strings.get("FileDescription", ""):
            problems.append(f"FileDescription {strings.get('FileDescription')!r}")
        if "Quorvel developers" not in strings.get("LegalCopyright", ""):
            problems.append(f"LegalCopyright {strings.get('LegalCopyright')!r}")

    manifests = by_type.get(RT_MANIFEST, {})
    if list(manifests) != [1]:
        problems.append(f"manifests {list(manifests)}, not the one of the program (1)")
    else:
        root = ElementTree.fromstring(manifests[1])
        named = {e.get("Id").lower() for e in root.iter()
                 if e.tag.endswith("}supportedOS") and e.get("Id")}
        if named != SUPPORTED_OS:
            problems.append(f"supportedOS {sorted(named)}, not {sorted(SUPPORTED_OS)}")
        # Qt makes the process per-monitor DPI aware itself; a manifest that did it first
        # would make Qt's call fail.
        dpi = [e.tag for e in root.iter() if e.tag.rsplit("}", 1)[-1] in ("dpiAware", "dpiAwareness")]
        if dpi:
            problems.append(f"the manifest sets DPI awareness ({dpi}), which Qt sets itself")
    if 1 not in by_type.get(RT_GROUP_ICON, {}):
        problems.append("no application icon (icon group 1)")
    return problems


def main():
    exe, version = sys.argv[1], sys.argv[2]
    problems = check(exe, version)
    for problem in problems:
        print(f"exe_resources: {exe}: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"exe_resources: {exe}: version {version}, its product, company, description and "
          "copyright, and a manifest for Windows 10 and 11")
    return 0


if __name__ == "__main__":
    sys.exit(main())
