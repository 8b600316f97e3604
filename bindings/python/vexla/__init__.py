"""Receipts and the register's books on an ordinary printer, over libvexla's C interface.

Everything here is a thin layer over ``libvexla.so.1`` through :mod:`ctypes`:

* :class:`Register` attaches to the register (``_Init``) on entering a ``with`` block and
  detaches (``_DF_Shutdown``) on leaving it.
* :meth:`Register.receipt` opens a receipt (``_NowyParagon``); the :class:`Receipt` takes item
  lines (``_Pozycja``) and is settled with :meth:`Receipt.pay` (``_KlientPlaci``) or cancelled
  (``_AnulujParagon``). Leaving its block without paying cancels it.
* Amounts come back as :class:`decimal.Decimal` with two decimals; amounts given are read and
  checked by the library's rules of amounts, so what the vexla program refuses raises
  ValueError with the program's words. Texts are :class:`str`, written in code page 1250.
* A failed call raises :class:`VexlaError` with the operation and the library's own reason.
"""

from __future__ import annotations

import ctypes
import enum
import os
import unicodedata
from decimal import Decimal
from types import TracebackType
from typing import Callable, Dict, Iterable, Optional, Tuple, Type, Union

__all__ = [
    "VexlaError",
    "Error",
    "Register",
    "Receipt",
    "Number",
    "load_library",
    "library_version",
    "VAT_CLASSES",
    "ICON_STOP",
    "ICON_EXCLAMATION",
    "Journal",
    "JournalReceipt",
    "JournalLine",
    "journal_path",
]

#: What an amount, a quantity or a rate may be given as.
Number = Union[Decimal, int, float, str]

#: The VAT classes in the library's order: A to D carry the rates of ``set_rates``, E is exempt.
VAT_CLASSES = ("A", "B", "C", "D", "E")

#: Flags of a message handed to the message handler.
ICON_STOP = 0x10
ICON_EXCLAMATION = 0x30

_CENT = Decimal("0.01")

from .journal import Journal, JournalLine, JournalReceipt, journal_path  # noqa: E402


class Error(enum.IntEnum):
    """The library's ``vexla_error`` codes (``VEXLA_ERROR_...`` of vexla.h)."""

    NONE = 0
    NOT_ATTACHED = 1
    NO_RECEIPT_OPEN = 2
    ARGUMENT_REFUSED = 3
    PRINTER = 4
    BOOKS_NOT_SAVED = 5
    SETTINGS_UNREADABLE = 6
    OUT_OF_MEMORY = 7
    SERVICE = 8
    REGISTER_HELD = 9
    BUSY = 10
    OUTCOME_UNKNOWN = 11
    JOURNAL = 12
    SETTINGS_BEHIND = 13

_LIBRARY_SONAME = "libvexla.so.1"
_MESSAGE_HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_uint, ctypes.c_void_p)
_P_LONG_DOUBLE = ctypes.POINTER(ctypes.c_longdouble)

# (name, result type, argument types) of every call the binding makes.
_SIGNATURES = (
    ("_Init", ctypes.c_uint8, (ctypes.c_char_p, ctypes.c_uint32, ctypes.c_int16, ctypes.c_char_p)),
    ("_DF_Shutdown", None, ()),
    ("_Inited", ctypes.c_int16, ()),
    ("_UsersNo", ctypes.c_int16, ()),
    ("_StanKasy", ctypes.c_longdouble, ()),
    ("_Obroty", ctypes.c_uint8, (_P_LONG_DOUBLE,) * 5),
    ("_NumerParagonu", ctypes.c_int32, ()),
    ("_Wplata", ctypes.c_uint8, (ctypes.c_uint32, ctypes.c_longdouble)),
    ("_PTU", ctypes.c_uint8, (ctypes.c_longdouble,) * 4),
    ("_UstawWysow", ctypes.c_uint8, (ctypes.c_int16,)),
    ("_UstawNaglowek", ctypes.c_uint8, (ctypes.c_char_p,)),
    ("_NowyParagon", ctypes.c_uint8, (ctypes.POINTER(ctypes.c_char_p),)),
    ("_Pozycja", ctypes.c_uint8,
     (ctypes.c_char_p, ctypes.c_longdouble, ctypes.c_int8, ctypes.c_longdouble)),
    ("_KlientPlaci", ctypes.c_int32,
     (ctypes.c_uint32, _P_LONG_DOUBLE, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int8)),
    ("_AnulujParagon", ctypes.c_uint8, ()),
    ("_DrukujStanKasy", ctypes.c_uint8, ()),
    ("_RaportZmiany", ctypes.c_uint8, (ctypes.c_char_p,)),
    ("_OtworzSzuflade", ctypes.c_uint8, ()),
    ("vexla_display_text", ctypes.c_uint8, (ctypes.c_char_p, ctypes.c_char_p)),
    ("vexla_set_message_handler", None, (_MESSAGE_HANDLER, ctypes.c_void_p)),
    ("vexla_settings_file", ctypes.c_char_p, ()),
    ("vexla_set_settings_file", ctypes.c_uint8, (ctypes.c_char_p,)),
    ("vexla_last_error", ctypes.c_int, ()),
    ("vexla_last_error_text", ctypes.c_char_p, ()),
    ("vexla_version", ctypes.c_char_p, ()),
    ("vexla_profile_write", ctypes.c_uint8, (ctypes.c_char_p,) * 4),
    ("vexla_printer_in_force", ctypes.c_int,
     (ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_char_p))),
    ("vexla_read_amount", ctypes.c_uint8, (ctypes.c_char_p, ctypes.c_int, _P_LONG_DOUBLE)),
    ("vexla_check_quantity", ctypes.c_uint8, (ctypes.c_longdouble, ctypes.c_int16)),
    ("vexla_check_cash_move", ctypes.c_uint8, (ctypes.c_longdouble, ctypes.c_longdouble)),
    ("vexla_booking_outcome", ctypes.c_int,
     (ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32), ctypes.c_char_p, ctypes.c_int)),
)

_CALL_ID_SIZE = 64  # VEXLA_CALL_ID_SIZE of vexla.h

# The kinds of amount of vexla_read_amount (VEXLA_AMOUNT_... of vexla.h).
_AMOUNT_PRICE = 0
_AMOUNT_QUANTITY = 1
_AMOUNT_PAY_IN = 2
_AMOUNT_PAY_OUT = 3


class VexlaError(Exception):
    """A call of the library failed.

    ``operation`` names the call, ``code`` is the library's ``vexla_error`` code (an
    :class:`Error` when the binding knows it) and ``reason`` its text (which file, which
    system error, which argument).
    """

    def __init__(self, operation: str, code: int, reason: str) -> None:
        self.operation = operation
        self.code: int = Error(code) if code in Error._value2member_map_ else code
        self.reason = reason
        super().__init__(f"{operation}: {reason}" if reason else f"{operation} failed")


_libraries: Dict[str, ctypes.CDLL] = {}


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads libvexla once per file and declares the calls.

    The file is ``path`` when given, else the one named by the environment variable
    ``VEXLA_LIBRARY``, else ``libvexla.so.1`` found on the system's library path.
    Raises :class:`OSError` when it cannot be loaded.
    """
    name = path or os.environ.get("VEXLA_LIBRARY") or _LIBRARY_SONAME
    library = _libraries.get(name)
    if library is None:
        library = ctypes.CDLL(name)
        for function_name, result, arguments in _SIGNATURES:
            function = getattr(library, function_name)
            function.restype = result
            function.argtypes = arguments
        _libraries[name] = library
    return library


def library_version(path: Optional[str] = None) -> str:
    """The loaded library's version, ``"MAJOR.MINOR.PATCH"``."""
    return load_library(path).vexla_version().decode("ascii")


_c_library: Optional[ctypes.CDLL] = None


def _libc() -> ctypes.CDLL:
    """The C library, for its conversions between decimal text and extended reals."""
    global _c_library
    if _c_library is None:
        _c_library = ctypes.CDLL(None)
    return _c_library


def _encode(text: str, what: str) -> bytes:
    """``text`` in code page 1250; ValueError naming a character that it cannot hold."""
    if "\0" in text:
        raise ValueError(f"{what} {text!r}: a text cannot hold the character U+0000")
    try:
        return text.encode("cp1250")
    except UnicodeEncodeError as error:
        character = text[error.start]
        name = unicodedata.name(character, "unnamed")
        raise ValueError(
            f"{what} {text!r}: the character {character!r} (U+{ord(character):04X} {name}) "
            "cannot be written in code page 1250"
        ) from None


def _line_list(lines: Iterable[str], what: str) -> "ctypes.Array[ctypes.c_char_p]":
    """A line list as the library takes it: the texts, then a null pointer."""
    encoded = [_encode(line, what) for line in lines]
    if any(not line for line in encoded):
        # An empty text ends the library's list: the lines after it would be dropped.
        raise ValueError(f"{what}: an empty line would end the list; use ' ' for a blank line")
    return (ctypes.c_char_p * (len(encoded) + 1))(*encoded, None)


def _long_double(value: Number, what: str) -> ctypes.c_longdouble:
    """The extended real nearest to the decimal value, converted by the C library itself so
    that Decimal("2.345") is the same number as the register program's "2.345" (a float is
    passed as the very double it is)."""
    if isinstance(value, bool) or not isinstance(value, (Decimal, int, float, str)):
        raise TypeError(f"{what}: a number is needed, not {value!r}")
    text = str(value if isinstance(value, (Decimal, str)) else Decimal(value)).strip()
    result = ctypes.c_longdouble()
    consumed = ctypes.c_int(-1)
    scanned = _libc().sscanf(text.encode("ascii", "replace"), b"%Lg%n", ctypes.byref(result),
                             ctypes.byref(consumed))
    if scanned != 1 or consumed.value != len(text):
        raise ValueError(f"{what}: {value!r} is not a number")
    return result


def _amount_text(value: Number, what: str) -> bytes:
    """The decimal text of an amount: a Decimal or int as it is written, a float as its
    shortest text (what the program's input would hold), a str as given."""
    if isinstance(value, bool) or not isinstance(value, (Decimal, int, float, str)):
        raise TypeError(f"{what}: a number is needed, not {value!r}")
    text = repr(value) if isinstance(value, float) else str(value)
    return text.strip().encode("ascii", "replace")


def _refused(library: ctypes.CDLL, what: str) -> ValueError:
    """The library's refusal of a value, in its own words (those of the vexla program)."""
    return ValueError(f"{what}: {_text(library.vexla_last_error_text())}")


def _read_amount(library: ctypes.CDLL, value: Number, kind: int, what: str) -> ctypes.c_longdouble:
    """The amount read and checked by the library's rules of amounts; ValueError with the
    library's words when it refuses it."""
    result = ctypes.c_longdouble()
    if library.vexla_read_amount(_amount_text(value, what), kind, ctypes.byref(result)) == 0:
        raise _refused(library, what)
    return result


def _decimal(cell: ctypes.c_longdouble, places: Optional[Decimal] = _CENT) -> Decimal:
    """An extended real as a Decimal: rounded to ``places`` when given."""
    buffer = ctypes.create_string_buffer(64)
    _libc().snprintf(buffer, 64, b"%.21Lg", cell)
    value = Decimal(buffer.value.decode("ascii"))
    return value.quantize(places) if places is not None else value


def _text(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", "replace") if raw else ""


class Register:
    """One user of the register: ``_Init`` on entering the block, ``_DF_Shutdown`` on leaving.

    ``shift``: the shift name (the library keeps its first 10 characters); ``register_number``
    names the section ``[Kasa numer N]`` of the settings file; ``register_id`` is printed in the
    receipt number line (its first 20 characters). ``settings_file`` chooses the settings file
    before attaching (only possible while no other user of this process is attached);
    ``library`` is the path of libvexla (see :func:`load_library`).
    """

    def __init__(self, shift: str = "", register_number: int = 1, register_id: str = "",
                 settings_file: Optional[str] = None, library: Optional[str] = None) -> None:
        self._lib = load_library(library)
        self._shift = _encode(shift, "shift name")
        self._register_id = _encode(register_id or str(register_number), "register identifier")
        if not -32768 <= register_number <= 32767:
            raise ValueError(f"register number {register_number} is not a 16-bit number")
        self._register_number = register_number
        self._settings_file = settings_file
        self._attached = False
        self._handler: Optional[object] = None

    def _fail(self, operation: str) -> VexlaError:
        return VexlaError(operation, self._lib.vexla_last_error(),
                          _text(self._lib.vexla_last_error_text()))

    def _require_attached(self, operation: str) -> None:
        # These calls have no failure value of their own: 0 is also a real answer.
        if not self._attached:
            raise VexlaError(operation, Error.NOT_ATTACHED,
                             "the register is not attached (use the Register in a with block)")

    def _check(self, operation: str, result: int) -> None:
        if result == 0:
            raise self._fail(operation)

    def __enter__(self) -> "Register":
        if self._settings_file is not None:
            self._check("vexla_set_settings_file",
                        self._lib.vexla_set_settings_file(os.fsencode(self._settings_file)))
        self._check("_Init", self._lib._Init(self._shift, 0, self._register_number,
                                              self._register_id))
        self._attached = True
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        if self._attached:
            self._attached = False
            self._lib._DF_Shutdown()

    @property
    def settings_file(self) -> str:
        """The settings file in use (the books, the printer, the header lines)."""
        return os.fsdecode(self._lib.vexla_settings_file() or b"")

    @property
    def cash(self) -> Decimal:
        """The cash in the drawer, to the grosz (two decimals, as every amount here)."""
        self._require_attached("_StanKasy")
        value = self._lib._StanKasy()
        # The settings file keeps 12 significant digits: exact to the grosz up to 10 digits.
        return Decimal(format(value, ".12g")).quantize(_CENT)

    @property
    def printer(self) -> Tuple[str, str]:
        """The printer a receipt would be printed on now, ``"DEVICE,DRIVER,PORT"`` ("" for
        none), and where it comes from: ``"settings"``, ``"system"``, ``"cups"`` or ``""``."""
        buffer = ctypes.create_string_buffer(256)
        source = ctypes.c_char_p()
        length = self._lib.vexla_printer_in_force(buffer, len(buffer), ctypes.byref(source))
        return buffer.raw[:max(length, 0)].decode("cp1250", "replace"), _text(source.value)

    def set_printer(self, printer: str) -> None:
        """Names the receipt printer in the settings file (``[Drukarka] Paragony``), as
        ``"DEVICE,DRIVER,PORT"`` (e.g. ``"Kasa,text,/var/lib/vexla/paper.txt"``, ``"Kasa,pdf,
        /var/lib/vexla/pdf"``, ``"QUEUE,cups"``); "" falls back to the system's default
        printer. Every later receipt uses it."""
        text = _encode(printer, "printer")
        if len(text) > 78 or any(c in text for c in b"\r\n"):
            raise ValueError(f"printer {printer!r}: one line of at most 78 characters is read")
        self._check("vexla_profile_write", self._lib.vexla_profile_write(
            os.fsencode(self.settings_file), b"Drukarka", b"Paragony", text))

    @property
    def turnover(self) -> Dict[str, Decimal]:
        """The turnover of the VAT classes A to E since the books began, in currency units."""
        cells = [ctypes.c_longdouble() for _ in VAT_CLASSES]
        self._check("_Obroty", self._lib._Obroty(*(ctypes.byref(cell) for cell in cells)))
        return {name: _decimal(cell) for name, cell in zip(VAT_CLASSES, cells)}

    @property
    def last_receipt_number(self) -> int:
        """The number of the last receipt issued (0 before the first one)."""
        self._require_attached("_NumerParagonu")
        return int(self._lib._NumerParagonu())

    def pay_in(self, amount: Number) -> Decimal:
        """Puts cash into the drawer (a negative amount takes it out, as :meth:`pay_out`)
        and saves the books; returns the cash in the drawer. An amount the vexla program
        refuses (not in whole grosze, 0, more out than the drawer holds, beyond what the
        books store) raises ValueError with its words; nothing is booked."""
        return self._move_cash(_read_amount(self._lib, amount, _AMOUNT_PAY_IN, "pay_in"), "pay_in")

    def pay_out(self, amount: Number) -> Decimal:
        """Takes cash out of the drawer, never more than it holds, and saves the books;
        returns the cash in the drawer. Refusals as for :meth:`pay_in`."""
        _read_amount(self._lib, amount, _AMOUNT_PAY_OUT, "pay_out")
        # Negated as text: an extended real that passes through Python becomes a double.
        text = _amount_text(amount, "pay_out").decode("ascii")
        negated = text[1:] if text.startswith("-") else "-" + text.lstrip("+")
        return self._move_cash(_read_amount(self._lib, negated, _AMOUNT_PAY_IN, "pay_out"),
                               "pay_out")

    def _move_cash(self, change: ctypes.c_longdouble, what: str) -> Decimal:
        self._require_attached("_Wplata")
        if self._lib.vexla_check_cash_move(self._lib._StanKasy(), change) == 0:
            raise _refused(self._lib, what)
        self._check("_Wplata", self._lib._Wplata(0, change))
        return self.cash

    def booking_outcome(self, call_id: Optional[str] = None) -> Tuple[bool, int, str]:
        """Whether a booking call (a receipt's payment, a pay-in or pay-out) was booked, asked
        of the journal by the call's id: ``call_id``, else this program's last booking call
        (the one whose answer was lost when a call raised VexlaError with code
        ``Error.OUTCOME_UNKNOWN``). Returns (booked, the receipt's number or 0, the id asked
        about). It may be asked whether or not the register is attached; raises VexlaError
        when the journal cannot tell."""
        number = ctypes.c_int32(0)
        asked = ctypes.create_string_buffer(_CALL_ID_SIZE)
        given = None if call_id is None else _encode(call_id, "call id")
        outcome = self._lib.vexla_booking_outcome(given, ctypes.byref(number), asked, len(asked))
        if outcome < 0:
            raise self._fail("vexla_booking_outcome")
        return outcome == 1, int(number.value), asked.value.decode("ascii")

    def set_rates(self, a: Number, b: Number, c: Number, d: Number) -> None:
        """The VAT rates of classes A to D in percent (E is exempt); they are not saved."""
        rates = [_long_double(rate, "VAT rate") for rate in (a, b, c, d)]
        self._check("_PTU", self._lib._PTU(*rates))

    def set_paper_feed(self, lines: int) -> None:
        """The blank lines fed after every printout (saved when the last user detaches)."""
        self._check("_UstawWysow", self._lib._UstawWysow(lines))

    def set_header(self, lines: Iterable[str]) -> None:
        """Stores the header lines printed at the top of every receipt."""
        text = "\n".join(lines)
        self._check("_UstawNaglowek",
                    self._lib._UstawNaglowek(ctypes.create_string_buffer(_encode(text, "header"))))

    def print_cash_state(self) -> None:
        """Prints the cash in the drawer."""
        self._check("_DrukujStanKasy", self._lib._DrukujStanKasy())

    def shift_report(self, cashier: str) -> None:
        """Prints the shift report for ``cashier`` and starts the next shift."""
        self._check("_RaportZmiany", self._lib._RaportZmiany(_encode(cashier, "cashier")))

    def open_drawer(self) -> None:
        """Pulses the cash drawer named by ``[Drukarka] Szuflada``; does nothing when none is
        named."""
        self._check("_OtworzSzuflade", self._lib._OtworzSzuflade())

    def show_on_display(self, top: str, bottom: str = "") -> None:
        """Shows two lines (each cut to 20 characters) on the customer display named by
        ``[Wyswietlacz] Port``; does nothing when none is named."""
        self._check("vexla_display_text",
                    self._lib.vexla_display_text(_encode(top, "display line"),
                                                 _encode(bottom, "display line")))

    def receipt(self, header: Iterable[str] = ()) -> "Receipt":
        """A receipt to open in a ``with`` block, with extra header lines ("d:" lines carry
        the date and time)."""
        return Receipt(self, list(header))

    def set_message_handler(self, handler: Optional[Callable[[str, int], None]]) -> None:
        """Hands the library's messages ("Błąd inicjalizacji drukarki", "Brak pamięci") to
        ``handler(text, flags)`` instead of standard error; None restores standard error.
        ``flags`` is :data:`ICON_STOP` or :data:`ICON_EXCLAMATION`. The handler is the
        process's one handler."""
        if handler is None:
            self._lib.vexla_set_message_handler(_MESSAGE_HANDLER(), None)
            self._handler = None
            return

        def deliver(text: Optional[bytes], flags: int, _user: Optional[int]) -> None:
            handler(_text(text), int(flags))

        callback = _MESSAGE_HANDLER(deliver)
        self._lib.vexla_set_message_handler(callback, None)
        self._handler = callback  # the library holds the pointer: keep the callback alive


class Receipt:
    """A receipt: opened on entering its block, settled by :meth:`pay` or :meth:`cancel`.

    Leaving the block without paying (an exception included) cancels it, so no receipt is
    left open on the printer.
    """

    def __init__(self, register: Register, header: Iterable[str]) -> None:
        self._register = register
        self._header = _line_list(header, "header line")
        self._open = False

    def __enter__(self) -> "Receipt":
        self._register._check("_NowyParagon", self._register._lib._NowyParagon(self._header))
        self._open = True
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        if self._open:
            if kind is None:
                self.cancel()
            else:
                # The exception that left the block is the one to see; cancel as best we can.
                self._open = False
                self._register._lib._AnulujParagon()

    def item(self, name: str, quantity: Number, price: Number,
             vat_class: Union[str, int]) -> None:
        """Adds an item line: ``quantity`` units of ``price`` (gross or net, as the settings
        file says) in VAT class ``"A"``..``"E"`` (or 0..4)."""
        if isinstance(vat_class, str):
            if vat_class.upper() not in VAT_CLASSES:
                raise ValueError(f"VAT class {vat_class!r} is not one of A, B, C, D, E")
            index = VAT_CLASSES.index(vat_class.upper())
        else:
            index = int(vat_class)
        library = self._register._lib
        units = _read_amount(library, quantity, _AMOUNT_QUANTITY, "quantity")
        if library.vexla_check_quantity(units, self._register._register_number) == 0:
            raise _refused(library, "quantity")
        each = _read_amount(library, price, _AMOUNT_PRICE, "price")
        self._register._check("_Pozycja", library._Pozycja(_encode(name, "item name"), units,
                                                            index, each))

    def pay(self, discount: int = 0, footer: Iterable[str] = ()) -> Tuple[int, Decimal]:
        """Settles the receipt with ``discount`` percent (0 to 100) and the footer lines,
        prints its end and books it. Returns the receipt number and the amount due. When the
        receipt cannot be issued it stays open (a refused discount) or is left ended but not
        booked; :class:`VexlaError` tells which."""
        due = ctypes.c_longdouble()
        number = self._register._lib._KlientPlaci(0, ctypes.byref(due),
                                                   _line_list(footer, "footer line"), discount)
        if number == 0:
            error = self._register._fail("_KlientPlaci")
            if error.code != Error.ARGUMENT_REFUSED:  # the receipt is still open
                self._open = False
            raise error
        self._open = False
        return int(number), _decimal(due)

    def cancel(self) -> None:
        """Prints the cancellation; nothing is booked."""
        self._open = False
        self._register._check("_AnulujParagon", self._register._lib._AnulujParagon())
