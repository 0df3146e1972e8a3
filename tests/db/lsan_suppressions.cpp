// The Firebird client and its embedded engine keep process-wide allocations
// (ICU, libtommath, iconv, plugin state) until exit; LeakSanitizer is told to
// ignore what is allocated inside those libraries. Unused in normal builds.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfbclient.so\n"
         "leak:libEngine12.so\n"
         "leak:libSrp.so\n"
         "leak:libicuuc.so\n"
         "leak:libicui18n.so\n"
         "leak:libtommath.so\n"
         "leak:iconv_open\n";
}
