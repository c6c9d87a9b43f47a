#!/usr/bin/env python3
"""Writes the 1,000 row captions the list control's rendering test shows (UTF-8, one a line):
Latin, accented and Cyrillic names, so rows hold text of every width the fonts must cover.

    tools/make-list-captions.py [output]   (default tests/controls/fixtures/list-captions.txt)
"""
import pathlib
import sys

FIRST = ["Anna", "Bruno", "Chloé", "Dmitri", "Élodie", "Fjóla", "Gustav", "Hélène", "Ivan", "Jürgen",
         "Кира", "Лев", "Мария", "Никита", "Ольга", "Zoë", "Øystein", "Łukasz", "Renée", "Søren"]
LAST = ["Åkesson", "Bauer", "Castaño", "Дьяченко", "Eriksen", "Fontaine", "Gómez", "Håkansson",
        "Иванова", "Jovanović", "Kowalski", "Лебедев", "Müller", "Nørgaard", "O'Brien", "Петров",
        "Quintana", "Rossi", "Schäfer", "Тарасова", "Újvári", "Vásquez", "Wójcik", "Ximénez",
        "Yılmaz", "Žukauskas", "Смирнов"]


def captions():
    for i in range(1000):
        first = FIRST[(i * 7) % len(FIRST)]
        last = LAST[(i * 11 + i // len(FIRST)) % len(LAST)]
        yield f"{i + 1:04d} {first} {last}"


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "tests/controls/fixtures/list-captions.txt"
    out.write_text("".join(line + "\n" for line in captions()), encoding="utf-8")


if __name__ == "__main__":
    main()
