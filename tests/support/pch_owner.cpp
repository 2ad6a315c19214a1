// Compiles the shared precompiled header of the test executables; links to
// an empty suite.
