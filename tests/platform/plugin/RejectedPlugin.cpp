// A library that the plug-in scan loads and then turns down: it exports neither plug-in entry.

extern "C" __attribute__((visibility("default"))) int NotAPlugIn()
{
    return 0;
}
