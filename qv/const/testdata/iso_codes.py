#!/usr/bin/env python3
"""Prints the ISO 3166 codes of Debian's iso-codes for the country tests:
"1 XX" for every current two-letter country code (ISO 3166-1), "3 XX" for
every former one (ISO 3166-3), "2 XX" for every subdivision of the United
States (ISO 3166-2, without the "US-")."""
import json

ROOT = "/usr/share/iso-codes/json/"
for entry in json.load(open(ROOT + "iso_3166-1.json"))["3166-1"]:
    print("1", entry["alpha_2"])
for entry in json.load(open(ROOT + "iso_3166-3.json"))["3166-3"]:
    if "alpha_2" in entry:
        print("3", entry["alpha_2"])
for entry in json.load(open(ROOT + "iso_3166-2.json"))["3166-2"]:
    if entry["code"].startswith("US-"):
        print("2", entry["code"][3:])
