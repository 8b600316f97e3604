// Every function libvexla.so exports, once. The export table, the linker's version script and
// the check of the built library's dynamic symbols all come from this list, so adding a call
// is one line here (besides its declaration and definition).
//
// VEXLA_EXPORT(number, name): a register call, with its export number of the driver interface.
// VEXLA_EXTENSION(name): a call of this library's own; it has no export number.
// One entry a line: the build reads this file with a pattern as well as with the preprocessor.
// A line "// Since MAJOR.MINOR" gives the version that first exported the entries after it
// (the Debian symbols file's versions); a new call goes at the end, under the version that
// brings it.

// Since 1.0
VEXLA_EXPORT(2, _OtworzSzuflade)
VEXLA_EXPORT(3, _WyswietlNapis)
VEXLA_EXPORT(4, _UstawZegar)
VEXLA_EXPORT(5, _PobierzBlad)
VEXLA_EXPORT(6, _PTU)
VEXLA_EXPORT(7, _NowyParagon)
VEXLA_EXPORT(8, _Pozycja)
VEXLA_EXPORT(9, _AnulujParagon)
VEXLA_EXPORT(10, _KlientPlaci)
VEXLA_EXPORT(11, _Wplata)
VEXLA_EXPORT(12, _DrukujStanKasy)
VEXLA_EXPORT(13, _RaportZmiany)
VEXLA_EXPORT(14, _NumerParagonu)
VEXLA_EXPORT(15, _Obroty)
VEXLA_EXPORT(16, _StanKasy)
VEXLA_EXPORT(17, _WyswietlTekst)
VEXLA_EXPORT(18, _Init)
VEXLA_EXPORT(19, _DF_Shutdown)
VEXLA_EXPORT(20, _Reset)
VEXLA_EXPORT(21, _UstawNaglowek)
VEXLA_EXPORT(22, _UstawWysow)
VEXLA_EXPORT(23, _LadnieDrukuj)
VEXLA_EXPORT(24, _Inited)
VEXLA_EXPORT(25, _UsersNo)
VEXLA_EXPORT(26, _LObroty)
VEXLA_EXPORT(27, _LStanKasy)
VEXLA_EXPORT(28, _LUsersNo)
VEXLA_EXTENSION(vexla_set_message_handler)
VEXLA_EXTENSION(vexla_settings_file)
VEXLA_EXTENSION(vexla_set_settings_file)
VEXLA_EXTENSION(vexla_set_shift_start)
VEXLA_EXTENSION(vexla_system_profile_file)
VEXLA_EXTENSION(vexla_profile_read)
VEXLA_EXTENSION(vexla_profile_write)
VEXLA_EXTENSION(vexla_printer_in_force)
VEXLA_EXTENSION(vexla_version)
VEXLA_EXTENSION(vexla_last_error)
VEXLA_EXTENSION(vexla_last_error_text)
VEXLA_EXTENSION(vexla_service_status)
VEXLA_EXTENSION(vexla_service_program)
// Since 1.1
VEXLA_EXTENSION(vexla_read_amount)
VEXLA_EXTENSION(vexla_check_quantity)
VEXLA_EXTENSION(vexla_check_cash_move)
VEXLA_EXTENSION(vexla_display_text)
VEXLA_EXTENSION(vexla_booking_outcome)
VEXLA_EXTENSION(vexla_journal_copy)
VEXLA_EXTENSION(vexla_keep_shift_start)
VEXLA_EXTENSION(vexla_keep_batch_mark)
