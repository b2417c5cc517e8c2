/* Asks WinInet for a session and a parsed URL, then reports which module answered: exit 0 when
   the wininet.dll in use is the forwarding wrapper (it exports QelvanWrapperProbe) and Wine's own
   WinInet was reached under the name qelvanstudio_wininet.dll; 5 when Wine's module answered
   directly; other codes for WinInet failures. */
#include <windows.h>
#include <wininet.h>

int wmain(void) {
    HINTERNET session = InternetOpenW(L"qelvan-probe", INTERNET_OPEN_TYPE_DIRECT, NULL, NULL, 0);
    if (!session) return 2;

    URL_COMPONENTSW parts;
    ZeroMemory(&parts, sizeof parts);
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = 1;
    if (!InternetCrackUrlW(L"https://example.com/path?q=1", 0, 0, &parts)) return 3;
    if (parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength != 11) return 4;
    InternetCloseHandle(session);

    HMODULE wininet = GetModuleHandleW(L"wininet.dll");
    if (!wininet || !GetProcAddress(wininet, "QelvanWrapperProbe")) return 5;
    if (!GetModuleHandleW(L"qelvanstudio_wininet.dll")) return 6;
    return 0;
}
