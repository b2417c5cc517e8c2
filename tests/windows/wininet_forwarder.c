/* A stand-in for the shipped WinInet wrapper: every WinInet function it offers is forwarded to
   Wine's own module kept as qelvanstudio_wininet.dll (see the .def file); the probe export lets a
   test program tell this module from Wine's. */
#include <windows.h>

__declspec(dllexport) int QelvanWrapperProbe(void) { return 1; }
