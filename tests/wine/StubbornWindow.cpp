// A window titled as the desktop tool's main window that will not close: the tool as it is while
// it waits on a question the user has not answered. The installer tests start it to see what an
// update does when asking the tool to close is not enough. It ends by itself after the seconds
// its argument gives (default 120), so a test that fails leaves nothing running.
#include <windows.h>

#include <cwchar>

namespace {

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE)
        return 0;
    if (message == WM_TIMER) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int) {
    const long seconds = arguments && *arguments ? std::wcstol(arguments, nullptr, 10) : 120;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"StubbornWindow";
    RegisterClassW(&windowClass);
    HWND window =
        CreateWindowW(L"StubbornWindow", L"Counter Display", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                      CW_USEDEFAULT, 320, 200, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    ShowWindow(window, SW_SHOW);
    SetTimer(window, 1, static_cast<UINT>(seconds > 0 ? seconds : 120) * 1000u, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
