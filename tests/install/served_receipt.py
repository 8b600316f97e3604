"""A receipt on the system's register through the installed Python binding, run inside the
package test's chroot: while it is attached, the register service must count this program.
Prints "receipt N"."""
import ctypes
import os
import sys
from decimal import Decimal

import vexla

with vexla.Register(shift="Rano") as register:
    status = ctypes.create_string_buffer(1024)
    if vexla.load_library().vexla_service_status(status, len(status)) <= 0:
        sys.exit("no register service answers")
    if f"program {os.getpid()} 1 " not in status.value.decode():
        sys.exit(f"the register service does not count this program: {status.value.decode()}")
    with register.receipt(["Kasa 1"]) as receipt:
        receipt.item("Chleb", 2, Decimal("4.50"), "C")
        number, due = receipt.pay()
    if due != 9:
        sys.exit(f"receipt {number} is due {due}, not 9.00")
    print(f"receipt {number}")
