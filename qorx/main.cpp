/*
 * Turns the command line into UTF-8 strings without the program name and leaves the rest to
 * EngineMain, whose result is the exit code.
 */
#include "qorx/Engine.h"

#include <string>
#include <vector>

#ifdef _WIN32
// Windows: arguments arrive as UTF-16 and are carried as UTF-8 from here on.
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // The count includes the terminator: "ab" gives 3 and a string of length 2. A failed
        // conversion gives 0 and an empty argument, which keeps later arguments in place.
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(n > 0 ? std::size_t(n - 1) : 0, '\0');
        if (n > 1)
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
        args.push_back(s);
    }
    return qorx::EngineMain(args);
}
#else
int main(int argc, char** argv)
{
    return qorx::EngineMain(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
