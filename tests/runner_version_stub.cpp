// A stand-in for the runner's version entry, loaded before the real runner
// (LD_PRELOAD): what `trn46ce --version` then shows comes from the runner
// loaded when it runs, not from the build.
extern "C" __attribute__((visibility("default"))) const char* TRN46SL_OpenSslVersion()
{
    return "9.8.7-stand-in";
}
