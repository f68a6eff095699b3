/* A media module from another build: its entry has no table for this program's version. */
const void* KelvoMediaModule(int version);

const void* KelvoMediaModule(int version)
{
    (void)version;
    return 0;
}
