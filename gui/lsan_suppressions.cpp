// Fontconfig keeps its process-wide configuration until exit by design, and so does libdbus (which
// SDL loads) for its connection data; libheif's AV1 decoder plugin drops a 40-byte data buffer of
// libdav1d when a damaged AVIF fails to decode (a library fault, not ours). The leak checker of
// the sanitized builds is told so, for the programs that link this file (tests, demo, benchmark).
extern "C" const char* __lsan_default_suppressions() {  // NOLINT: the sanitizer's hook name
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libdav1d.so\n";
}
