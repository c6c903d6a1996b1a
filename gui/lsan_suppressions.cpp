// Fontconfig keeps its process-wide configuration until exit by design, and so does libdbus (which
// SDL loads) for its connection data; libheif's AV1 decoder plugin drops a 40-byte data buffer of
// libdav1d when a damaged AVIF fails to decode (a library fault, not ours). The leak checker of
// the sanitized builds is told so, for the programs that link this file (tests, demo, benchmark).
// libsrt, which libavformat loads when a video is first previewed, keeps an allocation of its own
// set-up where the leak checker does not always find it; the service links this file too.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT: the sanitizer's hook name
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libdav1d.so\nleak:libsrt-gnutls.so\n";
}
