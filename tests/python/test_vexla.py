"""The Python binding over the built libvexla (VEXLA_LIBRARY names it)."""

import configparser
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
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
            receipt.item("Chleb żytni", Decimal("2.345"), 2, "C")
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


def test_quantities_reach_the_library_as_their_decimal_text(settings: Path) -> None:
    # A float is read from its shortest text, as the vexla program reads the same number.
    dues = []
    with vexla.Register(settings_file=str(settings)) as register:
        for quantity in (Decimal("1.0045"), "1.0045", 1.0045):
            with register.receipt() as receipt:
                receipt.item("x", quantity, 1, "E")
                dues.append(receipt.pay()[1])
    assert dues[0] == dues[1] == dues[2]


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
        with pytest.raises(ValueError, match="^pay_in: \"Infinity\" is not an amount"):
            register.pay_in(Decimal("Infinity"))
        with pytest.raises(vexla.VexlaError, match="^_PTU"):
            register.set_rates(-1, 0, 0, 0)
        with pytest.raises(ValueError, match=re.escape('"12,50" is not an amount')):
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
    # No register can be held there (its lock cannot be made beside the file), so the register
    # is not even attached: through the service, which cannot start, or in process.
    with pytest.raises(vexla.VexlaError) as unreachable:
        with vexla.Register(settings_file=str(settings)):
            pass
    expected = (vexla.Error.SERVICE if os.environ.get("VEXLA_SERVICE") != "off"
                else vexla.Error.BOOKS_NOT_SAVED)
    assert unreachable.value.code == expected
    assert str(settings) in unreachable.value.reason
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
        # To the grosz, as the register gives its amounts.
        assert [str(amount) for amount in (second.lines[0].value, second.classes["C"]["before_discount"],
                                           second.classes["E"]["vat"], journal.cash())] == \
            ["4.70", "4.70", "0.00", str(cash)]
        assert journal.verify() is None
    import sqlite3
    db = sqlite3.connect(vexla.journal_path(settings))
    db.execute("UPDATE entry SET lines = json_replace(lines, '$[0][1]', json_extract(lines, '$[0][1]') + 1) "
               "WHERE number = 2")
    db.commit()
    db.close()
    with vexla.Journal(vexla.journal_path(settings)) as journal:
        assert "its content does not match its hash" in journal.verify()


@pytest.mark.parametrize("name", ["kasa #2", "kasa?2", "kasa%41"])
def test_a_journal_is_read_in_a_folder_whose_name_a_uri_would_take_apart(tmp_path: Path,
                                                                         name: str) -> None:
    folder = tmp_path / name
    folder.mkdir()
    settings = settings_with_printer(folder, f"Kasa,text,{folder / 'paper.txt'}")
    with vexla.Register(settings_file=str(settings)) as register:
        register.pay_in("5.10")
    with vexla.Journal(vexla.journal_path(settings)) as journal:
        assert journal.cash() == Decimal("5.10")
    # Read where it is: nothing made in its stead beside the folder.
    assert [entry.name for entry in tmp_path.iterdir()] == [name]


def test_reading_the_journal_leaves_nothing_beside_it(settings: Path) -> None:
    with vexla.Register(settings_file=str(settings)) as register:
        register.pay_in("5.10")
    files = sorted(entry.name for entry in settings.parent.iterdir())
    with vexla.Journal(vexla.journal_path(settings)) as journal:
        assert journal.cash() == Decimal("5.10")
        assert journal.verify() is None
    assert sorted(entry.name for entry in settings.parent.iterdir()) == files


def test_a_journal_that_may_only_be_read_is_read_once_its_register_has_opened_it(settings: Path) -> None:
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        pytest.skip("dropping root's file powers needs root and setpriv")
    with vexla.Register(settings_file=str(settings)) as register:
        register.pay_in("5.10")
    path = vexla.journal_path(settings)
    reader = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner", sys.executable,
              "-c", "import sys, vexla\n"
              "try:\n    print(vexla.Journal(sys.argv[1]).cash())\n"
              "except PermissionError as e:\n    print(e)", str(path)]
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    # The register closed it and left its log (emptied) and index beside it.
    files = sorted(entry.name for entry in settings.parent.iterdir())
    assert "vexla.journal-wal" in files
    for entry in settings.parent.iterdir():
        entry.chmod(0o444)
    settings.parent.chmod(0o555)
    try:
        assert Decimal(subprocess.run(reader, env=environment, capture_output=True, text=True,
                                      check=True).stdout) == Decimal("5.10")
        assert sorted(entry.name for entry in settings.parent.iterdir()) == files
        # Closed by a reader that takes them away (an older version's), it is refused.
        import sqlite3
        older = sqlite3.connect(path)
        older.execute("SELECT count(*) FROM entry").fetchone()
        older.close()
        closed = sorted(entry.name for entry in settings.parent.iterdir())
        assert "vexla.journal-wal" not in closed
        told = subprocess.run(reader, env=environment, capture_output=True, text=True, check=True).stdout
        assert "may only be read, and has no log beside it" in told
        assert sorted(entry.name for entry in settings.parent.iterdir()) == closed
    finally:
        settings.parent.chmod(0o755)


# The rules of amounts, shared with the tests of the vexla program.
AMOUNT_RULES = json.loads(
    (Path(__file__).parents[1] / "data" / "amount_rules.json").read_text(encoding="utf-8"))


def as_given(text: str) -> vexla.Number:
    """The amount as a Decimal where one writes it the same way, else as its text."""
    try:
        number = Decimal(text)
    except ArithmeticError:
        return text
    return number if str(number) == text else text


def test_the_outcome_of_a_booking_call_is_asked_by_the_programs_own_id(settings: Path) -> None:
    register = vexla.Register(settings_file=str(settings))
    with register:
        register.pay_in(5)
        paid = register.booking_outcome()
        with register.receipt() as receipt:
            receipt.item("Chleb", 1, 2, "A")
            number, _ = receipt.pay()
        closed = register.booking_outcome()
    assert (paid[:2], closed[:2]) == ((True, 0), (True, number))
    assert paid[2] != closed[2]
    for call_id in (paid[2], closed[2]):
        assert re.fullmatch(rf"{os.getpid()}-[0-9a-f]+-[0-9a-f]{{8}}:[0-9]+-[0-9a-f]{{16}}", call_id), call_id
    # Asked again by its id once detached, and a call this program never made.
    assert register.booking_outcome(paid[2]) == paid
    never = f"{os.getpid()}-0-00000000:1"
    assert register.booking_outcome(never) == (False, 0, never)


@pytest.mark.parametrize("rule", AMOUNT_RULES["cases"],
                         ids=[f"{rule['kind']} {rule['text']}" for rule in AMOUNT_RULES["cases"]])
def test_amounts_are_refused_as_the_vexla_program_refuses_them(settings: Path,
                                                               rule: dict) -> None:
    drawer = Decimal(AMOUNT_RULES["drawer"])
    amount = as_given(rule["text"])
    with vexla.Register(settings_file=str(settings)) as register:
        register.pay_in(drawer)

        def move() -> None:
            if rule["kind"] in ("pay_in", "pay_out"):
                getattr(register, rule["kind"])(amount)
                return
            with register.receipt() as receipt:
                if rule["kind"] == "price":
                    receipt.item("Woda", 1, amount, "A")
                else:
                    receipt.item("Woda", amount, 1, "A")
                receipt.pay()

        if rule["refusal"] is None:
            move()
            return
        with pytest.raises(ValueError) as refused:
            move()
        assert str(refused.value) == f"{rule['kind']}: {rule['refusal']}"
        assert register.cash == drawer
        assert register.last_receipt_number == 0


def test_amounts_come_back_with_two_decimals_and_pay_out_takes_cash_out(settings: Path) -> None:
    with vexla.Register(settings_file=str(settings)) as register:
        assert str(register.pay_in("434.2")) == "434.20"
        assert str(register.cash) == "434.20"
        assert str(register.pay_out(Decimal("34.2"))) == "400.00"
        with register.receipt() as receipt:
            receipt.item("Woda", 1, "41.9", "A")
            assert str(receipt.pay()[1]) == "41.90"
        assert str(register.cash) == "441.90"
        assert str(register.turnover["A"]) == "41.90"


def test_the_printer_is_named_in_the_settings_file(tmp_path: Path) -> None:
    settings = tmp_path / "vexla.ini"
    # The print job reads 78 characters of the printer's text: a short folder for the paper.
    short = Path(tempfile.mkdtemp(prefix="vx", dir="/tmp"))
    paper = short / "paper.txt"
    with vexla.Register(settings_file=str(settings)) as register:
        register.set_printer(f"Kasa,text,{paper}")
        assert register.printer == (f"Kasa,text,{paper}", "settings")
        with register.receipt() as receipt:
            receipt.item("Woda", 1, "2.50", "A")
            receipt.pay()
        with pytest.raises(ValueError, match="78 characters"):
            register.set_printer("Kasa,text," + "x" * 80)
    try:
        assert "PARAGON NR. 1/1" in paper.read_text(encoding="utf-8")
    finally:
        shutil.rmtree(short)


def test_the_package_names_its_interface_and_carries_its_types() -> None:
    assert set(vexla.__all__) <= set(dir(vexla))
    assert {"Register", "Receipt", "VexlaError", "Number"} <= set(vexla.__all__)
    assert (Path(vexla.__file__).parent / "py.typed").exists()


def test_the_drawer_is_pulsed_only_when_the_settings_name_it(tmp_path: Path) -> None:
    # The printer's setting holds at most 78 characters: the port lies in a short folder.
    short = Path(tempfile.mkdtemp(prefix="vx", dir="/tmp"))
    port = short / "printer.bin"
    settings = settings_with_printer(tmp_path, f"Kasa,escpos,{port}")
    with vexla.Register(settings_file=str(settings)) as register:
        register.open_drawer()
        assert not port.exists() or port.read_bytes() == b""
    settings.write_bytes(f"[Drukarka]\nParagony=Kasa,escpos,{port}\nSzuflada=5,100,500\n".encode())
    with vexla.Register(settings_file=str(settings)) as register:
        register.open_drawer()
    # ESC p, pin 5, on and off times in units of 2 ms.
    pulses = port.read_bytes()
    shutil.rmtree(short)
    assert pulses == b"\x1bp\x01\x32\xfa"


def test_the_display_shows_both_lines_in_the_displays_table(tmp_path: Path) -> None:
    master, slave = os.openpty()
    try:
        settings = settings_with_printer(tmp_path, f"Kasa,text,{tmp_path / 'paper.txt'}")
        with settings.open("ab") as file:
            file.write(f"[Wyswietlacz]\nPort={os.ttyname(slave)}:9600\n".encode("cp1250"))
        with vexla.Register(settings_file=str(settings)) as register:
            register.show_on_display("Żurek", "Do zapłaty: 12.50")
            with pytest.raises(ValueError, match="U\\+2603"):
                register.show_on_display("☃", "")
        shown = os.read(master, 4096)
        # PC852 holds Ż as 0xBD and ł as 0x88.
        assert b"\x0c\xbdurek" in shown
        assert b"\x1f\x24\x01\x02Do zap\x88aty: 12.50" in shown
    finally:
        os.close(master)
        os.close(slave)
