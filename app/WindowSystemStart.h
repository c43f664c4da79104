#pragma once

#include <string>

namespace cd {

// While it lives, Qt's messages are held back, and a failure to reach the window system does
// not abort the program with advice to reinstall it: `failureText` goes to stderr and the
// program exits with status 1, before any window or file was touched. Messages of a start that
// succeeded are passed on when it ends. For the application object's construction only.
class WindowSystemStart {
public:
    explicit WindowSystemStart(std::string failureText);
    ~WindowSystemStart();
    WindowSystemStart(const WindowSystemStart&) = delete;
    WindowSystemStart& operator=(const WindowSystemStart&) = delete;
};

} // namespace cd
