"""A small reference of the station's receiving rules, written apart from the station's
own code, to tell from the bytes the board sent which records the station must store.

A frame is "N", then eight values each ended by ","; the receiver counts separators
and nothing else. Outside a frame every character but "N" is ignored; inside one, "N"
is an ordinary value character. A value that grows past VALUE_LIMIT characters abandons
its frame (the character that overflowed may still start the next one if it is "N").
The record of a complete frame holds its eight value texts, each stored as the number
at its start.
"""

import re

VALUE_LIMIT = 64
VALUES_PER_FRAME = 8


class ReferenceReceiver:
    def __init__(self):
        self.in_frame = False
        self.values = []
        self.buffer = ""
        self.records = []  # (value texts, index of the chunk whose "N" started the frame)
        self._chunk = 0
        self._started_in = None

    def feed(self, data, chunk=None):
        """Takes bytes as they arrived. chunk names where they came from (for instance
        the board's frame number), so a record can tell which frame started it."""
        self._chunk = chunk
        for byte in data:
            self._take(chr(byte))
        return self

    def _take(self, character):
        if not self.in_frame:
            self._maybe_start(character)
            return
        if character == ",":
            self.values.append(self.buffer)
            self.buffer = ""
            if len(self.values) == VALUES_PER_FRAME:
                self.records.append((tuple(self.values), self._started_in))
                self._reset()
            return
        if len(self.buffer) + 1 > VALUE_LIMIT:
            self._reset()
            self._maybe_start(character)
            return
        self.buffer += character

    def _maybe_start(self, character):
        if character == "N":
            self.in_frame = True
            self._started_in = self._chunk

    def _reset(self):
        self.in_frame = False
        self.values = []
        self.buffer = ""


def expected_records(frames):
    """The records that the frames (each the exact bytes the board sent, in order) give:
    a list of (eight numbers, eight value texts, number of the frame that started it,
    counted from 1)."""
    receiver = ReferenceReceiver()
    for number, frame in enumerate(frames, start=1):
        receiver.feed(frame, number)
    return [(tuple(numeric_value(text) for text in texts), texts, start)
            for texts, start in receiver.records]


_DECIMAL = re.compile(r"([+-]?)(\d*)(?:\.(\d*))?")
_EXPONENT = re.compile(r"[EeDd]([+-]?\d+)")


def numeric_value(text):
    """The number at the start of a text, as the station reads a value: blanks, tabs and
    line feeds are skipped wherever they stand; a sign, digits, one decimal point and an
    exponent (E or D) are read up to the first character that cannot continue them; no
    number gives 0. (The &H and &O prefixes are not covered: the board never sends them.)
    """
    packed = re.sub(r"[ \t\n]", "", text)
    number = _DECIMAL.match(packed)
    whole, fraction = number.group(2), number.group(3) or ""
    if not whole and not fraction:
        return 0.0
    value = f"{number.group(1)}{whole or '0'}.{fraction or '0'}"
    exponent = _EXPONENT.match(packed, number.end())
    if exponent:
        value += "e" + exponent.group(1)
    return float(value)
