// A stand-in for the engine that does what a test tells it, so the application's side of the
// protocol can be tested with exact output, pauses, exit codes and hangs.
//
// The script is the environment variable STANDIN_ENGINE_SCRIPT, one command a line:
//   print TEXT        write TEXT to standard output and flush (escapes: \n \r \t \\ \xHH)
//   error TEXT        the same on standard error
//   sleep MS          pause
//   hang              sleep until killed
//   ignore-term       ignore the polite request to end, so only a kill ends it
//   close-output      close standard output and error, then go on
//   write-output [T]  write T (default "stand-in result") to the file named after -o
//   echo-args FILE    write the arguments to FILE, each followed by a NUL byte
//   pid FILE          write the process id to FILE
//   exit CODE         end with CODE
//   signal NUMBER     be ended by that signal (9: as the system kills a process out of memory)
// Without "exit" the script ends with code 0.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char code = text[++i];
        switch (code) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x':
            if (i + 2 < text.size()) {
                out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
            break;
        default: out += code; break;
        }
    }
    return out;
}

void Write(std::FILE* stream, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

std::string ArgumentAfter(const std::vector<std::string>& arguments, const std::string& option)
{
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == option)
            return arguments[i + 1];
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const char* script = std::getenv("STANDIN_ENGINE_SCRIPT");
    std::istringstream lines(script ? script : "");
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t blank = line.find(' ');
        const std::string command = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (command == "print") {
            Write(stdout, Unescape(rest));
        } else if (command == "error") {
            Write(stderr, Unescape(rest));
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
        } else if (command == "hang") {
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        } else if (command == "ignore-term") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (command == "close-output") {
            std::fclose(stdout);
            std::fclose(stderr);
        } else if (command == "write-output") {
            std::ofstream(ArgumentAfter(arguments, "-o"), std::ios::binary)
                << (rest.empty() ? std::string("stand-in result") : Unescape(rest));
        } else if (command == "echo-args") {
            std::ofstream file(rest, std::ios::binary);
            for (const std::string& argument : arguments)
                file << argument << '\0';
        } else if (command == "pid") {
            std::ofstream(rest) << getpid();
        } else if (command == "exit") {
            return std::stoi(rest);
        } else if (command == "signal") {
            std::signal(std::stoi(rest), SIG_DFL);
            std::raise(std::stoi(rest));
        } else if (!command.empty()) {
            Write(stderr, "stand-in engine: unknown command " + command + "\n");
            return 99;
        }
    }
    return 0;
}
