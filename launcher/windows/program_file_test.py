#!/usr/bin/env python3
"""Reads a built launcher program file (PE32+) and checks its header settings and resources
against a table: subsystem, stack reserve, the version resource's fields with their language
and code page, the manifest's common-controls dependency and the program icon's size.

usage: program_file_test.py PROGRAM.exe COMPANY LEGAL
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class Image:
    def __init__(self, data):
        self.data = data
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        sections, = struct.unpack_from("<H", data, pe + 6)
        optional_size, = struct.unpack_from("<H", data, pe + 20)
        optional = pe + 24
        magic, = struct.unpack_from("<H", data, optional)
        if magic != 0x20B:
            raise ValueError("not a PE32+ image")
        self.subsystem, = struct.unpack_from("<H", data, optional + 68)
        self.stack_reserve, self.stack_commit = struct.unpack_from("<QQ", data, optional + 72)
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, optional + 112 + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            at = table + 40 * i
            virtual_size, rva, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw_at))

    def offset(self, rva):
        for start, size, raw_at in self.sections:
            if start <= rva < start + size:
                return raw_at + rva - start
        raise ValueError("address %#x is in no section" % rva)

    def resources(self):
        """{(type, id, language): bytes} for every resource with numeric names."""
        if self.resource_rva == 0:
            raise ValueError("the program has no resources")
        base = self.offset(self.resource_rva)
        found = {}

        def walk(directory, path):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                key = path + (name if not name & 0x80000000 else ("named", name & 0x7FFFFFFF),)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, key)
                else:
                    rva, size = struct.unpack_from("<II", self.data, base + target)
                    at = self.offset(rva)
                    found[key] = self.data[at:at + size]

        walk(0, ())
        return found


def version_node(data, at):
    """One node of a version resource: (key, value, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_at = at + 6
    key_end = key_at
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_at:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + value_size]
    if kind == 1:
        value = value.decode("utf-16-le").rstrip("\0")
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < end:
        node = version_node(data, child)
        children.append(node)
        child = (node[3] + 3) & ~3
    return key, value, children, end


def main():
    program, company, legal = sys.argv[1:4]
    with open(program, "rb") as file:
        image = Image(file.read())
    resources = image.resources()

    def of_type(kind):
        return {key: value for key, value in resources.items() if key[0] == kind}

    versions = of_type(RT_VERSION)
    (version_key, version_data), = versions.items()
    root_key, fixed, children, _ = version_node(version_data, 0)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    blocks = {child[0]: child for child in children}
    (table_key, _, strings, _), = blocks["StringFileInfo"][2]
    values = {child[0]: child[1] for child in strings}
    (translation_key, translation, _, _), = blocks["VarFileInfo"][2]

    manifests = of_type(RT_MANIFEST)
    (manifest_data,) = manifests.values()
    namespace = {"asm": "urn:schemas-microsoft-com:asm.v1"}
    identities = [
        (node.get("name"), node.get("version"))
        for node in ElementTree.fromstring(manifest_data).iterfind(
            "asm:dependency/asm:dependentAssembly/asm:assemblyIdentity", namespace)
    ]

    groups = of_type(RT_GROUP_ICON)
    (group,) = groups.values()
    _, _, entries = struct.unpack_from("<HHH", group, 0)
    sizes = []
    for i in range(entries):
        width, height, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        (image_data,) = [v for k, v in of_type(RT_ICON).items() if k[1] == icon_id]
        png = image_data[:8] == b"\x89PNG\r\n\x1a\n"
        png_size = struct.unpack_from(">II", image_data, 16) if png else None
        sizes.append((width or 256, height or 256, bits, png_size))

    checks = [
        ("subsystem (2: graphical)", image.subsystem, 2),
        ("stack reserve", image.stack_reserve, 1048576),
        ("version resource language", version_key[2], 0),
        ("version resource key", root_key, "VS_VERSION_INFO"),
        ("fixed file info signature", signature, 0xFEEF04BD),
        ("fixed file version", (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
         (0, 1, 0, 0)),
        ("fixed product version",
         (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF), (0, 1, 0, 0)),
        ("string table (language neutral, Unicode)", table_key, "000004b0"),
        ("translation key", translation_key, "Translation"),
        ("translation (language, code page)", struct.unpack("<HH", translation), (0, 1200)),
        ("FileDescription", values.get("FileDescription"), "QEL Vantae Launcher"),
        ("ProductName", values.get("ProductName"), "QEL Vantae Launcher"),
        ("FileVersion", values.get("FileVersion"), "0.1.0"),
        ("ProductVersion", values.get("ProductVersion"), "0.1.0"),
        ("CompanyName", values.get("CompanyName"), company),
        ("LegalCopyright", values.get("LegalCopyright"), legal),
        ("manifest dependencies", identities, [("Microsoft.Windows.Common-Controls", "6.0.0.0")]),
        ("program icon images (width, height, bits, PNG size)", sizes, [(256, 256, 32, (256, 256))]),
    ]
    failed = 0
    for name, actual, expected in checks:
        ok = actual == expected
        failed += not ok
        print("%-4s %s: %r%s" % ("ok" if ok else "FAIL", name, actual,
                                 "" if ok else " (expected %r)" % (expected,)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
