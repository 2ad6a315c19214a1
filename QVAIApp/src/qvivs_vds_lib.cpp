// The host library is the application archive linked whole; this unit
// only gives the library target a source of its own.
