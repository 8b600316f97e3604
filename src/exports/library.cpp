// The shared library libvexla.so: the exported functions come from the exports archive,
// linked whole; the version script keeps every other symbol local.
