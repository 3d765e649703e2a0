#!/usr/bin/env python3
"""Checks the data set that make_dataset.py writes, with readers of our own
that share no code with the writer: the English string files decode to the
texts of their source (and "#ID" elsewhere), they sit under the file ids of
the constants' source, the cursors are 32 x 32 pictures that Pillow
reads, opaque at their hot spots, and the glyph files are in manifest 0,
one for each glyph file id of the font table, with one record for each
character of its range (their pixels are checked against FreeType in
dataset_test.cpp)."""
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PER_FILE = 1024
FILES = 99
TEXT_IDS = 100298
FIXED = "0123456strnum()[]<>%#/:-'\" ,.!\n"


def decode(record):
    """A string record's text, read as the client reads it."""
    size, base, bits = struct.unpack_from("<HHB", record)
    data = record[6:size]
    if base == 0 and bits == 16 and len(data) % 2 == 0:
        return data.decode("utf-16-le")
    value = int.from_bytes(data, "little")
    out = []
    for k in range(len(data) * 8 // bits + 1):
        index = (value >> (k * bits)) & ((1 << bits) - 1)
        if index == 0:
            break
        out.append(FIXED[index - 1] if index < 32 else chr(base + index - 32))
    return "".join(out)


def records(blob):
    """The records of a file; a record that does not fit fails the test."""
    offset = 0
    while offset < len(blob):
        assert offset + 6 <= len(blob), "a record header past the end at %d" % offset
        size, _, bits = struct.unpack_from("<HHB", blob, offset)
        assert 6 <= size and offset + size <= len(blob) and 1 <= bits <= 16, offset
        yield blob[offset:offset + size]
        offset += size


def source_texts():
    texts = {}
    with open(os.path.join(HERE, "texts-en.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.strip() and not line.startswith("#"):
                number, text = line.split("\t", 1)
                texts[int(number)] = text.replace("\\n", "\n")
    return texts


def glyph_records(blob):
    """The (width, height) of each glyph record, read nibble by nibble; a
    record that does not fit fails the test."""
    nibbles = [n for b in blob for n in (b & 15, b >> 4)]
    pos = 0

    def take():
        nonlocal pos
        assert pos < len(nibbles), "a glyph record past the end"
        pos += 1
        return nibbles[pos - 1]

    def small():
        n = take()
        return n if n < 8 else (n & 7) | take() << 3

    def run():
        r = take()
        length = r + 1
        while r == 15:
            r = take()
            length += r
        return length

    out = []
    while pos < len(nibbles):
        small()
        width, height = small() + 1, small() + 1
        kind = take()
        assert kind in (0, 1, 15), kind
        left = width * height
        while left > 0:
            if kind == 1:
                v = take()
                left -= 1 if 0 < v < 15 else run()
            else:
                left -= run()
        assert left == 0, "a run past the glyph"
        pos += pos % 2
        out.append((width, height))
    return out


class DataSet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.server = os.path.join(cls.tmp.name, "server")
        subprocess.run([sys.executable, os.path.join(HERE, "make_dataset.py"), cls.server,
                        os.path.join(cls.tmp.name, "client")], check=True)
        cls.listing = {}
        with open(os.path.join(cls.server, "files.txt")) as f:
            for line in f:
                words = line.split()
                if len(words) >= 3 and not line.startswith("#"):
                    cls.listing[int(words[0], 16)] = (int(words[1], 16), words[2])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def read(self, name):
        with open(os.path.join(self.server, name), "rb") as f:
            return f.read()

    def english_ids(self):
        # Language 0's row of the constants' source: a run of FILES ids.
        with open(os.path.join(ROOT, "qv/const/data/textfile.txt")) as f:
            row = next(line for line in f if line.rstrip().endswith("# 0 English"))
        first, last, step = re.match(r"\{0x(\w+)\.\.0x(\w+):(\d+)\?\}", row).groups()
        ids = list(range(int(first, 16), int(last, 16) + 1, int(step)))
        self.assertEqual(len(ids), FILES)
        return ids

    def test_string_files_decode_to_their_source(self):
        texts = source_texts()
        self.assertEqual((texts[23], texts[24], texts[25], texts[26]), ("OK", "Cancel", "Yes", "No"))
        for f, file_id in enumerate(self.english_ids()):
            self.assertIn(file_id, self.listing, "file %d" % f)
            _, name = self.listing[file_id]
            got = [decode(r) for r in records(self.read(name))]
            self.assertEqual(len(got), PER_FILE, name)
            for i, text in enumerate(got):
                text_id = f * PER_FILE + i
                want = texts.get(text_id, "#%d" % text_id if text_id < TEXT_IDS else "")
                if text != want:
                    self.fail("text %d reads %r, not %r" % (text_id, text, want))

    def test_string_files_are_fetched_by_their_own_file_ids(self):
        # Each is the only file of its base id, which no manifest names.
        # The client asks the download system for a string file by the
        # number its text table names, and the download system takes that
        # number as a base id: it must be the file's own.
        bases = [base for base, _ in self.listing.values()]
        with open(os.path.join(self.tmp.name, "client", "manifest.ini")) as f:
            manifests = f.read()
        for file_id in self.english_ids():
            base = self.listing[file_id][0]
            self.assertEqual(base, file_id)
            self.assertEqual(bases.count(base), 1, hex(file_id))
            self.assertNotIn(str(base), re.findall(r"\d+", manifests))

    def test_glyph_files_hold_their_ranges_in_manifest_0(self):
        ranges = []
        with open(os.path.join(ROOT, "qv/const/data/charrange.txt")) as f:
            for line in f:
                m = re.match(r"\{(0x\w+) (0x\w+)\}", line)
                if m:
                    ranges.append((int(m.group(1), 16), int(m.group(2), 16)))
        with open(os.path.join(self.tmp.name, "client", "manifest.ini")) as f:
            manifest0 = re.search(r"^0=(.*)$", f.read(), re.M).group(1).split(",")
        glyph_ids = [i for i in self.listing if 0x7F000 <= i < 0x80000]
        self.assertEqual(len(glyph_ids), 369)
        for file_id in glyph_ids:
            base, name = self.listing[file_id]
            self.assertEqual(base, file_id)
            self.assertIn(str(base), manifest0)
            first, term = ranges[(file_id - 0x7F000) % 16]
            sizes = glyph_records(self.read(name))
            self.assertEqual(len(sizes), term - first, hex(file_id))
            self.assertTrue(all(w <= 128 and h <= 128 for w, h in sizes))

    def test_cursors_are_opaque_at_their_hot_spots(self):
        from PIL import Image  # Debian's python3-pil
        cursors = {0x10023FC: (0, 0), 0x1021119: (8, 0), 0x102111F: (16, 16),
                   0x1021121: (16, 16), 0x1021123: (16, 16), 0x1021125: (16, 16), 9075: (0, 0), 9077: (0, 0)}
        for file_id, hot in cursors.items():
            self.assertIn(file_id, self.listing, hex(file_id))
            path = os.path.join(self.server, self.listing[file_id][1])
            with Image.open(path) as image:
                self.assertEqual((image.format, image.size, image.mode), ("TGA", (32, 32), "RGBA"))
                self.assertEqual(image.getpixel(hot)[3], 255, hex(file_id))
                alphas = [a for _, _, _, a in image.getdata()]
                self.assertIn(0, alphas, hex(file_id))
                self.assertEqual(set(alphas), {0, 255}, hex(file_id))

    def test_model_textures_decode_to_their_patterns(self):
        # Pillow decodes our DXT1 and DXT5 files to the patterns they were
        # written from, in 565 colours; the DXT5 file keeps its clear texels.
        from PIL import Image  # Debian's python3-pil
        sys.path.insert(0, HERE)
        import ddsgen
        for file_id, fourcc, size, pattern in ((0x40101, "DXT1", 64, ddsgen.crate_pattern),
                                               (0x40102, "DXT5", 32, ddsgen.glow_pattern),
                                               (0x4000143, "DXT5", 16, ddsgen.grass_pattern)):
            self.assertIn(file_id, self.listing, hex(file_id))
            path = os.path.join(self.server, self.listing[file_id][1])
            with open(path, "rb") as f:
                head = f.read(128)
            self.assertEqual(head[84:88], fourcc.encode())
            self.assertEqual(struct.unpack_from("<I", head, 28)[0], ddsgen.levels(size, size))
            with Image.open(path) as image:
                self.assertEqual((image.format, image.size), ("DDS", (size, size)))
                image = image.convert("RGBA")
                for y in range(size):
                    for x in range(size):
                        r, g, b, a = pattern(0, x, y)
                        want = ddsgen.expand565(ddsgen.rgb565(r, g, b)) + (a,)
                        self.assertEqual(image.getpixel((x, y)), want, (hex(file_id), x, y))
                alphas = {a for *_, a in image.getdata()}
                self.assertEqual(alphas, {255} if fourcc == "DXT1" else {0, 255})

    def test_the_marker_pictures_decode_with_their_rows(self):
        # Pillow reads the character markers' bar (frame with its dark
        # edge, highlighted frame, filled, half-clear empty row) and the
        # pointer (an arrow clear at its top corners, solid down its middle).
        from PIL import Image  # Debian's python3-pil
        sys.path.insert(0, HERE)
        import ddsgen
        cases = ((0x4000170, (256, 128), ddsgen.marker_bar_pixel,
                  {(1, 1): (0, 0, 0, 255), (128, 16): (255, 255, 255, 255), (1, 33): (255, 255, 255, 255),
                   (128, 80): (255, 255, 255, 255), (128, 112): (64, 64, 64, 160)}),
                 (0x4000171, (32, 32), ddsgen.marker_pointer_pixel,
                  {(0, 0): (255, 255, 255, 255), (16, 30): (255, 255, 255, 255), (2, 28): (255, 255, 255, 0)}))
        for file_id, size, pixel, spots in cases:
            self.assertIn(file_id, self.listing, hex(file_id))
            with Image.open(os.path.join(self.server, self.listing[file_id][1])) as image:
                self.assertEqual((image.format, image.size), ("DDS", size))
                image = image.convert("RGBA")
                for (x, y), want in spots.items():
                    self.assertEqual(image.getpixel((x, y)), want, (hex(file_id), x, y))
                    self.assertEqual(pixel(x, y), want, (hex(file_id), x, y))

    def test_the_meadows_sky_textures_decode_in_manifest_0(self):
        # The Environment chunk's names: a gradient from a deep zenith to a
        # pale horizon, clouds that are clear in places and dense in
        # others, a sun opaque at its middle and clear at its corners; every
        # level of each file, all fetched before the game starts.
        from PIL import Image  # Debian's python3-pil
        sys.path.insert(0, HERE)
        import layout
        import make_dataset
        with open(os.path.join(self.tmp.name, "client", "manifest.ini")) as f:
            manifest0 = re.search(r"^0=(.*)$", f.read(), re.M).group(1).split(",")
        sizes = dict(zip(layout.ENV_TEXTURE_FILE_IDS, ((4, 64), (128, 64), (64, 64), (32, 32), (128, 128))))
        for file_id, name, _ in make_dataset.SKY_TEXTURES:
            self.assertIn(file_id, self.listing, hex(file_id))
            self.assertIn(str(file_id), manifest0)
            path = os.path.join(self.server, self.listing[file_id][1])
            with Image.open(path) as image:
                self.assertEqual((image.format, image.size), ("DDS", sizes[file_id]), name)
                image = image.convert("RGBA")
                alphas = [a for *_, a in image.getdata()]
                if name == "sky_gradient.dds":
                    top, bottom = image.getpixel((0, 0)), image.getpixel((0, 63))
                    self.assertLess(top[0] + 60, bottom[0])
                    self.assertGreater(top[2], top[0] + 100)
                    self.assertEqual(set(alphas), {255})
                elif name == "sun.dds":
                    self.assertEqual(image.getpixel((16, 16))[3], 255)
                    self.assertEqual(image.getpixel((0, 0))[3], 0)
                else:
                    self.assertEqual(min(alphas), 0, name)
                    self.assertGreater(max(alphas), 140, name)
            with open(path, "rb") as f:
                data = f.read()
            width, height = sizes[file_id]
            levels = struct.unpack_from("<I", data, 28)[0]
            self.assertEqual(levels, max(width, height).bit_length())
            chain = sum(max(1, width >> n) * max(1, height >> n) * 4 for n in range(levels))
            self.assertEqual(len(data), 128 + chain, name)

    def test_a_changed_listing_names_a_new_dependency_table(self):
        # A client keeps the table it has under the id the server names: the
        # table of a listing with one more file (here the program) is a new
        # file, which no listed file shares.
        def table(server):
            with open(os.path.join(server, "files.txt")) as f:
                return int(re.search(r"^table (0x[0-9a-f]+)$", f.read(), re.M).group(1), 16)
        first = table(self.server)
        self.assertNotIn(first, self.listing)
        self.assertTrue(0 < first < 0x80000000)
        with tempfile.TemporaryDirectory() as tmp:
            client = os.path.join(tmp, "client")
            os.makedirs(client)
            with open(os.path.join(client, "quorvane"), "wb") as f:
                f.write(b"a program")
            subprocess.run([sys.executable, os.path.join(HERE, "make_dataset.py"), os.path.join(tmp, "server"),
                            client], check=True)
            second = table(os.path.join(tmp, "server"))
        self.assertNotEqual(first, second)

    def test_the_meadow_is_served_and_entered_by_its_versions_file_id(self):
        # An archive keeps a file under its file id: the meadow's follows
        # its bytes, under the layout's base id (which manifest 0 names),
        # and the map entry of the world script names that same version.
        sys.path.insert(0, HERE)
        import layout
        served = [(file_id, base) for file_id, (base, name) in self.listing.items() if name == "meadow.map"]
        self.assertEqual(len(served), 1)
        file_id, base = served[0]
        self.assertEqual(base, layout.MAP_FILE_ID)
        self.assertIn(str(layout.MAP_FILE_ID), self.manifest0())
        self.assertEqual(file_id, 0x4200000 + zlib.crc32(self.read("meadow.map")) % 0x100000)
        self.assertNotEqual(file_id, base)
        with open(os.path.join(self.server, "world.txt"), encoding="utf-8") as f:
            entry = next(line for line in f if line.startswith("425 "))
        self.assertEqual(int(entry.split()[7], 16), file_id)

    def manifest0(self):
        with open(os.path.join(self.tmp.name, "client", "manifest.ini")) as f:
            return re.search(r"^0=(.*)$", f.read(), re.M).group(1).split(",")

    def test_the_terms_of_use_are_fetched_before_the_login(self):
        # The login shows the agreement from the archive and never waits
        # for it: one the updater did not fetch leaves Accept disabled.
        import make_dataset
        self.assertIn(make_dataset.EULA_FILE_ID, self.listing)
        self.assertIn(str(make_dataset.EULA_FILE_ID), self.manifest0())

    def test_the_creation_starter_pieces_are_worn_parts_fetched_before_the_game(self):
        # The creation instance's pieces are worn parts of the served
        # catalogue (types 14 and up); every file of theirs is served and in
        # manifest 0, so the new character stands dressed at once.
        sys.path.insert(0, HERE)
        import compdatagen
        import layout
        _, records = compdatagen.read(self.read("compdata.bin"))
        manifest0 = self.manifest0()
        self.assertEqual(len(layout.CREATION_PIECE_PARTS), 5)
        for part in layout.CREATION_PIECE_PARTS:
            word, files = records[part]
            self.assertGreaterEqual(word >> 22, 14, part)
            self.assertTrue(files, part)
            for file_id in files.values():
                self.assertIn(file_id, self.listing, (part, file_id))
                self.assertIn(str(file_id), manifest0, (part, file_id))

    def test_the_loading_screens_pictures_are_fetched_before_the_game(self):
        # The region backgrounds (1024 x 768 pictures kept in 1024 x 512
        # textures) by the loading screen's file ids, and its band; nothing
        # asks for them but the updater's manifest.
        from PIL import Image  # Debian's python3-pil
        regions = [134761, 134767, 134771, 134773, 134769, 134763, 134775, 134765, 164522,
                   164516, 164520, 164518, 205497, 205495, 205491, 205493, 205499, 283969,
                   283975, 283971, 283973, 293929, 337363, 337357, 337361, 337359, 369352]
        manifest0 = self.manifest0()
        colours = set()
        for file_id, size in [(i, (1024, 512)) for i in regions] + [(205453, (8, 32))]:
            self.assertIn(file_id, self.listing, file_id)
            self.assertEqual(self.listing[file_id][0], file_id)
            self.assertIn(str(file_id), manifest0)
            with Image.open(os.path.join(self.server, self.listing[file_id][1])) as image:
                self.assertEqual((image.format, image.size), ("TGA", size), file_id)
                if size == (1024, 512):
                    self.assertEqual(image.getpixel((0, 0))[3], 255)
                    colours.add(image.getpixel((512, 256)))
        self.assertEqual(len(colours), 6)  # the regions' hues, in turn

    def test_the_composite_data_names_only_files_of_the_data_set(self):
        # Read as the format says, without the writer: the set count, the
        # lists, then whole records to the end; every listed id names a
        # record past 0, every file id is served, and each part picture has
        # its half-size twin at N + 1, both read by Pillow.
        from PIL import Image  # Debian's python3-pil
        self.assertIn("13290", self.manifest0())
        data = self.read(self.listing[13290][1])
        sets, at, listed = data[0], 1, []
        self.assertEqual(sets, 1)
        for _ in range(sets * 11 * 20):
            (count,) = struct.unpack_from("<H", data, at)
            listed += struct.unpack_from("<%dH" % count, data, at + 2)
            at += 2 + 2 * count
        records, types = [], set()
        while at < len(data):
            (word,) = struct.unpack_from("<I", data, at)
            at += 4
            slots = [k for k in range(11) if word >> k & 1]
            files = struct.unpack_from("<%dI" % len(slots), data, at)
            at += 4 * len(slots)
            records.append((word, dict(zip(slots, files))))
            types.add(word >> 22)
        self.assertEqual(at, len(data))
        self.assertTrue(all(0 < i < len(records) for i in listed))
        self.assertTrue({1, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19} <= types)
        dev = [n for n, (word, _) in enumerate(records) if word >> 17 & 1]
        self.assertEqual(len(dev), 1)
        self.assertNotIn(dev[0], listed)
        for word, files in records:
            for slot, file_id in files.items():
                self.assertIn(slot, (0, 1, 5, 6))  # geometry and texture 0 of either sex
                self.assertIn(file_id, self.listing)
                if slot in (0, 5):
                    continue  # a model file of the data set
                for picture, size in ((file_id, 16), (file_id + 1, 8)):
                    self.assertIn(picture, self.listing)
                    with Image.open(os.path.join(self.server, self.listing[picture][1])) as image:
                        self.assertEqual((image.format, image.size), ("DDS", (size, size)), picture)

    def test_the_guild_tables_first_pictures_are_served(self):
        # The shape, its overlay, the patterns and the emblems the guild
        # tables name first, as DDS pictures Pillow reads at their sizes.
        from PIL import Image  # Debian's python3-pil
        sizes = {90043: (256, 128), 170907: (256, 128), 64405: (256, 128), 64407: (256, 128),
                 65794: (256, 128), 64335: (64, 64), 64337: (64, 64), 64339: (64, 64)}
        for file_id, size in sizes.items():
            self.assertIn(file_id, self.listing)
            with Image.open(os.path.join(self.server, self.listing[file_id][1])) as image:
                self.assertEqual((image.format, image.size), ("DDS", size), file_id)

    def test_the_interface_art_and_cursors_are_fetched_before_the_game(self):
        art = [143762, 151338, 144535, 205455, 0x1023796, 0x10023FC, 0x1021125, 134710, 134731, 134733, 134699, 134705, 143005, 134698, 134723, 108147, 193142, 205451, 134713, 134716, 134717, 142998, 157942, 8959, 0x4000530, 0x4000540]
        manifest0 = self.manifest0()
        for file_id in art:
            self.assertIn(file_id, self.listing, hex(file_id))
            self.assertIn(str(self.listing[file_id][0]), manifest0, hex(file_id))

    def test_the_start_menu_art_has_its_layouts(self):
        # The bar's four looks, the list's frame and the 72 icon cells
        # (qv/ui/game/gmstartmenu.h), pictures Pillow reads at their sizes.
        from PIL import Image  # Debian's python3-pil
        sizes = {0x4000C40: (128, 128), 0x4000C41: (128, 128), 0x4000C42: (256, 256)}
        for file_id, size in sizes.items():
            self.assertIn(file_id, self.listing, hex(file_id))
            with Image.open(os.path.join(self.server, self.listing[file_id][1])) as image:
                self.assertEqual(image.size, size, hex(file_id))

    def test_the_item_slot_art_has_its_layouts(self):
        from PIL import Image  # Debian's python3-pil
        sizes = {108152: (128, 128), 108154: (128, 128), 143031: (128, 128), 107278: (128, 64),
                 337391: (32, 32), 197730: (64, 64), 257172: (64, 64)}
        manifest0 = self.manifest0()
        for file_id, size in sizes.items():
            self.assertIn(str(self.listing[file_id][0]), manifest0, file_id)
            with Image.open(os.path.join(self.server, self.listing[file_id][1])) as image:
                self.assertEqual(image.size, size, file_id)
        # Digit 1 of the 20 x 20 cells has its stem in the cell's middle,
        # and the cells past 9 (but mark A in 11) stay clear.
        with Image.open(os.path.join(self.server, self.listing[107278][1])) as image:
            digits = image.convert("RGBA")
            self.assertEqual(digits.getpixel((20 + 10, 10))[3], 0xFF)
            self.assertEqual(digits.getpixel((10, 40 + 10))[3], 0)
            self.assertEqual(digits.getpixel((100 + 10, 20 + 10))[3], 0xFF)

    def test_no_figure_stands_on_the_pregame_stage_point(self):
        # The pregame stage sets its stage-point model where the shown
        # character stands: a figure there would hide the character.
        sys.path.insert(0, HERE)
        import layout
        import models
        by_id = {file_id: (name, desc) for file_id, name, desc in models.models()}
        self.assertNotEqual(layout.WALKER_MODEL_FILE_ID, 164377)
        self.assertEqual(by_id[layout.WALKER_MODEL_FILE_ID][0], "walker")
        name, desc = by_id[164377]
        heights = [v["p"][2] for g in desc["geometry"]["geosets"] for v in g["vertices"]]
        self.assertGreaterEqual(min(heights), -1.0, name)
        self.assertIn(164377, self.listing)

    def test_the_selection_ring_stands_at_the_characters_feet(self):
        # The ring's attachment point hangs on the pelvis, whose pivot it
        # is relative to: it lies as far below the pivot as the feet do.
        sys.path.insert(0, HERE)
        import models
        skeleton = models.composite_skeleton()["skeleton"]
        point = next(a for a in skeleton["attach"] if a[0] == models.SELECTION_POINT)
        pelvis = skeleton["bones"][0]["pivot"]
        self.assertEqual(pelvis[2] + point[3], 0.0)

    def test_the_dialog_icons_are_badges_with_their_signs(self):
        # The reconnect and vote dialogs show image 1 of the art in 64 x 64
        # cells: a round badge with a sign of another colour in its middle,
        # transparent round it (not a flat square), and so the others.
        from PIL import Image  # Debian's python3-pil
        with Image.open(os.path.join(self.server, self.listing[144535][1])) as image:
            self.assertEqual(image.size, (256, 64))
            art = image.convert("RGBA")
        for cell in range(3):
            x = 64 * cell
            self.assertEqual(art.getpixel((x + 1, 1))[3], 0, cell)
            badge = art.getpixel((x + 14, 32))
            self.assertEqual(badge[3], 255, cell)
            signs = {art.getpixel((x + cx, y))[:3] for cx in range(20, 45) for y in range(14, 50)}
            self.assertGreaterEqual(len(signs - {badge[:3]}), 1, cell)
        self.assertEqual(art.getpixel((3 * 64 + 32, 32))[3], 0)

    def test_the_model_files_are_fetched_before_the_game(self):
        sys.path.insert(0, HERE)
        import models
        manifest0 = self.manifest0()
        for file_id, name, _ in models.models():
            self.assertIn(file_id, self.listing, name)
            self.assertIn(str(self.listing[file_id][0]), manifest0, name)
            with open(os.path.join(self.server, self.listing[file_id][1]), "rb") as f:
                self.assertEqual(f.read(5), b"fftk\x02", name)  # stored model form


    def test_the_map_brings_the_ground_tiles_its_terrain_names(self):
        # The terrain opens only files the archive holds, so the map (in
        # manifest 0) lists the tiles of its Terrain dependency chunk as its
        # own dependencies, which the file client fetches with it.
        deps = {}
        with open(os.path.join(self.server, "files.txt")) as f:
            for line in f:
                words = line.split()
                if len(words) >= 3 and not line.startswith("#"):
                    deps[int(words[0], 16)] = [int(w, 16) for w in words[3:]]
        map_id = next(i for i, (_, name) in self.listing.items() if name.endswith(".map"))
        self.assertIn(str(self.listing[map_id][0]), self.manifest0())
        image = self.read(self.listing[map_id][1])
        self.assertEqual(image[:4], b"fftk")
        names, pos = None, 5
        while pos + 8 <= len(image):
            cid, size = struct.unpack_from("<II", image, pos)
            if cid & 0xFFFFFF == 2 and cid >> 24 & 0xF == 1:  # the Terrain chunk's dependency list
                text = image[pos + 8 + 5:pos + 8 + size].decode("utf-16-le", "surrogatepass")
                names = text.split("\0")[:-1]
            pos += 8 + size
        self.assertTrue(names)
        for name in names:
            # An archive pseudo path: two characters from 0x100 up.
            self.assertEqual(len(name), 2)
            file_id = (ord(name[0]) - 0x100) + (ord(name[1]) - 0x100) * 0xFF00 + 1
            self.assertIn(file_id, self.listing, hex(file_id))
            self.assertTrue(self.read(self.listing[file_id][1]).startswith(b"KTTX"), hex(file_id))
            self.assertIn(self.listing[file_id][0], deps[map_id], hex(file_id))

    def test_the_pond_lies_ahead_of_the_player_entering_the_map(self):
        # The player enters where the world script's map entry puts it,
        # facing its rotation, and the game view's camera looks along that
        # facing from behind and above (the client's spawn view: 400 units
        # back, 0.224 radians down at a point 80 above the ground; a
        # vertical field of 60 degrees on a 5:4 screen). The pond lies in
        # that view, and a player who walks forward a few seconds (at the
        # agents' 288 units a second) sees most of its water over the
        # plateau's edge: water samples (inside the rim, the ground below
        # the water plane) on the screen with no ground between them and
        # the eye.
        import numpy as np
        sys.path.insert(0, HERE)
        import layout
        import terrain
        with open(os.path.join(self.server, "world.txt"), encoding="utf-8") as f:
            entry = next(line.split() for line in f if line.startswith("425 "))
        x, y, rotation = float(entry[8]), float(entry[9]), int(entry[11])
        self.assertEqual((x, y), layout.SPAWN)
        facing = 2 * math.pi * rotation / 255
        heading = np.array([math.cos(facing), math.sin(facing)])
        half_height = math.radians(30)
        half_width = math.atan(math.tan(half_height) * 1280 / 1024)
        px, py = layout.POND_CENTRE
        to_pond = np.array([px - x, py - y])
        turn = math.atan2(heading[0] * to_pond[1] - heading[1] * to_pond[0], heading @ to_pond)
        self.assertLess(abs(turn), half_width - math.asin(layout.POND_RADIUS / np.hypot(*to_pond)),
                        "the whole pond lies within the spawn camera's width")

        z, _ = terrain.meadow_heights()
        rows, columns = z.shape
        x0, _, _, y1 = layout.MAP_RECT

        def ground(gx, gy):  # bilinear, as the client's altitude query between samples
            c = (gx - x0) / layout.SAMPLE_SPACING
            r = (y1 - gy) / layout.SAMPLE_SPACING
            c0 = np.clip(np.floor(c).astype(int), 0, columns - 2)
            r0 = np.clip(np.floor(r).astype(int), 0, rows - 2)
            fc, fr = c - c0, r - r0
            return (z[r0, c0] * (1 - fc) * (1 - fr) + z[r0, c0 + 1] * fc * (1 - fr) +
                    z[r0 + 1, c0] * (1 - fc) * fr + z[r0 + 1, c0 + 1] * fc * fr)

        g = np.mgrid[-1:1:64j, -1:1:64j].reshape(2, -1) * layout.POND_RADIUS
        wx, wy = px + g[0], py + g[1]
        inside = (np.hypot(g[0], g[1]) < layout.POND_RADIUS) & (ground(wx, wy) > layout.WATER_ALTITUDE)
        wx, wy = wx[inside], wy[inside]
        self.assertGreater(len(wx), 2000)
        water_z = np.full(len(wx), layout.WATER_ALTITUDE)

        def seen(walked):
            """The share of the water samples the camera shows when the
            player has walked `walked` units forward."""
            sx, sy = np.array([x, y]) + heading * walked
            tz = ground(np.array(sx), np.array(sy)) - 80
            eye = np.array([sx - 400 * math.cos(0.224) * heading[0], sy - 400 * math.cos(0.224) * heading[1],
                            tz - 400 * math.sin(0.224)])
            forward = np.array([heading[0] * math.cos(0.224), heading[1] * math.cos(0.224), math.sin(0.224)])
            down = np.array([-heading[0] * math.sin(0.224), -heading[1] * math.sin(0.224), math.cos(0.224)])
            side = np.array([-heading[1], heading[0], 0.0])
            v = np.stack([wx - eye[0], wy - eye[1], water_z - eye[2]])
            depth = forward @ v
            on_screen = ((depth > 0) & (np.abs(down @ v) < depth * math.tan(half_height)) &
                         (np.abs(side @ v) < depth * math.tan(half_width)))
            t = np.linspace(0.01, 0.99, 400)[:, None]
            clear = (ground(eye[0] + v[0] * t, eye[1] + v[1] * t) > eye[2] + v[2] * t).all(axis=0)
            return float((on_screen & clear).mean())

        walk = 288 * 5
        self.assertGreater(seen(walk), 0.5, "most of the pond in view after five seconds' walk")
        self.assertLess(seen(0), seen(walk))


    def test_the_sounds_decode_at_their_rates_and_lengths(self):
        # mpg123 (an independent decoder) reads each file: its rate and
        # its length within lame's delay and padding; loops start with a
        # trim header, the ambience is large enough to stream; the stage's
        # files are in manifest 0, the meadow's among the map's
        # dependencies.
        cases = [  # file id, rate, seconds, loops, stage
            (96693, 44100, 0.8, False, True), (134812, 22050, 40, False, True),
            (175324, 44100, 0.12, False, True), (175330, 44100, 0.12, False, True),
            (0x4000126, 22050, 0.18, False, False), (0x4000150, 22050, 6, True, False),
            (0x4000151, 22050, 5, True, False), (0x4000152, 22050, 4.8, True, False),
            (0x4000513, 22050, 0.6, False, False), (78986, 22050, 0.25, False, False),
            (91602, 22050, 0.4, False, False)]
        manifest0 = self.manifest0()
        with open(os.path.join(self.server, "files.txt")) as f:
            meadow = next(line.split() for line in f if " meadow.map" in line)
        for file_id, rate, seconds, loops, stage in cases:
            data = self.read(self.listing[file_id][1])
            self.assertEqual(data[:3] == b"AMP", loops, hex(file_id))
            mp3 = data[11:] if loops else data
            with tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "f.mp3")
                with open(path, "wb") as f:
                    f.write(mp3)
                run = subprocess.run(["mpg123", "-v", "-s", "--no-gapless", "-e", "s16", path],
                                     capture_output=True, check=True)
            self.assertIn(b" %d mono" % rate, run.stderr, hex(file_id))
            samples = len(run.stdout) // 2
            self.assertLessEqual(abs(samples - rate * seconds), 2 * 1152 + 1105, hex(file_id))
            if stage:
                self.assertIn(str(file_id), manifest0)
            else:
                self.assertIn("%#x" % file_id, meadow[3:])
        self.assertGreater(len(self.read(self.listing[134812][1])), 0x40000)

    def test_the_music_script_streams_the_chord_track(self):
        # The chord track: 30 s of 44.1 kHz stereo at 96 kb/s, large
        # enough to stream; the music script is a chunk file of type 8
        # whose one name is the track's pseudo path; both with the meadow.
        sys.path.insert(0, HERE)
        import layout
        import mapgen
        with open(os.path.join(self.server, "files.txt")) as f:
            meadow = next(line.split() for line in f if " meadow.map" in line)
        track = self.read(self.listing[layout.MUSIC_TRACK_FILE_ID][1])
        self.assertGreater(len(track), 0x40000)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "f.mp3")
            with open(path, "wb") as f:
                f.write(track)
            run = subprocess.run(["mpg123", "-v", "-s", "--no-gapless", "-e", "s16", path],
                                 capture_output=True, check=True)
        self.assertIn(b"cbr96 44100 stereo", run.stderr)
        frames = len(run.stdout) // 4
        self.assertLessEqual(abs(frames - 44100 * layout.MUSIC_TRACK_SECONDS), 2 * 1152 + 1105)
        script = self.read(self.listing[layout.MUSIC_SCRIPT_FILE_ID][1])
        self.assertEqual(script[:5], b"fftk\x08")
        chunk_id, size = struct.unpack_from("<II", script, 5)
        self.assertEqual(chunk_id, 1)
        self.assertEqual(script[13:13 + size].decode("utf-16-le"),
                         mapgen.pseudo_path(layout.MUSIC_TRACK_FILE_ID) + "\0")
        for file_id in (layout.MUSIC_TRACK_FILE_ID, layout.MUSIC_SCRIPT_FILE_ID):
            self.assertIn("%#x" % file_id, meadow[3:])
        # The region loops are scripts, each naming its one loop file, with
        # the meadow.
        for script_id, sound_id in ((layout.WIND_SCRIPT_FILE_ID, layout.WIND_SOUND_FILE_ID),
                                    (layout.POND_SCRIPT_FILE_ID, layout.POND_SOUND_FILE_ID),
                                    (layout.POND_LAP_SCRIPT_FILE_ID, layout.POND_LAP_SOUND_FILE_ID)):
            script = self.read(self.listing[script_id][1])
            self.assertEqual(script[:5], b"fftk\x08")
            chunk_id, size = struct.unpack_from("<II", script, 5)
            self.assertEqual(script[13:13 + size].decode("utf-16-le"), mapgen.pseudo_path(sound_id) + "\0")
            self.assertIn("%#x" % script_id, meadow[3:])

    def test_the_cinematic_is_sent_whole_and_the_local_world_plays_none(self):
        # cinematic.txt carries the script's bytes in pieces of at most
        # 1024 (message 262), then the empty piece, the start, the track and
        # the end; world.txt sends no cinematic message at all.
        sys.path.insert(0, HERE)
        import make_dataset
        with open(os.path.join(self.server, "cinematic.txt"), encoding="utf-8") as f:
            lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
        self.assertEqual(lines[0], ["[ready]"])
        pieces = [bytes.fromhex(words[1]) for words in lines[1:] if words[0] == "262" and words[1] != '""']
        self.assertTrue(all(0 < len(piece) <= 1024 for piece in pieces))
        self.assertEqual(b"".join(pieces), make_dataset.cinematic_bytes())
        # A script past one piece goes in full pieces and the rest.
        long_script = bytes(range(256)) * 9
        written = make_dataset.cinematic_bytes
        make_dataset.cinematic_bytes = lambda: long_script
        try:
            text = make_dataset.cinematic_text()
        finally:
            make_dataset.cinematic_bytes = written
        sent = [bytes.fromhex(line[4:]) for line in text.splitlines() if line.startswith("262 ") and line != '262 ""']
        self.assertEqual([len(piece) for piece in sent], [1024, 1024, 256])
        self.assertEqual(b"".join(sent), long_script)
        with open(os.path.join(self.server, "world.txt"), encoding="utf-8") as f:
            played = [line for line in f if line.split()[:1] and line.split()[0] in
                      [str(n) for n in range(256, 264)]]
        self.assertEqual(played, [])


class ModelRotations(unittest.TestCase):
    """The stored angle words become the quaternions scipy makes of the
    same rotation (R = Rx Ry Rz for row vectors, so scipy, which turns
    column vectors, is given R transposed), up to sign; the client's
    expansion makes the same bytes as mdlgen.quaternion (the round trip of
    engine/model/mdlexpand_test.cpp)."""

    def test_angle_words_match_scipy(self):
        import numpy as np
        from scipy.spatial.transform import Rotation
        sys.path.insert(0, HERE)
        import mdlgen
        words = [[0, 0, 0], [32768, 32768, 32768], [0, 16384, 49151], [12000, 60000, 30000],
                 [65535, 1, 40000], [32767, 0, 65535], [5000, 5000, 5000]]
        for w in words:
            a = [x * (2.0 * np.pi / 65535.0) - np.pi for x in w]
            c, s = np.cos(a), np.sin(a)
            rx = np.array([[1, 0, 0], [0, c[0], s[0]], [0, -s[0], c[0]]])
            ry = np.array([[c[1], 0, -s[1]], [0, 1, 0], [s[1], 0, c[1]]])
            rz = np.array([[c[2], s[2], 0], [-s[2], c[2], 0], [0, 0, 1]])
            want = Rotation.from_matrix((rx @ ry @ rz).T).as_quat()
            got = np.array(mdlgen.quaternion(w))
            self.assertLess(min(np.abs(got - want).max(), np.abs(got + want).max()), 1e-6, w)

    def test_tracks_start_with_w_positive_and_keep_their_sign(self):
        sys.path.insert(0, HERE)
        import mdlgen
        # a first key whose quaternion has w < 0, then a full turn about x
        # in eight steps, which crosses w = 0
        angles = [[0, 0.5, 2.0, 2.0]] + [[k * 1000, -math.pi + k * math.pi / 4, 0.0, 0.0]
                                         for k in range(1, 10)]
        self.assertLess(mdlgen.quaternion([mdlgen.angle_word(a) for a in angles[0][1:]])[3], -0.4)
        _, keys = mdlgen.rotation_keys(angles)
        self.assertGreaterEqual(keys[0][4], 0)
        for p, q in zip(keys, keys[1:]):
            self.assertGreaterEqual(sum(x * y for x, y in zip(p[1:], q[1:])), 0)


if __name__ == "__main__":
    unittest.main()
