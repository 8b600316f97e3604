"""The register's electronic journal (``vexla.journal`` beside ``vexla.ini``), read with the
standard library's :mod:`sqlite3` through the stable views the C header documents.

>>> with Journal("/var/lib/vexla/vexla.journal") as journal:
...     for receipt in journal.receipts():
...         print(receipt.number, receipt.due)
...     journal.verify()  # None when whole, else the first wrong entry
"""

from __future__ import annotations

import hashlib
import os
import sqlite3
from dataclasses import dataclass, field
from decimal import ROUND_HALF_UP, Decimal
from pathlib import Path
from types import TracebackType
from typing import Dict, Iterator, List, Optional, Type, Union

__all__ = ["Journal", "JournalReceipt", "JournalLine", "journal_path"]

SCHEMA_VERSION = 2
_CLASSES = ("A", "B", "C", "D", "E")


_CENT = Decimal("0.01")


def _units(hundredths: int) -> Decimal:
    """Hundredths as an amount to the grosz, two decimals as the register gives them."""
    return Decimal(hundredths).scaleb(-2)


def _text(cp1250: Union[bytes, str, None]) -> str:
    if cp1250 is None:
        return ""
    return cp1250.decode("cp1250") if isinstance(cp1250, bytes) else cp1250


def journal_path(settings_file: Union[str, Path]) -> Path:
    """The journal that belongs to a settings file: NAME.journal beside NAME.ini, where the
    settings file lies once its links are followed."""
    path = Path(os.path.realpath(settings_file))
    return path.with_suffix(".journal") if path.suffix == ".ini" else Path(str(path) + ".journal")


@dataclass(frozen=True)
class JournalLine:
    name: str
    quantity: str
    price: str
    vat_class: str
    value: Decimal


@dataclass(frozen=True)
class JournalReceipt:
    entry: int
    time: str
    number: int
    state: str  # booked, cancelled or abandoned
    gross_prices: bool
    discount: int
    due: Decimal
    classes: Dict[str, Dict[str, Decimal]] = field(default_factory=dict)
    lines: List[JournalLine] = field(default_factory=list)


class Journal:
    """A journal opened for reading (its schema checked); a context manager that closes it."""

    def __init__(self, path: Union[str, Path]) -> None:
        self._path = Path(path)
        if not self._path.exists():
            raise FileNotFoundError(f"there is no journal {self._path}")
        # SQLite reads it through its log and index (-wal, -shm), which a register leaves beside
        # it. Read-only while they are there, which changes nothing; read-write where they are
        # not (a journal no register of this version has opened) and it may be written, so that
        # this reader takes away again what it made; refused where it may not be written, since
        # such a reader could not. As a URI, its path percent-encoded, so that a "#", "?" or
        # "%" in a folder's name stays part of the path.
        resolved = self._path.resolve()
        logged = Path(f"{resolved}-wal").exists()
        if not logged and not os.access(resolved, os.W_OK):
            raise PermissionError(f"the journal {self._path} may only be read, and has no log beside "
                                  "it: it is read by its owner, or once its register has opened it")
        mode = "ro" if logged else "rw"
        self._db = sqlite3.connect(f"{resolved.as_uri()}?mode={mode}", uri=True)
        version = self._db.execute("PRAGMA user_version").fetchone()[0]
        if version != SCHEMA_VERSION:
            self._db.close()
            raise ValueError(f"the journal {self._path} is of schema {version}, not {SCHEMA_VERSION}")

    def __enter__(self) -> "Journal":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        self.close()

    def close(self) -> None:
        self._db.close()

    def receipts(self, state: Optional[str] = None) -> Iterator[JournalReceipt]:
        """The receipts in order, each with its lines and classes; only those of ``state``
        (booked, cancelled, abandoned) when given."""
        rows = self._db.execute(
            "SELECT seq, time, number, state, gross, discount, due FROM journal_receipts ORDER BY seq")
        for seq, time, number, found, gross, discount, due in rows.fetchall():
            if state is not None and found != state:
                continue
            classes = {
                _CLASSES[k]: {"before_discount": _units(b), "amount": _units(a), "vat": _units(v)}
                for k, b, a, v in self._db.execute(
                    "SELECT class, before, after, vat FROM journal_receipt_classes WHERE seq = ? "
                    "ORDER BY class", (seq,))
            }
            lines = [
                JournalLine(_text(name), quantity, price, _CLASSES[k], _units(value))
                for name, quantity, price, k, value in self._db.execute(
                    "SELECT name, quantity, price, class, value FROM journal_receipt_lines "
                    "WHERE seq = ? ORDER BY n", (seq,))
            ]
            yield JournalReceipt(seq, time, number, found, bool(gross), discount, _units(due),
                                 classes, lines)

    def receipt(self, number: int) -> JournalReceipt:
        """The booked receipt of that number (the last one, should numbers have been reused)."""
        found = [r for r in self.receipts("booked") if r.number == number]
        if not found:
            raise KeyError(f"the journal holds no booked receipt {number}")
        return found[-1]

    def cash(self) -> Decimal:
        """The cash after the journal's last entry that holds books, to the grosz."""
        row = self._db.execute("SELECT cash FROM journal_books ORDER BY seq DESC LIMIT 1").fetchone()
        # The cash as the settings file writes it ("5.1"), to the grosz as the register gives it.
        return (Decimal(row[0]) if row else Decimal(0)).quantize(_CENT, ROUND_HALF_UP)

    def verify(self) -> Optional[str]:
        """Checks the chain of SHA-256 hashes (as docs/journal.md describes the content): None
        when whole, else the first entry that is wrong and why."""
        previous = "0" * 64
        expected = 1
        entries = self._db.execute(
            "SELECT seq, kind, time, register, shift, call_id, detail, amount, hash FROM "
            "journal_entries ORDER BY seq").fetchall()
        prev_hashes = dict(self._db.execute("SELECT seq, prev_hash FROM entry"))
        for seq, kind, time, register, shift, call_id, detail, amount, stored in entries:
            if seq != expected:
                return f"entry {expected} is missing"
            expected += 1
            if prev_hashes.get(seq) != previous:
                return f"entry {seq} ({kind}): its chain does not follow the entry before it"
            content = self._content(seq, kind, time, register, shift, call_id, detail, amount)
            if hashlib.sha256(previous.encode() + content).hexdigest() != stored:
                return f"entry {seq} ({kind}): its content does not match its hash"
            previous = stored
        return None

    def _content(self, seq: int, kind: str, time: str, register: int, shift: Union[str, bytes],
                 call_id: Optional[str], detail: Union[str, bytes], amount: Optional[str]) -> bytes:
        out = bytearray()

        def add(value: Union[int, str, bytes, None]) -> None:
            data = value if isinstance(value, bytes) else str(value if value is not None else "").encode(
                "cp1250" if isinstance(value, str) else "ascii")
            out.extend(str(len(data)).encode() + b":" + data)

        def raw(value: Union[str, bytes, None]) -> bytes:
            if value is None:
                return b""
            return value if isinstance(value, bytes) else value.encode("utf-8", "surrogateescape")

        rows = self._db.execute(
            "SELECT page, x, y, align, text FROM journal_rows WHERE seq = ? ORDER BY n", (seq,)).fetchall()
        for value in (seq, kind, time, register):
            add(value)
        add(raw(shift))
        add(raw(call_id))
        add(raw(detail))
        add(amount if amount is not None else "-")
        add(len(rows))
        for page, x, y, align, text in rows:
            for value in (page, x, y, align):
                add(value)
            add(raw(text))
        receipt = self._db.execute(
            "SELECT number, state, gross, discount, due FROM entry WHERE seq = ? AND number IS NOT NULL",
            (seq,)).fetchone()
        if receipt:
            number, state, gross, discount, due = receipt
            for value in (number, state, gross, discount, due):
                add(value)
            classes = {k: (b, a, v) for k, b, a, v in self._db.execute(
                "SELECT class, before, after, vat FROM journal_receipt_classes WHERE seq = ?", (seq,))}
            for k in range(len(_CLASSES)):
                for value in classes.get(k, (0, 0, 0)):
                    add(value)
            lines = self._db.execute(
                "SELECT name, quantity, price, class, value FROM journal_receipt_lines WHERE seq = ? ORDER BY n",
                (seq,)).fetchall()
            add(len(lines))
            for name, quantity, price, k, value in lines:
                add(raw(name))
                add(quantity)
                add(price)
                add(k)
                add(value)
        else:
            add("-")
        books = self._db.execute(
            "SELECT cash, turnover_a, turnover_b, turnover_c, turnover_d, turnover_e, next_number "
            "FROM journal_books WHERE seq = ?", (seq,)).fetchone()
        if books:
            for value in books:
                add(value)
        else:
            add("-")
        return bytes(out)
