"""The Python binding over the built libvexla (VEXLA_LIBRARY names it)."""

import configparser
import os
import re
from decimal import Decimal
from pathlib import Path

import pytest

import vexla


def settings_with_printer(folder: Path, printer: str) -> Path:
    settings = folder / "vexla.ini"
    settings.write_bytes(f"[Drukarka]\nParagony={printer}\n".encode("cp1250"))
    return settings


@pytest.fixture
def settings(tmp_path: Path) -> Path:
    return settings_with_printer(tmp_path, f"Kasa,text,{tmp_path / 'paper.txt'}")


def books(settings: Path) -> configparser.SectionProxy:
    parser = configparser.ConfigParser()
    parser.optionxform = str  # keys keep their case
    parser.read_string(settings.read_bytes().decode("cp1250"))
    return parser["Kasa numer 1"]


def test_a_paid_receipt_is_booked_in_decimals_and_in_the_file(settings: Path) -> None:
    with vexla.Register("Rano", 1, "K01", settings_file=str(settings)) as register:
        register.set_rates(23, 8, 5, 0)
        register.pay_in("100.10")
        with register.receipt(header=["Kasa 1"]) as receipt:
            receipt.item("Chleb żytni", 2, Decimal("2.345"), "C")
            receipt.item("Gazeta", 1, "3.20", "e")
            number, due = receipt.pay(discount=5, footer=["Dziękujemy!"])
        assert (number, due) == (1, Decimal("7.50"))
        assert register.cash == Decimal("107.6")
        assert register.turnover == {"A": Decimal("0.00"), "B": Decimal("0.00"),
                                     "C": Decimal("4.46"), "D": Decimal("0.00"),
                                     "E": Decimal("3.04")}
        assert register.last_receipt_number == 1
        saved = books(settings)
        assert (saved["W kasie"], saved["Obrot C"], saved["Obrot E"]) == ("107.6", "446", "304")


@pytest.mark.parametrize("price, due", [
    (Decimal("1.0049999"), Decimal("1.00")),  # the extended real nearest to the decimal
    ("1.0049999", Decimal("1.00")),
    (1.0049999, Decimal("1.01")),             # the double it is, a little above
])
def test_prices_reach_the_library_as_the_numbers_they_are(settings: Path, price: vexla.Number,
                                                          due: Decimal) -> None:
    with vexla.Register(settings_file=str(settings)) as register:
        with register.receipt() as receipt:
            receipt.item("x", 1, price, "E")
            assert receipt.pay()[1] == due


def test_leaving_the_block_unpaid_cancels_and_books_nothing(settings: Path) -> None:
    with vexla.Register(settings_file=str(settings)) as register:
        with register.receipt() as receipt:
            receipt.item("Chleb", 1, "4.50", "C")
        with pytest.raises(KeyError):
            with register.receipt() as receipt:
                receipt.item("Chleb", 1, "4.50", "C")
                raise KeyError("the sale was interrupted")
        with register.receipt() as receipt:
            receipt.item("Chleb", 1, "4.50", "C")
            receipt.cancel()
        assert register.last_receipt_number == 0
        assert register.cash == 0
        assert register.turnover["C"] == 0
        # The register is free for the next receipt: nothing was left open.
        with register.receipt() as receipt:
            receipt.item("Chleb", 1, "4.50", "C")
            assert receipt.pay() == (1, Decimal("4.50"))


def test_a_refused_discount_raises_and_leaves_the_receipt_open(settings: Path) -> None:
    with vexla.Register(settings_file=str(settings)) as register:
        with register.receipt() as receipt:
            receipt.item("Chleb", 1, "4.50", "C")
            with pytest.raises(vexla.VexlaError) as refused:
                receipt.pay(discount=101)
            assert refused.value.operation == "_KlientPlaci"
            assert refused.value.code == vexla.Error.ARGUMENT_REFUSED
            assert str(refused.value).startswith("_KlientPlaci")
            assert receipt.pay(discount=100) == (1, Decimal("0.00"))


@pytest.mark.parametrize("name, character", [
    ("Smørrebrød", "U+00F8"),
    ("Tee 日本", "U+65E5"),
    ("a\0b", "U+0000"),
])
def test_texts_that_code_page_1250_cannot_hold_are_refused_by_their_character(
        settings: Path, name: str, character: str) -> None:
    with vexla.Register(settings_file=str(settings)) as register:
        with register.receipt() as receipt:
            with pytest.raises(ValueError, match=re.escape(character)):
                receipt.item(name, 1, "1", "A")
            receipt.item("Żółć € „x”", 1, "1", "A")  # all of them are in code page 1250
            assert receipt.pay()[0] == 1


def test_a_printer_that_cannot_start_calls_the_handler_and_raises(tmp_path: Path) -> None:
    settings = settings_with_printer(tmp_path, "Kasa,nosuchdriver,-")
    messages = []
    with vexla.Register(settings_file=str(settings)) as register:
        register.set_message_handler(lambda text, flags: messages.append((text, flags)))
        try:
            with pytest.raises(vexla.VexlaError, match="^_NowyParagon"):
                with register.receipt():
                    pass
            with pytest.raises(vexla.VexlaError, match="^_DrukujStanKasy"):
                register.print_cash_state()
        finally:
            register.set_message_handler(None)
    assert messages == [("Błąd inicjalizacji drukarki", vexla.ICON_EXCLAMATION)] * 2


def test_refused_amounts_and_classes(settings: Path) -> None:
    with vexla.Register(settings_file=str(settings)) as register:
        with pytest.raises(vexla.VexlaError, match="^_Wplata"):
            register.pay_in(Decimal("Infinity"))
        with pytest.raises(vexla.VexlaError, match="^_PTU"):
            register.set_rates(-1, 0, 0, 0)
        with pytest.raises(ValueError, match="not a number"):
            register.pay_in("12,50")
        with register.receipt() as receipt:
            with pytest.raises(ValueError, match="VAT class 'F'"):
                receipt.item("x", 1, 1, "F")
        assert register.cash == 0


def test_outside_its_block_a_register_tells_that_it_is_not_attached(settings: Path) -> None:
    register = vexla.Register(settings_file=str(settings))
    with pytest.raises(vexla.VexlaError, match="not attached"):
        register.cash


def test_the_library_is_found_by_path_or_vexla_library(monkeypatch: pytest.MonkeyPatch,
                                                       tmp_path: Path) -> None:
    missing = str(tmp_path / "libvexla-missing.so")
    with pytest.raises(OSError, match="libvexla-missing"):
        vexla.load_library(missing)
    monkeypatch.setenv("VEXLA_LIBRARY", missing)
    with pytest.raises(OSError, match="libvexla-missing"):
        vexla.Register()
    monkeypatch.undo()
    assert vexla.library_version() == vexla.load_library().vexla_version().decode()
    assert vexla.library_version().count(".") == 2


def test_the_python_package_carries_the_version_of_the_library() -> None:
    import tomllib
    pyproject = Path(vexla.__file__).parents[1] / "pyproject.toml"
    with pyproject.open("rb") as stream:
        assert tomllib.load(stream)["project"]["version"] == vexla.library_version()


def test_books_that_cannot_be_saved_raise_with_the_librarys_reason(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    # The printer comes from the system profile; the settings file lies in a missing folder.
    paper = tmp_path / "paper.txt"
    system = tmp_path / "win.ini"
    system.write_text(f"[windows]\ndevice=Kasa,text,{paper}\n")
    monkeypatch.setenv("VEXLA_WIN_INI", str(system))
    settings = tmp_path / "missing" / "vexla.ini"
    if os.environ.get("VEXLA_SERVICE") != "off":
        # Through the register service the register cannot even be attached there.
        with pytest.raises(vexla.VexlaError) as unreachable:
            with vexla.Register(settings_file=str(settings)):
                pass
        assert unreachable.value.code == vexla.Error.SERVICE
        assert str(settings) in unreachable.value.reason
        return
    with vexla.Register(settings_file=str(settings)) as register:
        with register.receipt() as receipt:
            receipt.item("Chleb", 1, "4.50", "C")
            with pytest.raises(vexla.VexlaError) as failed:
                receipt.pay()
        # The journal, made by the first booking, cannot be made there: nothing is booked.
        journal = settings.parent / "vexla.journal"
        assert failed.value.operation == "_KlientPlaci"
        assert failed.value.code == vexla.Error.JOURNAL
        assert str(journal) in failed.value.reason
        with pytest.raises(vexla.VexlaError, match="^_Wplata: .*" + re.escape(str(journal))):
            register.pay_in(10)
        assert register.cash == 0
    assert not paper.exists()  # nothing reached the printer


def test_the_error_codes_are_the_headers() -> None:
    header = (Path(__file__).parents[2] / "include" / "vexla" / "vexla.h").read_text()
    codes = {name: int(value) for name, value in
             re.findall(r"VEXLA_ERROR_([A-Z_]+) = (\d+)", header)}
    assert codes == {code.name: code.value for code in vexla.Error}


def test_the_journal_reads_back_receipts_in_decimals_and_verifies(settings: Path) -> None:
    assert not vexla.journal_path(settings).exists()
    with vexla.Register("Rano", 1, "K01", settings_file=str(settings)) as register:
        register.set_rates(23, 8, 5, 0)
        register.pay_in("10")
        for n in range(3):
            with register.receipt() as receipt:
                receipt.item("Chleb żytni", n + 1, "2.35", "C")
                receipt.item("Gazeta", 1, "3.20", "E")
                receipt.pay(discount=5)
        cash = register.cash
    with vexla.Journal(vexla.journal_path(settings)) as journal:
        receipts = list(journal.receipts())
        assert [r.number for r in receipts] == [1, 2, 3]
        second = journal.receipt(2)
        assert second.lines[0] == vexla.JournalLine("Chleb żytni", "2", "2.35", "C", Decimal("4.70"))
        assert second.classes["C"]["amount"] == Decimal("4.47")
        assert second.due == second.classes["C"]["amount"] + second.classes["E"]["amount"]
        assert journal.cash() == cash
        assert journal.verify() is None
    import sqlite3
    db = sqlite3.connect(vexla.journal_path(settings))
    db.execute("UPDATE receipt_line SET value = value + 1 WHERE seq = (SELECT seq FROM receipt WHERE number = 2) AND n = 0")
    db.commit()
    db.close()
    with vexla.Journal(vexla.journal_path(settings)) as journal:
        assert "its content does not match its hash" in journal.verify()
