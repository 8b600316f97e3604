// The files of the journal's SQLite database, reached through the FileOps table like every other
// file of the library: its reads, writes, flushes and truncations go through the table in force
// (so a test's file faults and a test's power-loss layer reach them), while locks and the
// shared-memory index stay with SQLite's own Unix files, so that any other SQLite program
// (the Python binding, the sqlite3 shell) reads the same database alongside.
#pragma once

namespace vexla::platform {

// The name of the SQLite file layer, registered on first use (not as the default one).
// Null when SQLite has no Unix file layer to lean on.
const char* JournalFileLayer();

// The system's error of this thread's last failed call of the layer (0 when none failed): SQLite
// keeps it for some of its failures only.
int JournalFileError();

}  // namespace vexla::platform
